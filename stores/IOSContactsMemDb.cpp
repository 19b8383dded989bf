#include "stores/IOSContactsMemDb.h"

#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>

const QString IOSContactsMemDb::cacheFile = QStringLiteral("ct-phone.db");
const QString IOSContactsMemDb::addressBookFile =
    QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb");
const QString IOSContactsMemDb::imagesFile =
    QStringLiteral("file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb");

namespace {

const char* const kSchema =
    "CREATE TABLE person(  rowid INTEGER PRIMARY KEY,  first TEXT,  last TEXT,  middle TEXT,  photo BLOB);"
    "CREATE TABLE tel(  person_id INTEGER,  number TEXT,  UNIQUE(person_id, number));"
    "CREATE INDEX index_tel_number on tel(number);";

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Modification time in whole seconds since the epoch; 0 when the file cannot be read.
long long modificationTime(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_mtime);
}

QString boundedName(const QString& name, int* skipped)
{
    if (name.size() <= IOSContactsMemDb::maxNameChars)
        return name;
    ++*skipped;
    return QString();
}

}  // namespace

IOSContactsMemDb::IOSContactsMemDb(const QDir& folder, const _CountryInfo& country)
    : m_folder(folder), m_country(country)
{
}

IOSContactsMemDb::~IOSContactsMemDb() = default;

void IOSContactsMemDb::openCheck()
{
    if (isOpen())
        return;
    const QString cachePath = m_folder.absoluteFilePath(cacheFile);
    const QString bookPath = m_folder.absoluteFilePath(addressBookFile);
    const QString imagesPath = m_folder.absoluteFilePath(imagesFile);
    if (!QFileInfo::exists(bookPath))
        return;

    // While the address book has a write-ahead log, the log's time is its time.
    const QString walPath = bookPath + QStringLiteral("-wal");
    const long long sourceTime = QFileInfo::exists(walPath) ? modificationTime(walPath) : modificationTime(bookPath);
    const bool cacheExists = QFileInfo::exists(cachePath);
    const long long cacheTime = cacheExists ? modificationTime(cachePath) : 0;
    if (!cacheExists || cacheTime < sourceTime)
        rebuildThrow(cachePath, bookPath, imagesPath, sourceTime);

    openThrow(cachePath, ReadOnly);
}

void IOSContactsMemDb::rebuildThrow(const QString& cachePath, const QString& bookPath, const QString& imagesPath,
                                    long long sourceTime)
{
    qDebug("rebuild IOSContactsMemDb.");

    // The new cache is written beside the old one and renamed over it only when whole, so
    // that a failure half-way never leaves a file that looks current. The temporary file
    // is removed when it goes out of scope without having been renamed.
    QTemporaryFile partial(cachePath + QStringLiteral(".XXXXXX"));
    if (!partial.open())
        fail(QStringLiteral("can not create %1. %2").arg(cachePath, partial.errorString()));
    partial.close();
    const QString partialPath = partial.fileName();

    {
        Sqlite3DB cache;
        cache.openThrow(partialPath, Sqlite3DB::ReadWriteCreate);
        QString error;
        if (cache.exec(QString::fromLatin1(kSchema), error) != 0)
            fail(QStringLiteral("create IOSContactsMemDb error. %1").arg(error));
        cache.beginTran();
        copyAddressBookThrow(cache, bookPath);
        if (QFileInfo::exists(imagesPath))
            copyThumbnailsThrow(cache, imagesPath);
        cache.commitTran();
        // Leaving the scope closes the connection; on an exception SQLite rolls the open
        // transaction back as it closes.
    }

    // The cache carries the source time, so it counts as current until the address book
    // moves past it.
    struct utimbuf times {};
    times.actime = static_cast<time_t>(sourceTime);
    times.modtime = static_cast<time_t>(sourceTime);
    if (::utime(QFile::encodeName(partialPath).constData(), &times) != 0)
        fail(QStringLiteral("can not set the time of %1.").arg(partialPath));

    if (std::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(cachePath).constData()) != 0)
        fail(QStringLiteral("can not replace %1.").arg(cachePath));
    partial.setAutoRemove(false);
}

