#include "localdb/AttachmentFileCopy.h"

#include "core/files/DataFolder.h"
#include "core/files/LeftOutFiles.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "localdb/NewFileCopy.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

QDir made(const QDir& folder)
{
    g_mkPrivatePath(folder.absolutePath());
    return folder;
}

}  // namespace

AttachmentFileCopy::AttachmentFileCopy(const QDir& fileRelayDir, std::function<bool()> cancelled)
    : m_paths(made(fileRelayDir)), m_cancelled(std::move(cancelled))
{
}

int AttachmentFileCopy::copy(const QList<_MsgMessage*>& messages, LeftOutFiles* leftOut)
{
    int copied = 0;
    for (const _MsgMessage* msg : messages) {
        if (!msg)
            continue;
        for (const _MsgAttachment* atta : msg->attachments()) {
            if (!atta || atta->filename.isEmpty())
                continue;
            const QString target = m_paths.localPath(atta->filename);
            if (target.isEmpty()) {
                qWarning() << "attachment name outside the database folder skipped:" << atta->filename;
                continue;
            }
            const QFileInfo source(atta->localPath);
            if (QFileInfo::exists(target) || (source.exists() && source.absoluteFilePath() == QFileInfo(target).absoluteFilePath()))
                continue;
            if (!source.isFile()) {
                qWarning() << "attachment file missing, not copied:" << atta->filename;
                if (leftOut)
                    leftOut->addAttachment(*msg, *atta, LeftOutFiles::missingText());
                continue;
            }
            QString error;
            if (!g_mkPrivatePath(QFileInfo(target).absolutePath()) ||
                !g_copyToNewFile(source.absoluteFilePath(), target, &error, m_cancelled))
                throw std::runtime_error(QStringLiteral("Can not copy the attachment %1 to %2. %3")
                                             .arg(source.absoluteFilePath(), target, error)
                                             .toStdString());
            g_makeFilePrivate(target);
            m_copied << target;
            ++copied;
        }
    }
    return copied;
}

void AttachmentFileCopy::rollback()
{
    for (const QString& path : m_copied)
        QFile::remove(path);
    m_copied.clear();
}
