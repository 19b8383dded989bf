// Checks of the shipped country table (the resource ":res/countries.db" built from
// resources/countries.sql): its layout, the sanity of every row and the rows that
// callers rely on. Where the public numbering data that the table is generated from
// says something else than older tables did, the comments say so (see also
// tools/countries/README.md).
#include "core/CountryLibDb.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <memory>

namespace {

class CountryTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db = std::make_unique<CountryLibDb>(QString());
        db->openCheck();
    }
    static void TearDownTestSuite() { db.reset(); }

    static QStringList column(const QString& sql)
    {
        QStringList values;
        Sqlite3Cursor cursor = db->queryThrow(sql);
        while (cursor.moveNext())
            values << cursor.getText(0);
        return values;
    }
    static QString value(const QString& sql)
    {
        const QStringList values = column(sql);
        return values.isEmpty() ? QString() : values.first();
    }
    static QHash<QString, QString> row(const QString& sn)
    {
        Sqlite3Sql sql("select * from countries where sn=?");
        sql.addTextParam(sn);
        Sqlite3Cursor cursor = db->queryThrow(sql);
        QHash<QString, QString> result;
        if (cursor.moveNext()) {
            for (int i = 0; i < cursor.columnCount(); ++i)
                result.insert(cursor.columnName(i), cursor.getText(i));
        }
        return result;
    }

    static std::unique_ptr<CountryLibDb> db;
};

std::unique_ptr<CountryLibDb> CountryTableTest::db;

// The "|" that stand outside every group and character class.
int topLevelBranches(const QString& pattern)
{
    int branches = 1;
    int depth = 0;
    bool inClass = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == '\\') {
            ++i;
        } else if (inClass) {
            inClass = c != ']';
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '|' && depth == 0) {
            ++branches;
        }
    }
    return branches;
}

bool isCommaList(const QString& text, const QRegularExpression& item)
{
    if (text.isEmpty())
        return true;
    for (const QString& part : text.split(',')) {
        if (!item.match(part).hasMatch())
            return false;
    }
    return true;
}

TEST_F(CountryTableTest, LayoutOfBothTables)
{
    QStringList countries;
    QStringList types;
    Sqlite3Cursor info = db->queryThrow("pragma table_info(countries)");
    while (info.moveNext()) {
        countries << info.getText("name");
        types << info.getText("type");
    }
    EXPECT_EQ(countries.join(' '), "sn ln pnum mmc numc u2 r1 r2 r3 r4 mnc_rx n");
    EXPECT_EQ(types.join(' '), "CHAR(2) TEXT TEXT TEXT TEXT TEXT TEXT TEXT TEXT TEXT TEXT TEXT");
    EXPECT_EQ(value("select name from pragma_table_info('countries') where pk=1"), "sn");
    EXPECT_EQ(value("select name from pragma_table_info('mmc_sn') where pk=1"), "mmc");
    EXPECT_EQ(column("select name || ' ' || type from pragma_table_info('mmc_sn')").join(','),
              "mmc CHAR(3),sn CHAR(2)");
    EXPECT_EQ(value("select tbl_name || '.' || (select name from pragma_index_info('index_countries_pnum')) "
                    "from sqlite_master where name='index_countries_pnum'"),
              "countries.pnum");
    EXPECT_EQ(value("select tbl_name || '.' || (select name from pragma_index_info('index_mmc_sn')) "
                    "from sqlite_master where name='index_mmc_sn'"),
              "mmc_sn.sn");
    // Every value is stored as text.
    for (const QString& name : countries)
        EXPECT_EQ(value(QString("select count(*) from countries where typeof(%1)<>'text'").arg(name)), "0") << name.toStdString();
    EXPECT_EQ(value("select count(*) from mmc_sn where typeof(mmc)<>'text' or typeof(sn)<>'text'"), "0");
}

TEST_F(CountryTableTest, HoldsExactlyTheListedCountries)
{
    const QString expected =
        "AC AD AE AF AG AI AL AM AO AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ "
        "BR BS BT BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO "
        "DZ EC EE EG ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GT GU GW "
        "GY HK HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY "
        "KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU "
        "MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PR PS PT PW "
        "PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD "
        "TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA "
        "ZM ZW";
    const QStringList codes = column("select sn from countries order by sn");
    EXPECT_EQ(codes.size(), 242);
    EXPECT_EQ(codes.join(' '), expected);
}

