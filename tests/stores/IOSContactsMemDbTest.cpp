#include "stores/IOSContactsMemDb.h"

#include "core/CountryLibDb.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace {

// The device's tables, with the columns that matter and a few that do not.
const QString kBookSchema = QStringLiteral(
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT,"
    " Organization TEXT);"
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, label INTEGER,"
    " value TEXT);");
const QString kImagesSchema = QStringLiteral(
    "CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, format INTEGER,"
    " data BLOB);");
const QString kAnn = QStringLiteral(
    "insert into ABPerson(ROWID, First, Last) values(1, 'Ann', 'Lee');"
    "insert into ABMultiValue(record_id, property, value) values(1, 3, '(919) 888-7386');");
const long long T = 1600000000;

void setTime(const QString& path, long long seconds)
{
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(seconds);
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

long long timeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                           : QByteArray();
}

// The United States from the country table, so that stored numbers differ from what the
// user typed.
_CountryInfo usCountry()
{
    bool found = false;
    const _CountryInfo us = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), &found);
    EXPECT_TRUE(found);
    return us;
}

int rebuilds = 0;
void countRebuilds(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message == QLatin1String("rebuild IOSContactsMemDb."))
        ++rebuilds;
}

class IOSContactsMemDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rebuilds = 0;
        previous = qInstallMessageHandler(countRebuilds);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    QString book() const { return dir.filePath(IOSContactsMemDb::addressBookFile); }
    QString images() const { return dir.filePath(IOSContactsMemDb::imagesFile); }
    QString cache() const { return dir.filePath(IOSContactsMemDb::cacheFile); }
    QStringList topEntries() const { return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

    // Writes a database at `path` from `script` and gives it the time `seconds`. A WAL
    // database is copied with its "-wal" while its connection is still open, as a copy
    // of a device's live files is; its rows are then only in the log.
    static void writeDb(const QString& path, const QString& script, long long seconds, bool wal = false)
    {
        QDir().mkpath(QFileInfo(path).path());
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + suffix);
        QTemporaryDir staging;
        const QString built = staging.filePath("db");
        Sqlite3DB db;
        db.openThrow(built, Sqlite3DB::ReadWriteCreate);
        QString error;
        const QString mode = wal ? QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;") : QString();
        ASSERT_EQ(db.exec(mode + script, error), 0) << error.toStdString();
        ASSERT_TRUE(QFile::copy(built, path));
        if (wal) {
            ASSERT_TRUE(QFile::copy(built + "-wal", path + "-wal"));
        }
        db.close();
        setTime(path, seconds);
        if (wal)
            setTime(path + "-wal", seconds);
    }

    long long cacheCount(const QString& sql) const
    {
        Sqlite3DB db;
        db.openThrow(cache(), Sqlite3DB::ReadOnly);
        Sqlite3Cursor cursor = db.queryThrow(Sqlite3Sql(sql));
        return cursor.moveNext() ? cursor.getInt64(0) : -1;
    }

    QString nameOf(const QString& number, const _CountryInfo& country = _CountryInfo())
    {
        IOSContactsMemDb db(QDir(dir.path()), country);
        return db.contactInfoByNumber(number).displayName();
    }

    QTemporaryDir dir;
    QtMessageHandler previous = nullptr;
};

