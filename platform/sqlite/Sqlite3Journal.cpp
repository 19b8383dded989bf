#include "platform/sqlite/Sqlite3Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqlite3files {

namespace {

// The first bytes of a journal's header, and the last of a journal that names another.
const char kJournalMagic[8] = {'\xd9', '\xd5', '\x05', '\xf9', '\x20', '\xa1', '\x63', '\xd7'};
// Magic, records, nonce, pages before the change, sector size, page size.
const int kHeaderBytes = 28;

quint32 word(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

bool isPageSize(quint32 size)
{
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// Opens the log `path` to be read without waiting on it: false when there is none (or
// none that may be read). Anything but a regular file in its place (a link, a named
// pipe, a device, a folder), which SQLite would read through or wait on, is refused.
bool openLogThrow(QFile& log, const QString& path, const Sqlite3FileName& file)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP && errno != ENXIO)
        return false;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && log.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (fd >= 0)
        ::close(fd);
    throwUnreadable(file,
                    QStringLiteral("cannot be read: %1 beside it is not a regular file.").arg(QFileInfo(path).fileName()),
                    QStringLiteral("%1 is a link or a special file").arg(path));
}

// The page size SQLite takes for a journal whose header says 0 (as journals of versions
// before 3.5.8 do): the database's own, from its header (bytes 16-17, big-endian, 1 for
// 65536). Where the header holds none, SQLite takes its default; the largest page size
// bounds that too.
quint32 databasePageSize(const QString& dbPath)
{
    QFile db(dbPath);  // the connection's own file, open already
    if (!QFileInfo(dbPath).isFile() || !db.open(QIODevice::ReadOnly))
        return 65536;
    const QByteArray header = db.read(18);
    const quint32 size = header.size() == 18 ? quint32(quint8(header[16])) << 8 | quint32(quint8(header[17])) << 16 : 0;
    return isPageSize(size) ? size : 65536;
}

// The write-ahead log beside `dbPath`: each commit of its current frames (those with the
// header's salts) states the file's size in pages after it, and SQLite takes the last as
// the file's size, against which it bounds the pages a statement may add.
void checkWriteAheadLogThrow(const QString& dbPath, const Sqlite3FileName& file)
{
    const QString path = dbPath + QStringLiteral("-wal");
    QFile log;
    if (!openLogThrow(log, path, file))
        return;
    const QByteArray header = log.read(32);  // magic, version, page size, sequence, salts, checksums
    if (header.size() < 32 || (word(header, 0) & ~1u) != 0x377f0682 || !isPageSize(word(header, 8)))
        return;  // never read
    const qint64 pageSize = word(header, 8);
    // SQLite's own bound when it copies the log into the file.
    const qint64 bound = QFileInfo(dbPath).size() + log.size() + 65536;
    for (qint64 at = 32; at + 24 + pageSize <= log.size() && log.seek(at); at += 24 + pageSize) {
        const QByteArray frame = log.read(24);  // page, pages after a commit, salts, checksums
        if (frame.size() < 24 || frame.mid(8, 8) != header.mid(16, 8))
            break;
        if (qint64(word(frame, 4)) * pageSize > bound)
            throwUnreadable(file,
                            QStringLiteral("is damaged and cannot be read: its write-ahead log says that it holds %1 "
                                           "bytes, more than it and the log hold together (%2 bytes).")
                                .arg(qint64(word(frame, 4)) * pageSize)
                                .arg(bound - 65536),
                            QStringLiteral("its write-ahead log %1 (%2 bytes)").arg(path).arg(log.size()));
    }
}

// True when the journal ends with the name of another journal, read as SQLite reads it
// from any journal it plays back, whatever the header says: the name's length, its
// checksum and the magic close the file, the name just before them. The checksum is the
// sum of the name's bytes, taken as signed or as unsigned characters (as the platform's
// char is). A name of up to 64 KiB counts: SQLite reads none longer than the longest
// path its VFS takes (512 bytes on Unix), and a sparse journal of many GiB that states a
// name of GiB is not read through for it.
bool namesAnotherJournal(QFile& journal, qint64 journalBytes)
{
    if (journalBytes < 16 || !journal.seek(journalBytes - 16))
        return false;
    const QByteArray tail = journal.read(16);
    const qint64 length = tail.size() == 16 ? word(tail, 0) : 0;
    if (length == 0 || length > 65536 || length > journalBytes - 16 || !tail.endsWith(QByteArray(kJournalMagic, 8))
        || !journal.seek(journalBytes - 16 - length))
        return false;
    quint32 signedSum = 0, unsignedSum = 0;
    for (qint64 left = length; left > 0;) {
        const QByteArray chunk = journal.read(qMin<qint64>(left, 65536));
        if (chunk.isEmpty())
            return false;
        for (const char byte : chunk) {
            signedSum += quint32(qint32(static_cast<signed char>(byte)));
            unsignedSum += static_cast<unsigned char>(byte);
        }
        left -= chunk.size();
    }
    return word(tail, 4) == signedSum || word(tail, 4) == unsignedSum;
}

}  // namespace

void checkLogsThrow(const QString& dbPath, const Sqlite3FileName& file)
{
    checkWriteAheadLogThrow(dbPath, file);
    const QString path = dbPath + QStringLiteral("-journal");
    QFile journal;
    if (!openLogThrow(journal, path, file))
        return;  // none, or none that SQLite could read either
    const qint64 journalBytes = journal.size();
    const QByteArray header = journal.read(kHeaderBytes);
    if (header.isEmpty() || header.at(0) == 0)
        return;  // not begun: SQLite never plays it back
    const QString report = QStringLiteral("its journal %1 (%2 bytes) is left by an unfinished change").arg(path).arg(journalBytes);
    if (namesAnotherJournal(journal, journalBytes))
        throwUnreadable(file,
                        QStringLiteral("is damaged and cannot be read: the journal of an unfinished change beside it "
                                       "names another file as part of that change, which undoing it would delete."),
                        report);
    if (header.size() < kHeaderBytes || !header.startsWith(QByteArray(kJournalMagic, 8)))
        return;  // no page of it is played back
    const quint32 pageSize = word(header, 24) == 0 ? databasePageSize(dbPath) : word(header, 24);
    if (!isPageSize(pageSize))
        return;
    const qint64 dbBytes = QFileInfo(dbPath).size();
    const qint64 stated = qint64(word(header, 16)) * pageSize;
    if (stated > dbBytes + journalBytes)
        throwUnreadable(file,
                        QStringLiteral("is damaged and cannot be read: the journal of an unfinished change beside it "
                                       "says that it held %1 bytes before the change, more than it and the journal hold "
                                       "together (%2 bytes).")
                            .arg(stated)
                            .arg(dbBytes + journalBytes),
                        report);
}

}  // namespace sqlite3files
