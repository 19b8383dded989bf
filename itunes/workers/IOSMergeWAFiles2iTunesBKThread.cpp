#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"

#include "core/files/RenameOver.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "itunes/StoredFileSwap.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

std::function<void()> g_commitStep = [] {};

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

bool isAtOrBelow(const QString& path, const QString& prefix)
{
    if (prefix.isEmpty())
        return true;
    return path.compare(prefix, Qt::CaseInsensitive) == 0
           || path.startsWith(prefix + QLatin1Char('/'), Qt::CaseInsensitive);
}

}  // namespace

void detail::setMergeCommitStepForTest(std::function<void()> step)
{
    g_commitStep = step ? std::move(step) : [] {};
}

IOSMergeWAFiles2iTunesBKThread::IOSMergeWAFiles2iTunesBKThread(BackupManifest& backup, const QList<_Item>& items,
                                                               ProgressForm& form, QObject* parent)
    : QThread(parent), backup(backup), items(items), form(form)
{
}

void IOSMergeWAFiles2iTunesBKThread::setRemoveItems(const QList<_Item>& list)
{
    removeItems = list;
}

void IOSMergeWAFiles2iTunesBKThread::run()
{
    QList<Staged> staged;
    try {
        merge(staged);
        form.invokeSucceed(QString());
        return;
    } catch (int) {
    } catch (const std::exception& e) {
        form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
    for (const Staged& s : staged)
        QFile::remove(s.temp);
}

void IOSMergeWAFiles2iTunesBKThread::merge(QList<Staged>& staged)
{
    form.invokeUpdateProgress(tr("Transferring files..."), 0, QString());
    StoredFileSwap::settleThrow(backup.dir);
    MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);

    const bool encrypted = backup.info.IsEncrypted;
    const int total = items.size();
    // The files, and then the backup's index.
    ProgressSteps progress(form, QString(), total + 1);
    QSet<QString> stagedNames;
    for (int n = 1; n <= total; ++n) {
        const _Item& item = items[n - 1];
        if (form.cancelRequested())
            throw -1;
        progress.step(n, tr("File: %1").arg(item.path.mid(item.path.lastIndexOf(QLatin1Char('/')) + 1)));
        if (item.path.isEmpty() || item.localFile.isEmpty() || !QFileInfo(item.localFile).isFile())
            continue;
        const QString id = MBDBParser::getFileHashName(item.domain, item.path);
        const QString stored = MBDBParser::getBKFilePath(backup.dir, id, true);
        // A name given twice keeps the first file: one staged copy per stored file.
        if (stagedNames.contains(stored))
            continue;
        const auto existing = map.items.constFind(id);
        // A stored file that the index lacks is replaced like a new one.
        const bool replace = item.overwrite || !QFileInfo::exists(stored) || existing == map.items.constEnd();
        QString indexed = stored;
        // Every file written gets a key of its own, of the class that the item asks for.
        MBDBParser::ProtectionClsKeyInfo key;
        if (replace) {
            Staged s{StoredFileSwap::stagedName(stored), stored};
            staged.append(s);
            stagedNames.insert(stored);
            if (encrypted)
                key = backup.newFileKeyThrow(item.secondKey ? 4 : 3);
            const qint64 size = QFileInfo(item.localFile).size();
            BackupManifest::encryptFileThrow(item.localFile, s.temp, key.key, true,
                                             [&](qint64 read) { progress.bytes(read, size); });
            indexed = s.temp;
        }
        qDebug("IOSMergeWAFiles2iTunesBKThread: %s ==> (%s) %s", qPrintable(stored), qPrintable(item.domain),
               qPrintable(item.path));

        // A stored file left as it is keeps its own key and size: another item's key
        // string would make it undecryptable.
        const MBDBParser::_MBDBItem before = replace ? MBDBParser::_MBDBItem() : *existing;
        QString error;
        if (!MBDBParser::appendFile(map, item.secondKey, indexed, item.domain, item.path,
                                    QFileInfo(replace ? item.localFile : stored).size(), encrypted ? &key : nullptr,
                                    encrypted ? &key : nullptr, &error))
            failWith(error);
        MBDBParser::_MBDBItem& after = map.items[id];
        if (!replace) {
            after.encryptionKey = before.encryptionKey;
            after.size = before.size;
            after.protectionClass = before.protectionClass;
        } else if (encrypted) {
            after.protectionClass = key.protectionClass;
        }
    }
    markRemovals(map);
    if (form.cancelRequested())
        throw -1;
    progress.step(total + 1);
    commit(staged, map);
}

void IOSMergeWAFiles2iTunesBKThread::markRemovals(MBDBParser::MBDBItemMap& map) const
{
    if (removeItems.isEmpty())
        return;
    for (auto it = map.items.begin(); it != map.items.end(); ++it) {
        for (const _Item& remove : removeItems) {
            if (it->domain.toString().compare(remove.domain, Qt::CaseInsensitive) == 0
                && isAtOrBelow(it->path.toString(), remove.path)) {
                it->removed = true;
                qDebug("IOSMergeWAFiles2iTunesBKThread, remove, bk:%s, path:%s", qPrintable(it.key()),
                       qPrintable(it->path.toString()));
                break;
            }
        }
    }
}

void IOSMergeWAFiles2iTunesBKThread::commit(const QList<Staged>& staged, MBDBParser::MBDBItemMap& map)
{
    // Move the staged files into place, keeping each old one until the index is written,
    // so that a failure, or the next merge after a stop, can put everything back.
    StoredFileSwap swap(backup.dir);
    QStringList stored;
    for (const Staged& s : staged)
        stored << s.stored;
    g_commitStep();
    swap.beginThrow(stored);
    try {
        for (const Staged& s : staged) {
            const QString kept = StoredFileSwap::keptName(s.stored);
            const bool aside = !QFileInfo::exists(s.stored) || g_renameOver(s.stored, kept);
            g_commitStep();
            if (!aside || !g_renameOver(s.temp, s.stored))
                failWith(tr("can not overwrite %1").arg(s.stored) + QStringLiteral(". ")
                         + QString::fromLocal8Bit(std::strerror(errno)));
        }
        MBDBParser::save2File(map.items.values(), backup, [&](const QString& copy, const QString& index) {
            swap.recordIndexThrow(copy, index);
            g_commitStep();
        });
    } catch (...) {
        swap.undoThrow();
        throw;
    }
    g_commitStep();
    try {
        swap.finishThrow();
    } catch (const std::exception& e) {
        // The merge stands; the next one removes what is left of the old files.
        qWarning("IOSMergeWAFiles2iTunesBKThread: %s", e.what());
    }
}