void IOSContactsMemDb::copyAddressBookThrow(Sqlite3DB& cache, const QString& bookPath)
{
    Sqlite3DB book;
    openUntouchedThrow(book, bookPath);  // the copy and its -wal stay as they are
    book.requireStoredTablesThrow({QStringLiteral("ABPerson"), QStringLiteral("ABMultiValue")});
    int skipped = 0;

    Sqlite3Cursor persons = book.queryThrow("select rowid, first, last, middle from ABPerson");
    while (persons.moveNext()) {
        Sqlite3Sql insert("insert into person(rowid, first, last, middle) values(?,?,?,?)");
        insert.addInt64Param(persons.getInt64("rowid"));
        insert.addTextParam(boundedName(persons.getText("first"), &skipped));
        insert.addTextParam(boundedName(persons.getText("last"), &skipped));
        insert.addTextParam(boundedName(persons.getText("middle"), &skipped));
        cache.executeThrow(insert);
    }

    // Property 3 is a phone number; e-mail addresses and other values are not cached.
    Sqlite3Cursor numbers = book.queryThrow("select record_id, value from ABMultiValue where property=3");
    while (numbers.moveNext()) {
        const QString value = numbers.getText("value");
        if (value.size() > maxNumberChars) {
            ++skipped;
            continue;
        }
        Sqlite3Sql replace("replace into tel(person_id, number) values(?,?)");
        replace.addInt64Param(numbers.getInt64("record_id"));
        replace.addTextParam(m_country.formatNumber(value));
        cache.executeThrow(replace);
    }
    if (skipped > 0)
        qWarning("IOSContactsMemDb: %d oversized values of the address book left out.", skipped);
}

void IOSContactsMemDb::copyThumbnailsThrow(Sqlite3DB& cache, const QString& imagesPath)
{
    Sqlite3DB images;
    openUntouchedThrow(images, imagesPath);
    images.requireStoredTablesThrow({QStringLiteral("ABThumbnailImage")});
    int skipped = 0;

    // When a person has several thumbnails, the one read last stays. An oversized one is
    // measured without being read.
    Sqlite3Sql select("select record_id, length(data) > ? as oversized, "
                      "case when length(data) <= ? then data end as data from ABThumbnailImage");
    select.addIntParam(maxPhotoBytes);
    select.addIntParam(maxPhotoBytes);
    Sqlite3Cursor thumbnails = images.queryThrow(select);
    while (thumbnails.moveNext()) {
        if (thumbnails.getInt("oversized")) {
            ++skipped;
            continue;
        }
        Sqlite3Sql update("update person set photo=? where rowid=?");
        update.addBlobParam(thumbnails.getBlob("data"));
        update.addInt64Param(thumbnails.getInt64("record_id"));
        cache.executeThrow(update);
    }
    if (skipped > 0)
        qWarning("IOSContactsMemDb: %d oversized thumbnails of the address book left out.", skipped);
}

_IOSContactPhoneInfo IOSContactsMemDb::contactInfoByNumber(const QString& number)
{
    openCheck();
    _IOSContactPhoneInfo info;
    if (!isOpen())
        return info;  // no address book copy, no contacts

    Sqlite3Sql sql("select p.* from person as p inner join tel as t on p.rowid=t.person_id and t.number=?");
    sql.addTextParam(number);
    Sqlite3Cursor cursor = queryThrow(sql);
    // One number may belong to several persons; the first row wins.
    if (cursor.moveNext()) {
        info.first = cursor.getText("first");
        info.middle = cursor.getText("middle");
        info.last = cursor.getText("last");
        info.photo = cursor.getBlob("photo");
    }
    return info;
}