TEST_F(IOSContactsMemDbTest, FolderWithoutAddressBookHasNoCache)
{
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    EXPECT_NO_THROW(db.openCheck());
    EXPECT_FALSE(db.isOpen());
    const _IOSContactPhoneInfo info = db.contactInfoByNumber("9198887386");
    EXPECT_TRUE(info.first.isEmpty() && info.middle.isEmpty() && info.last.isEmpty() && info.photo.isEmpty());
    EXPECT_TRUE(topEntries().isEmpty());
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(IOSContactsMemDbTest, MissingCacheIsBuiltWithSourceTimeAndOpenedReadOnly)
{
    writeDb(book(), kBookSchema + kAnn, T);
    IOSContactsMemDb db(QDir(dir.path()), usCountry());
    db.openCheck();
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(timeOf(cache()), T);
    EXPECT_EQ(topEntries(), QStringList({"ct-phone.db", "file-relay"}));  // no temporary file left
    EXPECT_THROW(db.executeThrow("insert into tel(person_id, number) values(5, '1')"), std::runtime_error);
    EXPECT_EQ(db.contactInfoByNumber("+19198887386").displayName(), "Ann Lee");

    // A source time of 0 still builds a cache that is missing.
    QFile::remove(cache());
    setTime(book(), 0);
    EXPECT_EQ(nameOf("+19198887386", usCountry()), "Ann Lee");
    EXPECT_EQ(timeOf(cache()), 0);
}

TEST_F(IOSContactsMemDbTest, RebuildsOnlyWhenCacheIsOlderThanSource)
{
    writeDb(book(), kBookSchema + kAnn, T);
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");

    const QString bea = kBookSchema + "insert into ABPerson(ROWID, First) values(1, 'Bea');"
                                      "insert into ABMultiValue(record_id, property, value) values(1, 3, '9198887386');";
    writeDb(book(), bea, T);  // same time: the cache is current
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    writeDb(book(), bea, T - 50);  // an older copy does not count either
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(rebuilds, 1);

    setTime(cache(), T - 51);  // one second older than the source
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    EXPECT_EQ(db.contactInfoByNumber("9198887386").displayName(), "Bea");
    EXPECT_EQ(timeOf(cache()), T - 50);
    EXPECT_EQ(rebuilds, 2);

    // An open cache is used unchanged until it is destroyed.
    writeDb(book(), kBookSchema + kAnn, T + 10);
    EXPECT_EQ(db.contactInfoByNumber("9198887386").displayName(), "Bea");
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(rebuilds, 3);
}

TEST_F(IOSContactsMemDbTest, WriteAheadLogTimeIsTheSourceTimeAndSourceIsLeftUntouched)
{
    writeDb(book(), kBookSchema + kAnn, T, true);
    writeDb(images(), kImagesSchema + "insert into ABThumbnailImage(record_id, data) values(1, x'0102');", T, true);
    setTime(book(), T + 100);  // the main file newer than its log
    const QByteArray bookBefore = digest(book()), walBefore = digest(book() + "-wal");

    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    const _IOSContactPhoneInfo ann = db.contactInfoByNumber("9198887386");
    EXPECT_EQ(ann.displayName(), "Ann Lee");  // rows read through the log
    EXPECT_EQ(ann.photo, QByteArray("\x01\x02"));
    EXPECT_EQ(timeOf(cache()), T);
    db.close();

    // Reading neither checkpoints nor removes the log, so the next open reuses the cache.
    EXPECT_EQ(digest(book()), bookBefore);
    EXPECT_EQ(digest(book() + "-wal"), walBefore);
    EXPECT_EQ(timeOf(book()), T + 100);
    EXPECT_EQ(timeOf(book() + "-wal"), T);
    EXPECT_TRUE(QFile::exists(images() + "-wal"));
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(rebuilds, 1);

    setTime(book() + "-wal", T + 5);
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(timeOf(cache()), T + 5);
}

TEST_F(IOSContactsMemDbTest, NumbersAreNormalisedOnceAndMatchedExactly)
{
    writeDb(book(), kBookSchema + kAnn +
                        "insert into ABPerson(ROWID, First, Middle, Last) values(2, 'Bo', ' M ', 'Ray');"
                        "insert into ABMultiValue(record_id, property, value) values"
                        " (1, 3, '919-888-7386'), (1, 4, 'ann@example.com'), (2, 3, '1-800-MY-APPLE'),"
                        " (2, 3, '+44 20 7946 0000'), (99, 3, '(212) 555-0100');",
            T);
    const _CountryInfo us = usCountry();
    EXPECT_EQ(nameOf("+19198887386", us), "Ann Lee");
    EXPECT_EQ(nameOf("1-800-my-apple", us), "Bo M Ray");
    EXPECT_EQ(nameOf("+442079460000", us), "Bo M Ray");
    EXPECT_EQ(nameOf("9198887386", us), "");   // not as stored
    EXPECT_EQ(nameOf("+19198887387", us), "");
    EXPECT_EQ(nameOf("ann@example.com", us), "");  // only phone numbers are cached
    EXPECT_EQ(nameOf("+12125550100", us), "");     // its person does not exist
    // Two spellings of one number give one row; the orphan number is kept.
    EXPECT_EQ(cacheCount("select count(*) from tel"), 4);
    EXPECT_EQ(cacheCount("select count(*) from tel where person_id=99 and number='+12125550100'"), 1);

    // Opened later with another country, the unchanged cache keeps the first country's numbers.
    EXPECT_EQ(nameOf("+19198887386"), "Ann Lee");
    EXPECT_EQ(nameOf("9198887386"), "");
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(IOSContactsMemDbTest, PhotosComeFromTheLastThumbnailOfEachPerson)
{
    const QString people = kBookSchema + kAnn +
                           "insert into ABPerson(ROWID, First) values(2, 'Bo');"
                           "insert into ABMultiValue(record_id, property, value) values(1, 3, '111'), (2, 3, '222');";
    writeDb(book(), people, T);  // no images file: names without photos
    IOSContactsMemDb withoutImages(QDir(dir.path()), _CountryInfo());
    EXPECT_EQ(withoutImages.contactInfoByNumber("111").displayName(), "Ann Lee");
    EXPECT_TRUE(withoutImages.contactInfoByNumber("111").photo.isEmpty());
    withoutImages.close();

    writeDb(images(), kImagesSchema + "insert into ABThumbnailImage(record_id, data) values"
                                      " (1, x'aa'), (1, x'bbcc'), (77, x'dd');", T);
    writeDb(book(), people, T + 1);
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    EXPECT_EQ(db.contactInfoByNumber("111").photo, QByteArray("\xbb\xcc"));
    EXPECT_TRUE(db.contactInfoByNumber("222").photo.isEmpty());
    EXPECT_EQ(db.contactInfoByNumber("222").displayName(), "Bo");
    EXPECT_EQ(cacheCount("select count(*) from person"), 2);
}

TEST_F(IOSContactsMemDbTest, FailedRebuildLeavesNothingThatLooksCurrent)
{
    const QStringList broken = {
        kBookSchema.section(';', 0, 0) + ";insert into ABPerson(First) values('Ann');",  // no ABMultiValue
        // A view could compute rows without end; this one stops, but is refused all the same.
        "CREATE VIEW ABPerson AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n LIMIT 3)"
        " SELECT x AS rowid, 'a' AS first, 'b' AS last, '' AS middle FROM n;"
        "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, value TEXT);",
    };
    for (const QString& script : broken) {
        writeDb(book(), script, T);
        IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
        EXPECT_THROW(db.openCheck(), std::runtime_error);
        EXPECT_FALSE(db.isOpen());
        EXPECT_THROW(db.contactInfoByNumber("1"), std::runtime_error);  // tried again, not trusted
        EXPECT_EQ(topEntries(), QStringList({"file-relay"}));
    }

    // A good cache, then an address book that breaks part-way through its pages.
    QString many = kBookSchema;
    for (int i = 1; i <= 400; ++i)
        many += QStringLiteral("insert into ABPerson(First, Last) values('First %1', hex(randomblob(40)));").arg(i);
    writeDb(book(), kBookSchema + kAnn, T);
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    writeDb(book(), many, T + 10);
    QFile file(book());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_GT(file.size(), 4096 * 4);
    file.seek(4096 * 3);
    file.write(QByteArray(4096, '\xff'));
    file.close();
    setTime(book(), T + 10);
    const QByteArray cacheBefore = digest(cache());
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    EXPECT_THROW(db.openCheck(), std::runtime_error);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(digest(cache()), cacheBefore);  // the previous cache, still older than the source
    EXPECT_EQ(timeOf(cache()), T);
    EXPECT_EQ(topEntries(), QStringList({"ct-phone.db", "file-relay"}));

    // A broken images file fails the rebuild as well; once mended, the cache is rebuilt.
    writeDb(book(), kBookSchema + kAnn, T + 20);
    QDir().mkpath(QFileInfo(images()).path());
    QFile garbage(images());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    EXPECT_THROW(nameOf("9198887386"), std::runtime_error);
    EXPECT_EQ(timeOf(cache()), T);
    QFile::remove(images());
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(timeOf(cache()), T + 20);
}

TEST_F(IOSContactsMemDbTest, OversizedValuesAreLeftOut)
{
    const QString script =
        kBookSchema +
        QStringLiteral("insert into ABPerson(ROWID, First, Last) values(1, replace(hex(zeroblob(%1)), '00', 'a'),"
                       " replace(hex(zeroblob(%2)), '00', 'b'));"
                       "insert into ABMultiValue(record_id, property, value) values(1, 3, '555'),"
                       " (1, 3, replace(hex(zeroblob(%3)), '00', '7')), (1, 3, replace(hex(zeroblob(%4)), '00', '8'));")
            .arg(IOSContactsMemDb::maxNameChars + 1)
            .arg(IOSContactsMemDb::maxNameChars)
            .arg(IOSContactsMemDb::maxNumberChars + 1)
            .arg(IOSContactsMemDb::maxNumberChars);
    writeDb(book(), script, T);
    writeDb(images(), kImagesSchema + QStringLiteral("insert into ABThumbnailImage(record_id, data) values"
                                                     " (1, x'0a0b'), (1, zeroblob(%1));")
                                          .arg(IOSContactsMemDb::maxPhotoBytes + 1),
            T);
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    const _IOSContactPhoneInfo info = db.contactInfoByNumber("555");
    EXPECT_TRUE(info.first.isEmpty());
    EXPECT_EQ(info.last, QString(IOSContactsMemDb::maxNameChars, 'b'));
    EXPECT_EQ(info.photo, QByteArray("\x0a\x0b"));
    EXPECT_EQ(db.contactInfoByNumber(QString(IOSContactsMemDb::maxNumberChars, '8')).last, info.last);
    EXPECT_EQ(cacheCount("select count(*) from tel"), 2);
}

TEST(IOSContactPhoneInfoTest, DisplayNameJoinsTrimmedPartsInOrder)
{
    const auto name = [](const char* first, const char* middle, const char* last) {
        return _IOSContactPhoneInfo{first, middle, last, QByteArray()}.displayName();
    };
    EXPECT_EQ(name("F", "", "L"), "F L");
    EXPECT_EQ(name("", "", "L"), "L");
    EXPECT_EQ(name("F", "M", "L"), "F M L");
    EXPECT_EQ(name("F", "   ", " \t"), "F");
    EXPECT_EQ(name("F ", "", "L"), "F  L");
    EXPECT_EQ(name(" F", " M ", "L "), "F M L");
    EXPECT_EQ(name("", "", ""), "");
}

// The address book of a real iOS 15 phone, with its rows still in the write-ahead logs.
TEST_F(IOSContactsMemDbTest, RealIos15AddressBook)
{
    const QString source = testenv::realData("addressbook-hickman-ios15");
    const QString target = QFileInfo(book()).path();
    for (const QString& name : QDir(source).entryList({"*.sqlitedb*"}, QDir::Files))
        testenv::copyInto(QDir(source).filePath(name), target);
    ASSERT_TRUE(QFile::exists(book() + "-wal"));
    const QByteArray bookBefore = digest(book()), walBefore = digest(book() + "-wal");

    IOSContactsMemDb db(QDir(dir.path()), usCountry());
    EXPECT_EQ(db.contactInfoByNumber("+19195790479").displayName(), "Josh Hickman");
    EXPECT_EQ(db.contactInfoByNumber("+19193912507").displayName(), "Josh Hickman");  // custom label
    EXPECT_EQ(db.contactInfoByNumber("+19198027080").displayName(), "Thom De'Fer");
    EXPECT_EQ(db.contactInfoByNumber("+19192084530").displayName(), "Liz");
    EXPECT_EQ(db.contactInfoByNumber("+19198887386").displayName(), "This Is DFIR Two");  // two cards share it
    EXPECT_EQ(db.contactInfoByNumber("1-800-my-apple").displayName(), "");  // organisation only
    EXPECT_EQ(db.contactInfoByNumber("9195790479").displayName(), "");
    EXPECT_EQ(db.contactInfoByNumber("thisisdfirtwo@gmail.com").displayName(), "");
    db.close();

    EXPECT_EQ(cacheCount("select count(*) from person"), 9);
    EXPECT_EQ(cacheCount("select count(*) from tel"), 7);
    EXPECT_EQ(cacheCount("select count(*) from tel where person_id=2 and number='1-800-my-apple'"), 1);
    EXPECT_EQ(cacheCount("select count(*) from person where photo is not null and length(photo) > 0"), 2);
    // The larger of each person's two thumbnails is read last: a PNG for 3, a JPEG for 4.
    EXPECT_EQ(cacheCount("select length(photo) from person where rowid=3 and hex(substr(photo,1,4))='89504E47'"),
              208637);
    EXPECT_EQ(cacheCount("select length(photo) from person where rowid=4 and hex(substr(photo,1,2))='FFD8'"), 130830);

    EXPECT_EQ(digest(book()), bookBefore);
    EXPECT_EQ(digest(book() + "-wal"), walBefore);
    EXPECT_EQ(nameOf("+19195790479"), "Josh Hickman");
    EXPECT_EQ(rebuilds, 1);
}

}  // namespace
