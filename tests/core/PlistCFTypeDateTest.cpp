// Dates pass through property lists as wall-clock times: createCFDate stores the given
// date and time as if it were UTC, CFDateToDateTime counts the stored seconds from
// 2001-01-01 00:00 local time. The zones below are POSIX rules, so no zone database is
// needed: UTC, India (+5:30, no daylight saving) and the US east coast (-5, -4 in summer).
#include "core/PlistCFType.h"

#include "tests/core/BinaryPlistBytes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QtNumeric>

#include <ctime>

namespace {

const char* const utc = "UTC0";
const char* const india = "IST-5:30";
const char* const newYork = "EST5EDT,M3.2.0,M11.1.0";

// Sets the process's local zone for one scope.
class LocalZone {
public:
    explicit LocalZone(const char* rule) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", rule);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// The seconds and microseconds that libplist holds for a date node.
QPair<int, int> stored(const PlistCFType& date)
{
    int32_t sec = -1;
    int32_t usec = -1;
    plist_get_date_val(date.ref(), &sec, &usec);
    return {sec, usec};
}

TEST(PlistCFTypeDateTest, TheWallClockTimeIsStoredAsUtcWhateverTheZone)
{
    for (const char* zone : {utc, india, newYork}) {
        LocalZone setZone(zone);
        const PlistCFType date = PlistCFType::createCFDate(local(2021, 12, 3, 19, 33, 13));
        EXPECT_EQ(stored(date), qMakePair(660252793, 0)) << zone;
        // The time spec of the argument plays no part, only its date and time.
        const PlistCFType fromUtc =
            PlistCFType::createCFDate(QDateTime(QDate(2021, 12, 3), QTime(19, 33, 13), Qt::UTC));
        EXPECT_EQ(stored(fromUtc), qMakePair(660252793, 0)) << zone;

        const PlistCFType quarter = PlistCFType::createCFDate(local(2001, 1, 1, 0, 0, 0, 250));
        EXPECT_EQ(stored(quarter), qMakePair(0, 250000)) << zone;
        EXPECT_EQ(quarter.CFDateToDateTime(0), local(2001, 1, 1, 0, 0, 0, 250)) << zone;
        EXPECT_EQ(quarter.CFDateToDateTime(0).timeSpec(), Qt::LocalTime);
        EXPECT_EQ(date.toString(), local(2021, 12, 3, 19, 33, 13).toString(Qt::TextDate));
    }
}

TEST(PlistCFTypeDateTest, StoredSecondsCountFromTheLocalStartOf2001)
{
    for (const char* zone : {utc, india, newYork}) {
        LocalZone setZone(zone);
        const PlistCFType epoch(plist_new_date(0, 0), true);
        EXPECT_EQ(epoch.CFDateToDateTime(0), local(2001, 1, 1, 0, 0, 0)) << zone;
        EXPECT_EQ(epoch.CFDateToDateTime(90), local(2001, 1, 1, 0, 1, 30)) << zone;
        EXPECT_EQ(epoch.CFDateToDateTime(-3600), local(2000, 12, 31, 23, 0, 0)) << zone;
    }
    // In a zone whose offset changes in summer the wall clock moves with it: written at
    // noon in June (daylight saving), read back at 13:00.
    LocalZone setZone(newYork);
    const PlistCFType june = PlistCFType::createCFDate(local(2050, 6, 1, 12, 0, 0));
    EXPECT_EQ(stored(june).first, 1559390400);
    EXPECT_EQ(june.CFDateToDateTime(0), local(2050, 6, 1, 13, 0, 0));
    EXPECT_EQ(june.CFDateToDateTime(0).toUTC(), QDateTime(QDate(2050, 6, 1), QTime(17, 0), Qt::UTC));
}

TEST(PlistCFTypeDateTest, DatesFarFromTwoThousandOneReadBackWithoutWrapping)
{
    LocalZone setZone(india);
    // After 2038 the sum of the 2001 base and the stored seconds passes 32 bits.
    for (const QDateTime& when : {local(2038, 1, 19, 3, 14, 8), local(2050, 6, 1, 12, 0, 0),
                                  local(2068, 12, 31, 23, 59, 59, 999), local(1969, 7, 20, 20, 17, 40, 500),
                                  local(1933, 1, 1, 0, 0, 1, 1), local(2000, 12, 31, 23, 59, 59, 750),
                                  local(2001, 1, 1, 0, 0, 0, 1)}) {
        const PlistCFType date = PlistCFType::createCFDate(when);
        ASSERT_TRUE(date.isCFDate()) << when.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(date.CFDateToDateTime(0), when) << when.toString(Qt::ISODateWithMs).toStdString();
        // ... and after a trip through a binary property list.
        PlistCFType array = PlistCFType::createCFArray({date});
        const PlistCFType back =
            PlistCFType::createCFPropertyList(array.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0));
        EXPECT_EQ(back.at(0).CFDateToDateTime(0), when) << when.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(PlistCFTypeDateTest, EveryMillisecondSurvivesTheRoundTrip)
{
    LocalZone setZone(india);
    for (int ms = 0; ms < 1000; ++ms) {
        for (const QDateTime& when : {local(2020, 5, 5, 10, 0, 0, ms), local(1990, 5, 5, 10, 0, 0, ms)}) {
            const QDateTime back = PlistCFType::createCFDate(when).CFDateToDateTime(0);
            ASSERT_EQ(back, when) << when.toString(Qt::ISODateWithMs).toStdString() << " read as "
                                  << back.toString(Qt::ISODateWithMs).toStdString();
        }
    }
}

TEST(PlistCFTypeDateTest, DatesBeyondThirtyTwoBitsAreNotWrittenButAreRead)
{
    LocalZone setZone(utc);
    EXPECT_EQ(PlistCFType::createCFDate(QDateTime()).typeId(), 16u);
    EXPECT_EQ(PlistCFType::createCFDate(local(2100, 1, 1, 0, 0, 0)).typeId(), 16u);
    EXPECT_EQ(PlistCFType::createCFDate(local(1900, 1, 1, 0, 0, 0)).typeId(), 16u);
    EXPECT_FALSE(PlistCFType::createCFNumberInt32(5).CFDateToDateTime(0).isValid());
    // Files written elsewhere may hold any double.
    bplist::Writer w;
    const QByteArray file = w.assemble({w.array({1, 2, 3, 4}), bplist::Writer::date(3e9),
                                        bplist::Writer::date(-2.5e9), bplist::Writer::date(qQNaN()),
                                        bplist::Writer::date(qInf())});
    const PlistCFType dates = PlistCFType::createCFPropertyList(file);
    ASSERT_EQ(dates.array_size(), 4);
    EXPECT_EQ(dates.at(0).CFDateToDateTime(0), local(2096, 1, 25, 5, 20, 0));
    EXPECT_EQ(dates.at(1).CFDateToDateTime(0), local(1921, 10, 12, 19, 33, 20));
    EXPECT_FALSE(dates.at(2).CFDateToDateTime(0).isValid());
    EXPECT_FALSE(dates.at(3).CFDateToDateTime(0).isValid());
    EXPECT_EQ(dates.at(2).toString(), "");
}

TEST(PlistCFTypeDateTest, RealBackupInfoDateReadsAsItsWallClockTime)
{
    const PlistCFType info = PlistCFType::createCFPropertyListFromFile(testenv::realData("mvt-ios14-backup/Info.plist"));
    ASSERT_TRUE(info.isCFDictionary());
    // UTC, and a zone with the same offset in December as in January 2001.
    for (const char* zone : {utc, "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        LocalZone setZone(zone);
        EXPECT_EQ(info.get("Last Backup Date").CFDateToDateTime(0), local(2021, 12, 3, 19, 33, 13)) << zone;
    }
}

}  // namespace
