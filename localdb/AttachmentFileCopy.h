#pragma once

#include "stores/FileRelayPaths.h"

#include <QDir>
#include <QList>
#include <QStringList>

#include <functional>

class LeftOutFiles;
struct _MsgMessage;

// Copies the local files of messages' attachments into the "file-relay" tree of a
// database folder, to the place where that database's reader looks for them (the
// attachment's stored file name under the tree). A name that leads outside the tree is
// never followed. The conversion of old local databases and the backup into a local
// database both copy through it.
class AttachmentFileCopy {
public:
    // Creates the tree's folder when it is missing (the path checks resolve links
    // against what is on disk). `cancelled`, when given, is asked between the chunks of
    // each file: once it says true the copy in progress fails (and copy() throws).
    explicit AttachmentFileCopy(const QDir& fileRelayDir, std::function<bool()> cancelled = {});

    // Copies each attachment file of `messages` that exists and has no copy at its place
    // yet, keeping its modification time. A missing file or an escaping name is logged
    // and skipped; a missing file is added to `leftOut` when given. A file that cannot be
    // copied throws std::runtime_error. Returns the number of files copied.
    int copy(const QList<_MsgMessage*>& messages, LeftOutFiles* leftOut = nullptr);
    // Removes every file that copy() made, for an operation that failed.
    void rollback();

private:
    _FileRelayPaths m_paths;  // one for the whole run: it remembers the folders it checked
    QStringList m_copied;
    std::function<bool()> m_cancelled;
};
