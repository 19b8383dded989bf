#include "itunes/workers/ITunesCacheSMSThread.h"

#include "core/files/DataFolder.h"
#include "core/files/ErrnoText.h"
#include "core/files/FileHold.h"
#include "core/files/TemporaryName.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/ProgressSteps.h"
#include "stores/FileRelayPaths.h"
#include "stores/ReadOnlySource.h"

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

std::function<void(const QString&)> g_copiedStep;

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

// The name of the node's copy, as the message stores look it up; empty when it has no
// usable one.
QString localNameOf(const BackupManifest::_FileNode* node)
{
    const QString name = _FileRelayPaths::localName(node->name);
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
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

void detail::setCacheCopiedStepForTest(std::function<void(const QString& stored)> step)
{
    g_copiedStep = std::move(step);
}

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
    // Files are read by the tree's keys and dates: not while a change of the program's
    // holds the backup, nor after another writer changed its index since the tree was
    // read (a file stored since would decrypt to garbage). The cache stays as it was.
    const QString changed = m_backup.changeSinceTreeText();
    if (!changed.isEmpty()) {
        m_form.invokeErrorOccurred(changed);
        return;
    }
    g_mkPrivatePath(mirrorPath());
    // Copies that a run which did not unwind (a kill, a crash) cut off go first.
    QString leftOver;
    if (!g_delTemporaries(mirrorPath(), &leftOver))
        qWarning().noquote() << "ITunesCacheSMSThread: cut-off copies stay in" << mirrorPath() << leftOver;
    try {
        // The mirror holds what the index holds, and the cache index records no file it
        // does not: a file a later backup dropped (a log above all, which SQLite would
        // play over the newer database) goes before anything is copied, and a merge
        // takes a file missing from the cache index as absent from the backup.
        m_mirrorFiles.clear();
        m_recorded.clear();
        m_leftOut = LeftOutFiles();
        listMirrorFiles(sms, QDir(mirrorPath()));
        if (addressBook)
            listMirrorFiles(addressBook, QDir(mirrorPath()));
        for (const QString& tree : {localNameOf(sms), addressBook ? localNameOf(addressBook) : QStringLiteral("AddressBook")})
            pruneMirrorThrow(QDir(mirrorPath()).absoluteFilePath(tree));
        ProgressSteps steps(m_form, QString(), filesBelow(sms) + filesBelow(addressBook));
        m_files = 0;
        copy(sms, QDir(mirrorPath()), steps);
        if (addressBook)
            copy(addressBook, QDir(mirrorPath()), steps);
        // A change that began or ended while the files were read leaves copies from two
        // states of the backup.
        if (!m_backup.changeSinceTreeText().isEmpty())
            throw std::runtime_error("the backup changed while it was read");  // told below
        m_cacheDb.keepOnly(m_recorded);
        m_cacheDb.close();
        m_form.invokeSucceed(QString());
    } catch (int) {
        removeWhatThisRunWrote();
    } catch (const std::exception& e) {
        removeWhatThisRunWrote();
        // A file that failed because another writer changed the backup under the read (a
        // key that no longer opens it) fails for that change, in its words.
        const QString change = m_backup.changeSinceTreeText();
        m_form.invokeErrorOccurred(change.isEmpty() ? QString::fromUtf8(e.what()) : change);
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
    const QString name = localNameOf(node);
    if (name.isEmpty()) {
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
    if (!storedInfo.exists()) {
        removeFromMirrorThrow(destination);  // the backup holds no content for it
        return;
    }
    // A file rewritten within the second of its recorded date shows in its size or digest
    // (the digest is read only when date and size match).
    const int date = int(node->item.lastModified);
    const qint64 size = storedInfo.size();
    const BkCacheDb::FileState was = m_cacheDb.fileState(id);
    // Reading a large stored file for its digest takes as long as copying it: the bar
    // moves with both. A file found unchanged is only read; one copied is copied, then read.
    // A plain one not as long as the index says goes to the copy, which refuses it, even
    // when an earlier run took it.
    if (was.found && was.date == date && was.size == size && QFileInfo::exists(destination)
        && (m_backup.info.IsEncrypted || m_backup.lengthFits(node->item, size))
        && was.digest == MBDBParser::readFileHash(stored, [&steps, size](qint64 read) { steps.bytes(read, size); })) {
        m_recorded.insert(id);
        return;  // cached and unchanged
    }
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
        const auto* unreadable = dynamic_cast<const BackupManifest::ReadError*>(&e);
        // Named by its place in the backup; a later step that finds a message's attachment
        // missing names it by the message (the copy's path tells the file).
        m_leftOut.add(destination, tr("the backup's file %1").arg(node->item.path.toString()),
                      unreadable ? unreadable->why : QString::fromUtf8(e.what()));
        removeFromMirrorThrow(destination);
        return;
    }
    if (g_copiedStep)
        g_copiedStep(stored);
    const QByteArray digest = MBDBParser::readFileHash(stored, [&steps, size](qint64 read) { steps.bytes(size + read, 2 * size); });
    // The record tells what the copy was made from (a merge compares the stored file
    // with it): a file another writer stored during the copy leaves none that matches.
    if (stampOf(stored) == stamp)
        m_cacheDb.setFileState(id, date, size, digest);
    else
        m_cacheDb.setFileState(id, date, -1, QByteArray());
    m_recorded.insert(id);
}

void ITunesCacheSMSThread::listMirrorFiles(const BackupManifest::_FileNode* node, const QDir& target)
{
    const QString name = localNameOf(node);
    if (name.isEmpty())
        return;
    if (!node->item.isFolder()) {
        m_mirrorFiles.insert(QDir::cleanPath(target.absoluteFilePath(name)));
        return;
    }
    for (const BackupManifest::_FileNode* child : node->children)
        listMirrorFiles(child, QDir(target.absoluteFilePath(name)));
}

void ITunesCacheSMSThread::pruneMirrorThrow(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        if (entry.isDir() && !entry.isSymLink()) {
            pruneMirrorThrow(path);
            continue;
        }
        // A working file (a copy, a merge's working copy and its logs) is the sweep's; a
        // shared-memory index is never read for content, and a connection open in place
        // maps it.
        if (m_mirrorFiles.contains(path) || g_isTemporaryName(QFile::encodeName(entry.fileName()))
            || entry.fileName().endsWith(QLatin1String("-shm")))
            continue;
        removeFromMirrorThrow(path);
    }
}

