#include "device/workers/IOS6RestoreMessagesThread.h"

#include "core/files/Utf8Mac.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "core/widgets/ProgressForm.h"
#include "stores/IOS6MessageDb.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// The empty file written beside the merged copy, put back as its journal files.
QString emptyFileOf(const QString& copyPath)
{
    return copyPath + QStringLiteral(".empty");
}

const QString kSmsDb = QStringLiteral("Library/SMS/sms.db");
const QString kSmsDbWal = QStringLiteral("Library/SMS/sms.db-wal");
const QString kSmsDbJournal = QStringLiteral("Library/SMS/sms.db-journal");

BkCacheDb::FileState recordedThrow(const IOS6MessageDb& target, const QString& path)
{
    return BkCacheDb::recordedIn(BkCacheDb::pathIn(target.dir),
                                 MBDBParser::getFileHashName(QStringLiteral("HomeDomain"), path));
}

}  // namespace

IOS6RestoreMessagesThread::IOS6RestoreMessagesThread(const _CountryInfo& country, const QList<_MsgMessage*>& messages,
                                                     IOS6MessageDb* target, ProgressForm& form, QObject* parent)
    : QThread(parent)
    , country(country)
    , messages(messages)
    , target(target)
    , form(form)
{
}

void IOS6RestoreMessagesThread::run()
{
    form.invokeUpdateProgress(tr("Saving messages to iPhone..."), 0, QString());
    unknownChatCount = 0;
    validCount = 0;
    // What the cache recorded of the stored sms.db and its logs (which the copy plays
    // over it) before the cached copies are read: the copy holds those files or newer
    // ones, never older ones.
    Read read;
    try {
        read.db = recordedThrow(*target, kSmsDb);
        read.wal = recordedThrow(*target, kSmsDbWal);
        read.journal = recordedThrow(*target, kSmsDbJournal);
    } catch (const std::exception& e) {
        form.invokeErrorOccurred(QString::fromUtf8(e.what()));
        return;
    }
    IOS6MessageMerge merge(country, messages, target);
    const bool copied = merge.makeCopy();
    copyPath = merge.copyPath;
    if (!copied) {
        form.invokeErrorOccurred(QStringLiteral("copy database to %1 failed. %2").arg(merge.copyPath, merge.copyError));
        return;
    }
    try {
        merge.mergeThrow([this] { return form.cancelRequested(); },
                         [this](int percent) { form.invokeUpdateProgress(QString(), percent, QString()); });
        unknownChatCount = merge.unknownChatCount;
        validCount = merge.validCount;
        leftOut = LeftOutFiles();
        items = itemsFor(merge, read, leftOut);
        copyHold = std::move(merge.copyHold);
        form.invokeSucceed(QString());
    } catch (const std::exception& e) {
        unknownChatCount = merge.unknownChatCount;
        validCount = merge.validCount;
        removeCopy(merge.copyPath);
        form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    } catch (int) {
        merge.discard();  // cancelled: the form has closed already
    }
}

void IOS6RestoreMessagesThread::removeCopy(const QString& copyPath)
{
    QFile::remove(copyPath);
    QFile::remove(emptyFileOf(copyPath));
}

QList<IOSMergeWAFiles2iTunesBKThread::_Item> IOS6RestoreMessagesThread::itemsFor(const IOS6MessageMerge& merge,
                                                                                 const Read& read,
                                                                                 LeftOutFiles& missing) const
{
    const QString emptyFilePath = emptyFileOf(merge.copyPath);
    QFile empty(emptyFilePath);
    if (!empty.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("cannot write %1. %2").arg(emptyFilePath, empty.errorString()).toStdString());
    empty.close();

    using Item = IOSMergeWAFiles2iTunesBKThread::_Item;
    const QString home = QStringLiteral("HomeDomain");
    QList<Item> result{Item(home, merge.copyPath, kSmsDb, true, true), Item(home, emptyFilePath, kSmsDbWal, true, true),
                       Item(home, emptyFilePath, kSmsDbJournal, true, true),
                       Item(home, emptyFilePath, QStringLiteral("Library/SMS/sms.db-shm"), true, true)};
    result[0].expected = read.db;
    // The cache run that recorded sms.db recorded its logs as well when the backup held
    // them; the shared-memory index is never read for content (SQLite builds it anew).
    const auto builtFrom = [&read](Item& item, const BkCacheDb::FileState& log) {
        item.expected = log;
        item.expectedAbsent = read.db.found && !log.found;
    };
    builtFrom(result[1], read.wal);
    builtFrom(result[2], read.journal);
    // A rollback journal beside the new file would be played over it; an empty one never
    // is. Only a journal the backup holds is emptied: none is added.
    result[2].onlyWhereIndexed = true;
    for (const _MsgMessage* m : merge.withAttachments) {
        for (const _MsgAttachment* attachment : m->attachments()) {
            const int k = attachment->filename.indexOf(QLatin1String("Library/"));
            if (k < 0)
                continue;
            if (!QFileInfo(attachment->localPath).isFile()) {
                missing.addAttachment(*m, *attachment, LeftOutFiles::missingText());
                continue;
            }
            const QString path = attachment->filename.mid(k);
            const QStringList parts = path.split(QLatin1Char('/'));
            if (parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."))) {
                qWarning("IOS6RestoreMessagesThread leaves out the attachment %s: its name leads elsewhere.",
                         qPrintable(attachment->filename));
                continue;
            }
            result.append(Item(QStringLiteral("MediaDomain"), attachment->localPath, utf8mac_to(path), false, true));
        }
    }
    return result;
}
