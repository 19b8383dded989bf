#pragma once

#include "core/files/LeftOutFiles.h"

#include <QString>

struct ExportConversation;
struct _MsgMessage;

// One output format. The export walks the conversations and hands each message to the
// writer, which writes it out at once: nothing is kept for the end but what the format
// must close. Every operation throws std::runtime_error on a failed write. A writer
// destroyed before finish() leaves no output under a final name.
class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    virtual void beginConversation(const ExportConversation& conversation) = 0;
    virtual void writeMessage(const _MsgMessage& message) = 0;
    virtual void endConversation() = 0;
    // Completes the output and puts it under its final name.
    virtual void finish() = 0;
    // That name: the file, or the folder of one file per conversation.
    virtual QString outputPath() const = 0;
    // The attachment files it could not copy and went on without.
    virtual LeftOutFiles leftOut() const { return {}; }
    // Whether it shows the pictures of image attachments (a thumbnail, a copy): one whose
    // file is missing is left out of it.
    virtual bool showsPictures() const { return false; }
};