void ITunesCacheSMSThread::removeFromMirrorThrow(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return;
    bool isLog = false;
    for (const QString& suffix : logSuffixes())
        isLog = isLog || path.endsWith(suffix);
    if (isLog && file.isFile() && !file.isSymLink() && file.size() == 0)
        return;  // emptied already
    if (!isLog) {
        if (!FileHold::removeIfFree(path))
            qWarning().noquote() << "ITunesCacheSMSThread: a file the backup no longer holds stays in the cache:" << path;
        return;
    }
    // A log the backup no longer holds would be played over the database beside it. It
    // is emptied (an empty log holds nothing to play) by renaming an empty file onto it,
    // never removed: a reader that found it beside the database and is about to copy it
    // then copies one file or the other, whole, and never misses it.
    const QString empty = file.dir().filePath(QFile::decodeName(g_newTemporaryName()));
    const FileHold hold = FileHold::create(empty);
    if (!hold.held() || ::rename(QFile::encodeName(empty).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = hold.held() ? g_errnoText() : hold.error();
        QFile::remove(empty);
        throw std::runtime_error(QStringLiteral("The message files of this backup cannot be cached: the log %1, "
                                                "which the backup no longer holds, cannot be emptied (%2).")
                                     .arg(QDir::toNativeSeparators(path).toHtmlEscaped(), why.toHtmlEscaped())
                                     .toStdString());
    }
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
