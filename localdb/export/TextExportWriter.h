#pragma once

#include "localdb/export/ExportFile.h"
#include "localdb/export/ExportWriter.h"

// Plain text (also saved as ".doc"): one UTF-8 file with a byte-order mark. Each
// conversation begins with a title line and ends with an empty line; each message is
// "date sender: text", a recovered one marked "[Recovered]", and one indented line per
// attachment.
class TextExportWriter : public ExportWriter {
public:
    explicit TextExportWriter(const QString& path);
    void beginConversation(const ExportConversation& conversation) override;
    void writeMessage(const _MsgMessage& message) override;
    void endConversation() override;
    void finish() override;
    QString outputPath() const override { return m_file.path(); }

private:
    ExportFile m_file;
    QTextStream& m_out;
};
