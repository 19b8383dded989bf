#pragma once

#include "stores/FileRelayPaths.h"

#include <QDir>
#include <QStringList>

struct _MsgMessage;

// Copies the attachment files of messages written into a local database into that
// database folder's "file-relay" tree, at the path where the store's reader looks for
// them (IOS6MessageDb::attachmentLocalPath of the attachment's stored file name), so that
// the database keeps its pictures when the source they came from goes away.
//
// A file already at the destination is never replaced. An attachment without a local
// file, or whose stored name leads outside the folder, is skipped and logged. The object
// remembers what it copied, so that a run that is not committed can take it back.
class AttachmentRelayCopy {
public:
    // `databaseFolder`: the local database's folder; its "file-relay" folder is created.
    explicit AttachmentRelayCopy(const QDir& databaseFolder);

    // Copies the files of `message`'s attachments; the number copied. A copy that fails
    // (the destination cannot be written) throws std::runtime_error.
    int copy(const _MsgMessage& message);
    // Removes every file this object copied, for a run that was rolled back.
    void removeCopied();
    const QStringList& copied() const { return m_copied; }

private:
    _FileRelayPaths m_paths;
    QStringList m_copied;
};
