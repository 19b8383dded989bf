#include "platform/sqlite/Sqlite3Journal.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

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

}  // namespace

void checkRollbackJournalThrow(const QString& dbPath, const Sqlite3FileName& file)
{
    const QString path = dbPath + QStringLiteral("-journal");
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly))
        return;  // none, or none that SQLite could read either
    const qint64 journalBytes = journal.size();
    const QByteArray header = journal.read(kHeaderBytes);
    if (header.size() < kHeaderBytes || !header.startsWith(QByteArray(kJournalMagic, 8)) || !isPageSize(word(header, 24)))
        return;  // never played back
    const qint64 dbBytes = QFileInfo(dbPath).size();
    const qint64 stated = qint64(word(header, 16)) * word(header, 24);
    const QString report = QStringLiteral("its journal %1 (%2 bytes) is left by an unfinished change").arg(path).arg(journalBytes);
    if (stated > dbBytes + journalBytes)
        throwUnreadable(file,
                        QStringLiteral("is damaged and cannot be read: the journal of an unfinished change beside it "
                                       "says that it held %1 bytes before the change, more than it and the journal hold "
                                       "together (%2 bytes).")
                            .arg(stated)
                            .arg(dbBytes + journalBytes),
                        report);
    // The name of another journal ends the file: its length, checksum and the magic.
    QByteArray tail;
    if (journalBytes >= kHeaderBytes + 16 && journal.seek(journalBytes - 16))
        tail = journal.read(16);
    if (tail.size() == 16 && tail.endsWith(QByteArray(kJournalMagic, 8)) && word(tail, 0) != 0)
        throwUnreadable(file,
                        QStringLiteral("is damaged and cannot be read: the journal of an unfinished change beside it "
                                       "names another file as part of that change, which undoing it would delete."),
                        report);
}

}  // namespace sqlite3files