TEST_F(CountryTableTest, EveryRowIsWellFormed)
{
    const QRegularExpression code("^[A-Z]{2}$");
    const QRegularExpression callingCode("^[1-9][0-9]{0,2}$");
    const QRegularExpression length("^[1-9][0-9]?$");
    const QRegularExpression digit("^[0-9]$");
    const QRegularExpression mcc("^[2-7][0-9]{2}$");
    const QRegularExpression group(R"(\$(\d))");

    Sqlite3Cursor cursor = db->queryThrow("select * from countries");
    int rows = 0;
    while (cursor.moveNext()) {
        ++rows;
        const QString sn = cursor.getText("sn");
        SCOPED_TRACE(sn.toStdString());
        EXPECT_TRUE(code.match(sn).hasMatch());
        EXPECT_TRUE(callingCode.match(cursor.getText("pnum")).hasMatch());
        EXPECT_FALSE(cursor.getText("n").trimmed().isEmpty());
        EXPECT_FALSE(cursor.getText("ln").trimmed().isEmpty());
        EXPECT_TRUE(isCommaList(cursor.getText("mmc"), mcc)) << cursor.getText("mmc").toStdString();
        EXPECT_TRUE(isCommaList(cursor.getText("u2"), digit));

        const QString numc = cursor.getText("numc");
        ASSERT_FALSE(numc.isEmpty());
        ASSERT_TRUE(isCommaList(numc, length)) << numc.toStdString();
        int previous = 0;
        for (const QString& part : numc.split(',')) {
            EXPECT_GT(part.toInt(), previous) << "lengths ascend without repeats";
            previous = part.toInt();
        }

        // The number pattern compiles, and "^" and "$" around it bind the whole of it.
        const QString r1 = cursor.getText("r1");
        const QRegularExpression pattern("^" + r1 + "$");
        EXPECT_TRUE(pattern.isValid()) << pattern.errorString().toStdString();
        EXPECT_EQ(topLevelBranches(r1), 1) << r1.toStdString();
        EXPECT_FALSE(r1.isEmpty());

        // The display formats: as many patterns as replacements and leading digits, each
        // pattern valid and each replacement naming only groups that its pattern has.
        const QString r2 = cursor.getText("r2");
        const QStringList captures = r2.split(';');
        const QStringList replacements = cursor.getText("r3").split(';');
        const QStringList leading = cursor.getText("r4").split(';');
        ASSERT_EQ(captures.size(), replacements.size());
        ASSERT_EQ(captures.size(), leading.size());
        for (int i = 0; i < captures.size() && !r2.isEmpty(); ++i) {
            const QRegularExpression capture(captures[i]);
            ASSERT_TRUE(capture.isValid()) << captures[i].toStdString();
            EXPECT_TRUE(QRegularExpression(leading[i]).isValid()) << leading[i].toStdString();
            auto refs = group.globalMatch(replacements[i]);
            while (refs.hasNext())
                EXPECT_LE(refs.next().captured(1).toInt(), capture.captureCount()) << replacements[i].toStdString();
        }
        EXPECT_TRUE(QRegularExpression(cursor.getText("mnc_rx")).isValid());
    }
    EXPECT_EQ(rows, 242);
}

TEST_F(CountryTableTest, MobileCountryCodesAreConsistent)
{
    // The E.212 list as shipped: 236 codes for 222 countries (older tables had 235 for
    // 224). A regenerated table moves these numbers; recheck the pairs when it does.
    EXPECT_EQ(value("select count(*) from mmc_sn"), "236");
    EXPECT_EQ(value("select count(distinct sn) from mmc_sn"), "222");
    EXPECT_EQ(value("select count(*) from mmc_sn where sn not in (select sn from countries)"), "0");
    EXPECT_EQ(value("select count(*) from mmc_sn where length(mmc)<>3 or mmc glob '*[^0-9]*'"), "0");

    // Every pair appears in its country's list, and every listed code is paired (a code
    // shared by several territories is paired with the first of them).
    QSet<QString> paired;
    Sqlite3Cursor pairs = db->queryThrow("select m.mmc, c.mmc as list from mmc_sn m join countries c on c.sn=m.sn");
    while (pairs.moveNext()) {
        const QString mcc = pairs.getText("mmc");
        paired.insert(mcc);
        EXPECT_TRUE(pairs.getText("list").split(',').contains(mcc)) << mcc.toStdString();
    }
    for (const QString& list : column("select mmc from countries where mmc<>''")) {
        for (const QString& mcc : list.split(','))
            EXPECT_TRUE(paired.contains(mcc)) << mcc.toStdString();
    }
    EXPECT_EQ(column("select mmc from mmc_sn where sn='GB' order by mmc").join(','), "234,235");
    EXPECT_EQ(column("select mmc from mmc_sn where sn='US' order by mmc").join(','), "310,311,312,313,314,315,316");
}

