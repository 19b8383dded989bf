#include "localdb/AttachmentExtractThread.h"

#include "core/files/DataFolder.h"
#include "core/files/LeftOutFiles.h"
#include "core/html/MessageHtml.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "localdb/NewFileCopy.h"
#include "localdb/export/ExportFileNamer.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <stdexcept>

namespace {

const int kMaxTargetTries = 10000;
// Room left in a copy's name for the "(n)" that g_getValidFilePath puts before the
// extension when the name is taken.
const int kNumberRoom = 16;

// The last path component of `name` (either slash), cleaned by cleanFileName; empty when
// nothing but dots would be left.
QString lastComponent(const QString& name)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    const QString last = cleanFileName(parts.last(), kMaxFileNameBytes - kNumberRoom);
    if (last.count(QLatin1Char('.')) == last.size())  // empty, ".", ".."
        return QString();
    return last;
}

// The files to copy, each existing file once, in the order of the messages; those that
// are missing go to `missing`.
QList<const _MsgAttachment*> filesOf(const QList<_MsgMessage*>& messages, LeftOutFiles& missing)
{
    QList<const _MsgAttachment*> files;
    QSet<QString> seen;
    for (const _MsgMessage* msg : messages) {
        if (!msg)
            continue;
        for (const _MsgAttachment* atta : msg->attachments()) {
            if (!atta || atta->localPath.isEmpty())
                continue;
            const QFileInfo info(atta->localPath);
            if (!info.isFile()) {
                missing.addAttachment(*msg, *atta, LeftOutFiles::missingText());
                continue;
            }
            const QString key = info.canonicalFilePath();
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            files << atta;
        }
    }
    return files;
}

}  // namespace

AttachmentExtractThread::AttachmentExtractThread(ProgressForm* form, QList<_MsgMessage*> messages, QString folder,
                                                 QObject* parent)
    : QThread(parent), m_form(*form), m_messages(std::move(messages)), m_folder(std::move(folder))
{
}

QString AttachmentExtractThread::copyName(const _MsgAttachment& attachment)
{
    for (const QString& name : {attachment.transfer_name, attachment.filename, attachment.localPath}) {
        const QString last = lastComponent(name);
        if (!last.isEmpty())
            return last;
    }
    return QStringLiteral("attachment");
}

// Makes the folder itself, so that it knows the folder is its own to remove.
QString AttachmentExtractThread::createTarget() const
{
    const QString base = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    QString candidate = base;
    for (int n = 1; n <= kMaxTargetTries; ++n) {
        if (QDir().mkdir(candidate))
            return candidate;
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            break;
        candidate = QStringLiteral("%1(%2)").arg(base).arg(n);
    }
    throw std::runtime_error(QStringLiteral("Could not create the folder %1.").arg(base).toStdString());
}

void AttachmentExtractThread::run()
{
    m_form.invokeUpdateProgress(tr("Extracting MMS attachment now.Please wait..."), 0, QString());
    QString target;
    try {
        target = createTarget();
        const QDir dir(target);
        LeftOutFiles missing;
        const QList<const _MsgAttachment*> files = filesOf(m_messages, missing);
        ProgressSteps progress(m_form, QString(), files.size());
        int copied = 0;
        for (const _MsgAttachment* atta : files) {
            if (m_form.cancelRequested())
                throw 1;
            progress.step(copied + 1);
            const QString copy = g_getValidFilePath(dir.absoluteFilePath(copyName(*atta)));
            const qint64 size = QFileInfo(atta->localPath).size();
            QString error;
            // A cancel is seen inside a large file too, between its chunks, which the bar counts.
            const bool done = g_copyToNewFile(
                atta->localPath, copy, &error, [this] { return m_form.cancelRequested(); },
                [&](qint64 bytes) { progress.bytes(bytes, size); });
            if (!done && m_form.rejected)
                throw 1;
            if (!done)
                throw std::runtime_error(QStringLiteral("Could not copy the attachment file %1 to %2. %3")
                                             .arg(atta->localPath, copy, error)
                                             .toStdString());
            ++copied;
        }
        m_form.invokeSucceed(tr("Successfully extacted %1 MMS attachment to %2.")
                                 .arg(copied)
                                 .arg(MessageHtml::escape(QDir::toNativeSeparators(target)))
                             + missing.sentence());
    } catch (const std::exception& e) {
        m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    } catch (int) {
        g_delDirCascade(target);
    }
}
