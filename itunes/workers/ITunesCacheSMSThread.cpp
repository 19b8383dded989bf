#include "itunes/workers/ITunesCacheSMSThread.h"

#include "core/files/DataFolder.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "stores/FileRelayPaths.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include <sys/stat.h>

namespace {

const BackupManifest::_FileNode* childNamed(const BackupManifest::_FileNode* node, const QString& name)
{
    for (const BackupManifest::_FileNode* child : node->children) {
        if (child->name.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

// "sms.db" and its journal files directly in the "SMS" folder.
bool isMessageDatabase(const BackupManifest::_FileNode* node)
{
    return node->parent && node->parent->name.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0
           && node->name.startsWith(QLatin1String("sms.db"));
}

// Why the cache cannot be written, in the user's words.
QString cacheWriteCause(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("no space is left on the disk of the data folder");
    case EDQUOT:
        return QStringLiteral("your disk quota on the disk of the data folder is used up");
    case EFBIG:
        return QStringLiteral("a file is larger than the disk of the data folder or this system allows");
    case EROFS:
        return QStringLiteral("the disk of the data folder is read-only");
    case EIO:
        return QStringLiteral("the disk of the data folder failed to write (an input/output error)");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// What tells the stored file at `path` apart from one written over it or renamed in
// meanwhile: its device, inode, size and change times.
std::tuple<dev_t, ino_t, off_t, long, long, long, long> stampOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

int filesBelow(const BackupManifest::_FileNode* node)
{
    if (!node)
        return 0;
    int count = node->item.isFolder() ? 0 : 1;
    for (const BackupManifest::_FileNode* child : node->children)
        count += filesBelow(child);
    return count;
}

}  // namespace

ITunesCacheSMSThread::ITunesCacheSMSThread(BackupManifest& backup, ProgressForm& form, QObject* parent)
    : ITunesCacheSMSThread(backup, QDir(backup.cacheFolder()), form, parent)
{
}

ITunesCacheSMSThread::ITunesCacheSMSThread(BackupManifest& backup, const QDir& cacheFolder, ProgressForm& form,
                                           QObject* parent)
    : QThread(parent),
      m_backup(backup),
      m_form(form),
      m_cacheDir(cacheFolder),
      m_cacheDb(BkCacheDb::pathIn(cacheFolder))
{
}

QString ITunesCacheSMSThread::mirrorPath() const
{
    return m_cacheDir.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library"));
}

void ITunesCacheSMSThread::run()
{
    m_form.invokeUpdateProgress(tr("IDS_LOADING_ITUNES_BACKUP"), 0, QString());
    const BackupManifest::_FileNode* library = m_backup.root ? childNamed(m_backup.root, QStringLiteral("Library")) : nullptr;
    const BackupManifest::_FileNode* sms = library ? childNamed(library, QStringLiteral("SMS")) : nullptr;
    const BackupManifest::_FileNode* addressBook = library ? childNamed(library, QStringLiteral("AddressBook")) : nullptr;
    if (!sms) {
        m_form.invokeErrorOccurred(tr("IDS_NOT_CONTAIN_SMS_DB_IN_ITUNES_BACKUP"));
        return;
    }
    g_mkPrivatePath(mirrorPath());
    // Copies that a run which did not unwind (a kill, a crash) cut off go first.
    QString leftOver;
    if (!g_delTemporaries(mirrorPath(), &leftOver))
        qWarning().noquote() << "ITunesCacheSMSThread: cut-off copies stay in" << mirrorPath() << leftOver;
    try {
        ProgressSteps steps(m_form, QString(), filesBelow(sms) + filesBelow(addressBook));
        m_files = 0;
        copy(sms, QDir(mirrorPath()), steps);
        if (addressBook)
            copy(addressBook, QDir(mirrorPath()), steps);
        m_cacheDb.close();
        m_form.invokeSucceed(QString());
    } catch (int) {
        removeWhatThisRunWrote();
    } catch (const std::exception& e) {
        removeWhatThisRunWrote();
        m_form.invokeErrorOccurred(QString::fromUtf8(e.what()));
    }
}

void ITunesCacheSMSThread::copy(const BackupManifest::_FileNode* node, QDir target, ProgressSteps& steps)
{
    if (node->item.isFolder())
        m_form.invokeUpdateProgress(QString(), -1, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    else
        steps.step(++m_files, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    if (m_form.cancelRequested())
        throw -1;
    // Named as the message stores look the copy up.
    const QString name = _FileRelayPaths::localName(node->name);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        qWarning() << "ITunesCacheSMSThread: skipped the node" << node->name << "(no usable file name)";
        return;
    }
    if (node->item.isFolder()) {
        g_mkPrivatePath(target.absoluteFilePath(name));
        const QDir folder(target.absoluteFilePath(name));
        for (const BackupManifest::_FileNode* child : node->children)
            copy(child, folder, steps);
        return;
    }
    const QString id = node->item.backupFileName();
    const QString destination = target.absoluteFilePath(name);
    const QString stored = MBDBParser::getBKFilePath(m_backup.dir, id, false);
    const auto stamp = stampOf(stored);
    const QFileInfo storedInfo(stored);
    if (!storedInfo.exists())
        return;  // the backup holds no content for it
    // A file rewritten within the second of its recorded date shows in its size or digest
    // (the digest is read only when date and size match).
    const int date = int(node->item.lastModified);
    const qint64 size = storedInfo.size();
    const BkCacheDb::FileState was = m_cacheDb.fileState(id);
    // Reading a large stored file for its digest takes as long as copying it: the bar
    // moves with both. A file found unchanged is only read; one copied is copied, then read.
    if (was.found && was.date == date && was.size == size && QFileInfo::exists(destination)
        && was.digest == MBDBParser::readFileHash(stored, [&steps, size](qint64 read) { steps.bytes(read, size); }))
        return;  // cached and unchanged
    try {
        m_backup.copyFile(node, destination, &steps, [](long long total, long long done, void* steps) {
            static_cast<ProgressSteps*>(steps)->bytes(done, 2 * total);
        });
    } catch (const BackupManifest::WriteError& e) {
        // The cache's own disk fails every file alike: a backup shown without them would
        // hide it.
        throw std::runtime_error(QStringLiteral("The message files of this backup cannot be cached: %1.<br/><br/>%2")
                                     .arg(cacheWriteCause(e.error), QString::fromUtf8(e.what()).toHtmlEscaped())
                                     .toStdString());
    } catch (const std::exception& e) {
        // Without the message database there is nothing to read; any other file whose
        // stored copy cannot be read (an attachment, the address book) is only missing,
        // and a stale copy goes with it.
        if (isMessageDatabase(node))
            throw;
        qWarning().noquote() << "ITunesCacheSMSThread: skipped a file that could not be copied:" << e.what();
        QFile::remove(destination);
        return;
    }
    const QByteArray digest = MBDBParser::readFileHash(stored, [&steps, size](qint64 read) { steps.bytes(size + read, 2 * size); });
    // The record tells what the copy was made from (a merge compares the stored file
    // with it): a file another writer stored during the copy leaves none that matches.
    if (stampOf(stored) == stamp)
        m_cacheDb.setFileState(id, date, size, digest);
    else
        m_cacheDb.setFileState(id, date, -1, QByteArray());
}

void ITunesCacheSMSThread::removeWhatThisRunWrote()
{
    // Other files of the cache folder (a device's "recycle.db" of recovered messages,
    // its contacts cache) are not ours to delete.
    try {
        m_cacheDb.close();
    } catch (const std::exception& e) {
        qWarning() << "ITunesCacheSMSThread: closing the cache index:" << e.what();
    }
    const QString index = BkCacheDb::pathIn(m_cacheDir);
    QFile::remove(index);
    QFile::remove(index + QStringLiteral("-journal"));
    g_delDirCascade(mirrorPath());
    for (const char* parent : {"file-relay/var/mobile", "file-relay/var", "file-relay"})
        m_cacheDir.rmdir(QLatin1String(parent));  // only when empty
}
