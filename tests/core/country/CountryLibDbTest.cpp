#include "core/country/CountryInfo.h"
#include "core/country/CountryLibDb.h"
#include "core/files/DataFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

// The resource registration of the country table, named after its .qrc file.
int qInitResources_countries();
int qCleanupResources_countries();

namespace {

_CountryInfo country(const QString& pnum, const QString& numc, const QString& r1)
{
    _CountryInfo info;
    info.pnum = pnum;
    info.numc = numc;
    info.regex = "^" + r1 + "$";
    return info;
}

TEST(CountryInfo, FormatsNumbers)
{
    CountryLibDb db{QString()};
    // A German entry of older numbering data: the middle one of several top-level branches
    // matches inside the number, so the trunk 0 stays.
    const _CountryInfo oldGermany = country("49", "7,8,9,10,11,12", R"(1(?:5\d{9}|7\d{8,9})|[246]\d{5,13}|3\d{4,13})");
    const char* const examples[][3] = {
        // a code of the shipped table, "DE-old" or "" for the empty country; number; result
        {"US", "1-212-555-0123", "+12125550123"}, {"GB", "07400 123456", "+447400123456"},
        {"GB", "447400123456", "+447400123456"},  {"GB", "02079460000", "02079460000"},
        {"DE", "030 1234567", "0301234567"},      {"DE-old", "030 1234567", "+490301234567"},
        // Letters or an at sign: lower-cased only; other letters and full-width digits
        // are stripped like punctuation.
        {"US", "John.Appleseed@iCloud.COM", "john.appleseed@icloud.com"},
        {"US", "αβ 212 555 0123", "+12125550123"}, {"US", "２１２5550123", "5550123"},
        // The empty country only strips; punctuation alone never becomes a lone "+".
        {"", "(212) 555-0123", "2125550123"},     {"", " ()-", ""}, {"GB", "-", ""},
    };
    for (const auto& e : examples) {
        const QString code = QString::fromLatin1(e[0]);
        const _CountryInfo info = code.isEmpty() ? _CountryInfo() : code == "DE-old" ? oldGermany : db.infoByCode(code, nullptr);
        EXPECT_EQ(info.formatNumber(QString::fromUtf8(e[1])).toStdString(), e[2]) << e[0] << " " << e[1];
    }
    // The steps in order: the whole number, without its 0, after the calling code; a
    // pattern that never matches (empty, or not compiling) leaves only the last step.
    EXPECT_EQ(country("9", "4,5", R"(\d+)").formatNumber("01234"), "+901234");
    EXPECT_EQ(country("9", "4", R"([1-9]\d{3})").formatNumber("01234"), "+91234");
    // Only the listed lengths; a part that is no number counts as 0.
    const _CountryInfo lengths = country("9", "10,,x,7", R"(\d+)");
    EXPECT_EQ(lengths.formatNumber("1234567") + lengths.formatNumber("12345678"), "+9123456712345678");
    EXPECT_TRUE(lengths._isLengthValid(0) && !lengths._isLengthValid(1));
    for (const char* pattern : {"", "(12"}) {
        _CountryInfo info = country("99", "3,5", "");
        info.regex = pattern;
        EXPECT_EQ(info.formatNumber("99123") + info.formatNumber("98123") + info.formatNumber("12+3"), "+991239812312+3");
    }
}

TEST(CountryInfo, CopiesFollowTheirOwnPattern)
{
    _CountryInfo a = country("1", "2", R"(1\d)");
    EXPECT_TRUE(a._isMatch("12"));
    _CountryInfo b = a;  // shares the compiled pattern until a field changes
    b.regex = "^2\\d$";
    EXPECT_TRUE(b._isMatch("22") && !b._isMatch("12") && a._isMatch("12"));
    a = b;
    a.regex.clear();
    EXPECT_TRUE(!a._isMatch("22") && b._isMatch("22"));
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string openError(CountryLibDb& db)
{
    try {
        db.openCheck();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Every test starts without a copy of the table in a fresh data folder.
class CountryLibDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        detail::resetDataSaveDirForTest();
        QDir(g_dataSaveDir()).removeRecursively();
        detail::resetDataSaveDirForTest();
        copy = g_dataSaveDir().absoluteFilePath("countries.db");
    }
    void TearDown() override { detail::resetDataSaveDirForTest(); }
    QString copy;
};

TEST_F(CountryLibDbTest, FirstLookupCopiesTheResourceAsTheUsersFile)
{
    CountryLibDb db("262");
    EXPECT_FALSE(QFile::exists(copy));
    bool found = false;
    EXPECT_EQ(db.infoByCode("gb", &found).pnum, "44");
    EXPECT_TRUE(found);
    EXPECT_EQ(contents(copy), contents(":res/countries.db"));
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFile::WriteOwner);
    EXPECT_EQ(db.infoByMMC("316", nullptr).sn, "US");
    // Unknown codes give the default country (from the mobile country code 262) and clear
    // the flag; codes are only upper-cased, and text that looks like SQL is only a value.
    for (const char* code : {"ZZ", "", "g b", "GB' or '1'='1"}) {
        found = true;
        EXPECT_EQ(db.infoByCode(code, &found).formatNumber("0170 1234567"), "+491701234567") << code;
        EXPECT_FALSE(found) << code;
    }
    EXPECT_EQ(db.infoByMMC(" 234", nullptr).sn, "DE");
    EXPECT_TRUE(CountryLibDb("000").defCountryInfo().sn.isEmpty());
}

TEST_F(CountryLibDbTest, ExistingCopyIsUsedUnchangedAndADamagedOneFailsEveryLookup)
{
    ASSERT_TRUE(QFile::copy(":res/countries.db", copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    {
        Sqlite3DB own;
        own.openThrow(copy, Sqlite3DB::ReadWrite);
        own.executeThrow("update countries set pnum='99' where sn='GB'");
    }
    const QByteArray before = contents(copy);
    CountryLibDb db{QString()};
    EXPECT_EQ(db.infoByCode("GB", nullptr).pnum, "99");
    db.close();
    EXPECT_EQ(contents(copy), before);

    QFile damaged(copy);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(QByteArray(4096, 'x')) == 4096);
    damaged.close();
    CountryLibDb broken{QString()};
    EXPECT_THROW(broken.infoByCode("GB", nullptr), std::exception);
    EXPECT_THROW(broken.infoByMMC("234", nullptr), std::exception);
    EXPECT_EQ(QFile(copy).size(), 4096);  // never replaced by the resource
}

TEST_F(CountryLibDbTest, MissingResourceOrUnwritableFolderIsReported)
{
    qCleanupResources_countries();
    CountryLibDb db{QString()};
    const std::string error = openError(db);
    qInitResources_countries();
    EXPECT_EQ(error, "can not find :res/countries.db.");
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(db.infoByCode("GB", nullptr).sn, "GB");  // the same object opens once it is back

    // A plain file where the data folder should be: nothing can be created inside it.
    const QString folder = g_dataSaveDir().absolutePath();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    detail::resetDataSaveDirForTest();
    CountryLibDb blocked{QString()};
    const std::string copyError = openError(blocked);
    QFile::remove(folder);
    const std::string prefix = ("can not create " + copy + ". ").toStdString();
    EXPECT_EQ(copyError.compare(0, prefix.size(), prefix), 0) << copyError;
    EXPECT_GT(copyError.size(), prefix.size()) << "the reason is missing";
}

TEST_F(CountryLibDbTest, EveryShippedRowIsUsable)
{
    // Calling code, lengths and mobile country codes as the formatter and the lookups read
    // them, and a number pattern that this regular-expression engine compiles (the table
    // is generated with another one).
    CountryLibDb db{QString()};
    db.openCheck();
    const QRegularExpression fields("^[A-Z]{2} [1-9][0-9]{0,2} [1-9][0-9]?(,[1-9][0-9]?)* ([2-7][0-9]{2}(,|$))*$");
    Sqlite3Cursor rows = db.queryThrow("select sn || ' ' || pnum || ' ' || numc || ' ' || mmc, r1 from countries");
    int count = 0;
    for (; rows.moveNext(); ++count) {
        EXPECT_TRUE(fields.match(rows.getText(0)).hasMatch()) << rows.getText(0).toStdString();
        EXPECT_TRUE(!rows.getText(1).isEmpty() && QRegularExpression("^" + rows.getText(1) + "$").isValid())
            << rows.getText(0).toStdString() << " " << rows.getText(1).toStdString();
    }
    EXPECT_GT(count, 200);
    // Every code of the code table is listed by the country it names.
    EXPECT_EQ(db.queryThrow("select * from mmc_sn m left join countries c on c.sn=m.sn "
                            "where c.sn is null or ',' || c.mmc || ',' not like '%,' || m.mmc || ',%'").count(), 0);
}

}  // namespace
