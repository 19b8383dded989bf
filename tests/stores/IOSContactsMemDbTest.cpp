#include "stores/IOSContactsMemDb.h"

#include "core/country/CountryLibDb.h"

#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

using testfixture::SmsDbFixture;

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
const QString kAnn = kBookSchema + QStringLiteral(
    "insert into ABPerson(ROWID, First, Last) values(1, 'Ann', 'Lee');"
    "insert into ABMultiValue(record_id, property, value) values(1, 3, '(919) 888-7386'), (1, 3, '919-888-7386');");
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

int rebuilds = 0;
void countRebuilds(QtMsgType, const QMessageLogContext&, const QString& message)
{
    rebuilds += message == QLatin1String("rebuild IOSContactsMemDb.") ? 1 : 0;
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
            setTime(path + "-wal", seconds);
        }
        db.close();
        setTime(path, seconds);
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
        return IOSContactsMemDb(QDir(dir.path()), country).contactInfoByNumber(number).displayName();
    }

    QTemporaryDir dir;
    QtMessageHandler previous = nullptr;
    const _CountryInfo us = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);
};

TEST_F(IOSContactsMemDbTest, CacheIsBuiltWithTheSourceTimeAndRebuiltOnlyWhenOlder)
{
    // No address book: no cache, empty answers.
    EXPECT_TRUE(nameOf("9198887386").isEmpty() && topEntries().isEmpty());

    writeDb(book(), kAnn, T);
    IOSContactsMemDb db(QDir(dir.path()), us);
    const _IOSContactPhoneInfo ann = db.contactInfoByNumber("+19198887386");
    EXPECT_TRUE(ann.displayName() == "Ann Lee" && ann.photo.isEmpty());  // no images file
    EXPECT_EQ(cacheCount("select count(*) from tel"), 1);  // two spellings of one number
    EXPECT_EQ(timeOf(cache()), T);
    EXPECT_EQ(topEntries(), QStringList({"ct-phone.db", "file-relay"}));  // no temporary file left
    EXPECT_THROW(db.executeThrow("insert into tel(person_id, number) values(5, '1')"), std::runtime_error);

    const QString bea = kBookSchema + "insert into ABPerson(ROWID, First) values(1, 'Bea');"
                                      "insert into ABMultiValue(record_id, property, value) values(1, 3, '9198887386');";
    for (long long older : {0, 50}) {  // the same time or an older copy: the cache is current
        writeDb(book(), bea, T - older);
        EXPECT_EQ(nameOf("+19198887386", us), "Ann Lee");
    }
    EXPECT_EQ(rebuilds, 1);
    // An open cache is used unchanged until it is destroyed.
    setTime(cache(), T - 51);  // one second older than the source
    EXPECT_EQ(nameOf("9198887386") + db.contactInfoByNumber("+19198887386").displayName(), "BeaAnn Lee");
    EXPECT_EQ(timeOf(cache()), T - 50);
    // A source time of 0 still builds a cache that is missing.
    QFile::remove(cache());
    setTime(book(), 0);
    EXPECT_EQ(nameOf("9198887386"), "Bea");
    EXPECT_EQ(QList<long long>({timeOf(cache()), rebuilds}), QList<long long>({0, 3}));
}

TEST_F(IOSContactsMemDbTest, WriteAheadLogTimeIsTheSourceTime)
{
    writeDb(book(), kAnn, T, true);
    writeDb(images(), kImagesSchema + "insert into ABThumbnailImage(record_id, data) values(1, x'0102');", T, true);
    setTime(book(), T + 100);  // the main file newer than its log
    const _IOSContactPhoneInfo ann = IOSContactsMemDb(QDir(dir.path()), _CountryInfo()).contactInfoByNumber("9198887386");
    EXPECT_TRUE(ann.displayName() == "Ann Lee" && ann.photo == "\x01\x02");  // rows read through the log
    // Reading neither checkpoints nor removes the log, so the next open reuses the cache.
    EXPECT_TRUE(QFile::exists(book() + "-wal") && QFile::exists(images() + "-wal"));
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(QList<long long>({timeOf(cache()), timeOf(book()), rebuilds}), QList<long long>({T, T + 100, 1}));

    setTime(book() + "-wal", T + 5);
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(QList<long long>({timeOf(cache()), rebuilds}), QList<long long>({T + 5, 2}));
}

// A rebuild writes a temporary file and renames it over the cache only when whole, so a
// failure leaves nothing that looks current and the next opening tries again.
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
        EXPECT_THROW(db.contactInfoByNumber("1"), std::runtime_error);  // tried again, not trusted
        EXPECT_EQ(topEntries(), QStringList({"file-relay"}));
    }

    // A good cache, then an address book that breaks part-way through its pages.
    writeDb(book(), kAnn, T);
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    QString many = kBookSchema;
    for (int i = 1; i <= 400; ++i)
        many += QStringLiteral("insert into ABPerson(First, Last) values('First %1', hex(randomblob(40)));").arg(i);
    writeDb(book(), many, T + 10);
    {
        QFile file(book());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.size() > 4096 * 4 && file.seek(4096 * 3));
        file.write(QByteArray(4096, '\xff'));
    }
    setTime(book(), T + 10);
    const QByteArray cacheBefore = SmsDbFixture::fileHash(cache());
    EXPECT_THROW(nameOf("9198887386"), std::runtime_error);
    EXPECT_TRUE(SmsDbFixture::fileHash(cache()) == cacheBefore && timeOf(cache()) == T);  // still older than the source
    EXPECT_EQ(topEntries(), QStringList({"ct-phone.db", "file-relay"}));

    // A broken images file fails the rebuild as well; once mended, the cache is rebuilt.
    writeDb(book(), kAnn, T + 20);
    {
        QFile garbage(images());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(8192, 'x')) == 8192);
    }
    EXPECT_THROW(nameOf("9198887386"), std::runtime_error);
    EXPECT_EQ(timeOf(cache()), T);
    QFile::remove(images());
    EXPECT_EQ(nameOf("9198887386"), "Ann Lee");
    EXPECT_EQ(timeOf(cache()), T + 20);
}

