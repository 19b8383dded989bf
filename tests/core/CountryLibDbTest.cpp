#include "core/CountryLibDb.h"
#include "core/DataFolder.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string>

// The resource registration of the country table, named after its .qrc file. Declared
// at global scope, where the resource compiler defines them.
int qInitResources_countries();
int qCleanupResources_countries();

namespace {

QString dataCopyPath()
{
    return g_dataSaveDir().absoluteFilePath("countries.db");
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

std::string openError(CountryLibDb& db)
{
    try {
        db.infoByCode("GB", nullptr);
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
    }
    void TearDown() override { detail::resetDataSaveDirForTest(); }
};

TEST_F(CountryLibDbTest, OpensOnFirstLookupByCopyingTheResource)
{
    CountryLibDb db{QString()};
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(QFile::exists(dataCopyPath()));

    bool found = false;
    const _CountryInfo gb = db.infoByCode("gb", &found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(gb.sn, "GB");
    EXPECT_EQ(gb.pnum, "44");
    EXPECT_EQ(fileHash(dataCopyPath()), fileHash(":res/countries.db"));
    // The copy belongs to the user: it can be written and removed.
    EXPECT_TRUE(QFileInfo(dataCopyPath()).permissions() & QFile::WriteOwner);
}

TEST_F(CountryLibDbTest, ExistingCopyIsUsedUnchanged)
{
    {
        Sqlite3DB own;
        own.openThrow(dataCopyPath(), Sqlite3DB::ReadWriteCreate);
        own.executeThrow("create table countries (sn CHAR(2) PRIMARY KEY, ln TEXT, pnum TEXT, mmc TEXT, "
                         "numc TEXT, u2 TEXT, r1 TEXT, r2 TEXT, r3 TEXT, r4 TEXT, mnc_rx TEXT, n TEXT)");
        own.executeThrow("create table mmc_sn (mmc CHAR(3) PRIMARY KEY, sn CHAR(2))");
        own.executeThrow("insert into countries values ('GB','Old Kingdom','99','999','6','','1\\d{5}',"
                         "'','','','00','Old')");
        own.executeThrow("insert into mmc_sn values ('999','GB')");
    }
    const QByteArray before = fileHash(dataCopyPath());

    CountryLibDb db("999");
    EXPECT_EQ(db.defCountryInfo().ln, "Old Kingdom");
    bool found = false;
    const _CountryInfo gb = db.infoByCode("GB", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(gb.pnum, "99");
    EXPECT_EQ(gb.regex, "^1\\d{5}$");
    EXPECT_EQ(gb.formatNumber("123456"), "+99123456");
    db.infoByCode("US", &found);
    EXPECT_FALSE(found);  // the shipped table is not merged in
    db.close();
    EXPECT_EQ(fileHash(dataCopyPath()), before);
}

TEST_F(CountryLibDbTest, LookupsByCodeAndMobileCountryCode)
{
    CountryLibDb db{QString()};
    bool found = false;

    const _CountryInfo de = db.infoByCode("De", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(de.sn, "DE");
    EXPECT_EQ(de.n, "Germany");
    EXPECT_EQ(de.ln, "Deutschland");
    EXPECT_TRUE(de.regex.startsWith('^') && de.regex.endsWith('$'));

    EXPECT_EQ(db.infoByMMC("234", &found).sn, "GB");
    EXPECT_TRUE(found);
    for (int mcc = 310; mcc <= 316; ++mcc)
        EXPECT_EQ(db.infoByMMC(QString::number(mcc), nullptr).sn, "US") << mcc;
    EXPECT_EQ(db.infoByMMC("405", nullptr).sn, "IN");

    // Unknown codes give the (empty) default country and clear the flag.
    const _CountryInfo none = db.infoByCode("ZZ", &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(none.sn.isEmpty() && none.pnum.isEmpty() && none.regex.isEmpty());
    found = true;
    EXPECT_TRUE(db.infoByCode("", &found).sn.isEmpty());
    EXPECT_FALSE(found);
    found = true;
    EXPECT_TRUE(db.infoByMMC("001", &found).sn.isEmpty());
    EXPECT_FALSE(found);
    // The mobile country code is used as given; a code is only upper-cased.
    EXPECT_TRUE(db.infoByMMC(" 234", nullptr).sn.isEmpty());
    EXPECT_TRUE(db.infoByCode("g b", nullptr).sn.isEmpty());
    // Text that looks like SQL is only a value.
    EXPECT_TRUE(db.infoByCode("GB' or '1'='1", nullptr).sn.isEmpty());

    EXPECT_TRUE(db.defCountryInfo().sn.isEmpty());
}

TEST_F(CountryLibDbTest, DefaultCountryComesFromTheMobileCountryCode)
{
    CountryLibDb db("262");
    EXPECT_FALSE(db.isOpen());
    const _CountryInfo& def = db.defCountryInfo();
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(def.sn, "DE");
    bool found = true;
    const _CountryInfo fallback = db.infoByCode("ZZ", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(fallback.sn, "DE");
    EXPECT_EQ(fallback.formatNumber("0170 1234567"), "+491701234567");

    CountryLibDb unknown("000");
    EXPECT_TRUE(unknown.defCountryInfo().sn.isEmpty());
}

TEST_F(CountryLibDbTest, MissingResourceIsReportedAndNothingIsCreated)
{
    ASSERT_TRUE(QFile::exists(":res/countries.db"));
    qCleanupResources_countries();
    CountryLibDb db{QString()};
    const std::string error = openError(db);
    const bool existedWithoutResource = QFile::exists(":res/countries.db");
    qInitResources_countries();

    EXPECT_FALSE(existedWithoutResource);
    EXPECT_EQ(error, "can not find :res/countries.db.");
    EXPECT_FALSE(QFile::exists(dataCopyPath()));
    EXPECT_FALSE(db.isOpen());
    // Once the resource is back, the same object opens.
    EXPECT_EQ(db.infoByCode("GB", nullptr).sn, "GB");
}

TEST_F(CountryLibDbTest, FailedCopyNamesThePath)
{
    // A plain file where the data folder should be: nothing can be created inside it.
    const QString folder = g_dataSaveDir().absolutePath();
    QDir(folder).removeRecursively();
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    detail::resetDataSaveDirForTest();
    CountryLibDb db{QString()};
    const std::string error = openError(db);
    QFile::remove(folder);

    const std::string prefix = ("can not create " + folder + "/countries.db. ").toStdString();
    EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(error.size(), prefix.size()) << "the reason is missing";
    EXPECT_FALSE(db.isOpen());
}

TEST_F(CountryLibDbTest, DamagedCopyFailsEveryLookupWithoutCrashing)
{
    {
        QFile damaged(dataCopyPath());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, 'x'));
    }
    CountryLibDb db{QString()};
    EXPECT_THROW(db.infoByCode("GB", nullptr), std::exception);
    EXPECT_THROW(db.infoByMMC("234", nullptr), std::exception);
    EXPECT_EQ(QFile(dataCopyPath()).size(), 4096);  // never replaced by the resource
}

}  // namespace