struct Telling {
    const char* sn;
    const char* pnum;
    const char* numc;
    const char* mmc;
};

TEST_F(CountryTableTest, RowsCallersRelyOn)
{
    const Telling rows[] = {
        {"GB", "44", "10", "234,235"},
        {"US", "1", "10", "310,311,312,313,314,315,316"},
        {"CA", "1", "10", "302"},
        {"AU", "61", "9", "505"},
        {"CN", "86", "11", "460,461"},  // 461 is China's second code in the current list
        {"FR", "33", "9", "208"},
        {"IN", "91", "10", "404,405,406"},
        {"JP", "81", "10", "440,441"},
        // Current data lists only the mobile lengths for Germany (older tables: 7 to 12).
        {"DE", "49", "10,11", "262"},
    };
    for (const Telling& t : rows) {
        const QHash<QString, QString> r = row(t.sn);
        SCOPED_TRACE(t.sn);
        EXPECT_EQ(r.value("pnum"), t.pnum);
        EXPECT_EQ(r.value("numc"), t.numc);
        EXPECT_EQ(r.value("mmc"), t.mmc);
    }

    const QHash<QString, QString> gb = row("GB");
    EXPECT_EQ(gb.value("ln"), "United Kingdom");
    EXPECT_EQ(gb.value("n"), "United Kingdom");
    EXPECT_EQ(gb.value("u2"), "0");
    EXPECT_EQ(gb.value("mnc_rx"), "00");
    const QHash<QString, QString> de = row("DE");
    EXPECT_EQ(de.value("ln"), "Deutschland");
    EXPECT_EQ(de.value("n"), "Germany");
    const QHash<QString, QString> us = row("US");
    EXPECT_EQ(us.value("u2"), "0,1");
    EXPECT_EQ(us.value("mnc_rx"), "011");
    EXPECT_EQ(row("IT").value("u2"), "");
    EXPECT_EQ(row("JP").value("u2"), "");
}

TEST_F(CountryTableTest, NumberPatternsAcceptWhatTheyShould)
{
    struct Sample {
        const char* sn;
        const char* number;
        bool accepted;
    };
    const Sample samples[] = {
        // United Kingdom: mobile numbers only, a 7 and nine more digits.
        {"GB", "7400123456", true},
        {"GB", "7911023456", true},
        {"GB", "7911123456", false},  // 7911 1 is not a mobile range
        {"GB", "2079460000", false},
        {"GB", "7600123456", false},
        {"GB", "740012345", false},
        {"GB", "74001234567", false},
        // United States and Canada: fixed and mobile numbers alike.
        {"US", "2125550123", true},
        {"US", "1125550123", false},
        {"CA", "4165550123", true},
        // Germany: mobile numbers (current data has no fixed-line branches here).
        {"DE", "1701234567", true},
        {"DE", "15112345678", true},
        {"DE", "301234567", false},
        {"JP", "9012345678", true},
        {"AU", "412345678", true},
        {"IN", "9812345678", true},
        // Ascension, Vatican City and St Helena now have mobile ranges of their own.
        {"AC", "40123", true},
        {"VA", "3123456789", true},
        {"SH", "51234", true},
    };
    for (const Sample& s : samples) {
        const QRegularExpression pattern("^" + row(s.sn).value("r1") + "$");
        EXPECT_EQ(pattern.match(s.number).hasMatch(), s.accepted) << s.sn << " " << s.number;
    }
}

}  // namespace