TEST_F(IOSContactsMemDbTest, OversizedValuesAreLeftOut)
{
    writeDb(book(),
            kBookSchema + QStringLiteral("insert into ABPerson(ROWID, First, Last) values(1, "
                                         "replace(hex(zeroblob(%1)), '00', 'a'), replace(hex(zeroblob(%2)), '00', 'b'));"
                                         "insert into ABMultiValue(record_id, property, value) values(1, 3, '555'),"
                                         " (1, 3, replace(hex(zeroblob(%3)), '00', '7')),"
                                         " (1, 3, replace(hex(zeroblob(%4)), '00', '8'));")
                              .arg(IOSContactsMemDb::maxNameChars + 1)
                              .arg(IOSContactsMemDb::maxNameChars)
                              .arg(IOSContactsMemDb::maxNumberChars + 1)
                              .arg(IOSContactsMemDb::maxNumberChars),
            T);
    writeDb(images(), kImagesSchema + QStringLiteral("insert into ABThumbnailImage(record_id, data) values"
                                                     " (1, x'0a0b'), (1, zeroblob(%1));")
                                          .arg(IOSContactsMemDb::maxPhotoBytes + 1),
            T);
    IOSContactsMemDb db(QDir(dir.path()), _CountryInfo());
    const _IOSContactPhoneInfo info = db.contactInfoByNumber("555");
    EXPECT_TRUE(info.first.isEmpty() && info.last == QString(IOSContactsMemDb::maxNameChars, 'b'));
    EXPECT_EQ(info.photo, QByteArray("\x0a\x0b"));
    EXPECT_EQ(db.contactInfoByNumber(QString(IOSContactsMemDb::maxNumberChars, '8')).last, info.last);
    EXPECT_EQ(cacheCount("select count(*) from tel"), 2);
}

TEST(IOSContactPhoneInfoTest, DisplayNameJoinsTrimmedPartsInOrder)
{
    for (const auto& [first, middle, last, name] : {std::make_tuple("F", "M", "L", "F M L"), std::make_tuple("", "", "L", "L"),
                                                   std::make_tuple("F", "   ", " \t", "F"), std::make_tuple("F ", "", "L", "F  L"),
                                                   std::make_tuple(" F", " M ", "L ", "F M L")})
        EXPECT_EQ((_IOSContactPhoneInfo{first, middle, last, QByteArray()}.displayName()), name) << name;
}

// The address book of a real iOS 15 phone, with its rows still in the write-ahead logs.
TEST_F(IOSContactsMemDbTest, RealIos15AddressBook)
{
    const QString source = testenv::realData("addressbook-hickman-ios15");
    for (const QString& name : QDir(source).entryList({"*.sqlitedb*"}, QDir::Files))
        testenv::copyInto(QDir(source).filePath(name), QFileInfo(book()).path());
    ASSERT_TRUE(QFile::exists(book() + "-wal"));
    const QByteArray bookBefore = SmsDbFixture::fileHash(book()), walBefore = SmsDbFixture::fileHash(book() + "-wal");

    for (const auto& [number, name] : {std::make_pair("+19195790479", "Josh Hickman"),
                                       std::make_pair("+19193912507", "Josh Hickman"),  // custom label
                                       std::make_pair("+19198027080", "Thom De'Fer"), std::make_pair("+19192084530", "Liz"),
                                       std::make_pair("+19198887386", "This Is DFIR Two"),  // two cards share it
                                       std::make_pair("1-800-my-apple", ""),  // organisation only
                                       std::make_pair("9195790479", ""), std::make_pair("thisisdfirtwo@gmail.com", "")})
        EXPECT_EQ(nameOf(number, us), name) << number;
    EXPECT_EQ(cacheCount("select count(*) from person"), 9);
    EXPECT_EQ(cacheCount("select count(*) from tel"), 7);
    EXPECT_EQ(cacheCount("select count(*) from person where length(photo) > 0"), 2);
    // The larger of each person's two thumbnails is read last: a PNG for 3, a JPEG for 4.
    EXPECT_EQ(cacheCount("select length(photo) from person where rowid=3 and hex(substr(photo,1,4))='89504E47'"),
              208637);
    EXPECT_EQ(cacheCount("select length(photo) from person where rowid=4 and hex(substr(photo,1,2))='FFD8'"), 130830);
    EXPECT_TRUE(SmsDbFixture::fileHash(book()) == bookBefore && SmsDbFixture::fileHash(book() + "-wal") == walBefore);
    EXPECT_EQ(rebuilds, 1);
}

}  // namespace
