#include "localdb/AttachmentRelayCopy.h"

#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "localdb/NewFileCopy.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// The folder, created first: the path checks resolve links against what is on disk.
QDir fileRelayOf(const QDir& databaseFolder)
{
    const QString path = databaseFolder.absoluteFilePath(QStringLiteral("file-relay"));
    QDir().mkpath(path);
    return QDir(path);
}

}  // namespace

AttachmentRelayCopy::AttachmentRelayCopy(const QDir& databaseFolder)
    : m_paths(fileRelayOf(databaseFolder))
{
}

int AttachmentRelayCopy::copy(const _MsgMessage& message)
{
    int copied = 0;
    for (const _MsgAttachment* atta : message.attas) {
        if (!atta || atta->localPath.isEmpty() || !QFileInfo(atta->localPath).isFile())
            continue;
        const QString target = m_paths.localPath(atta->filename);
        if (target.isEmpty()) {
            qWarning().noquote() << "AttachmentRelayCopy: attachment name leads outside the database, not copied:"
                                 << atta->filename;
            continue;
        }
        const QFileInfo targetInfo(target);
        if (targetInfo.exists() || targetInfo.isSymLink())
            continue;
        QString error;
        if (!QDir().mkpath(targetInfo.path()) || !g_copyToNewFile(atta->localPath, target, &error))
            throw std::runtime_error(QStringLiteral("Could not copy the attachment file %1 to %2. %3")
                                         .arg(atta->localPath, target, error)
                                         .toStdString());
        m_copied << target;
        ++copied;
    }
    return copied;
}

void AttachmentRelayCopy::removeCopied()
{
    for (const QString& path : m_copied) {
        if (!QFile::remove(path))
            qWarning().noquote() << "AttachmentRelayCopy: could not remove" << path;
    }
    m_copied.clear();
}
