#include "core/plist/PlistCFType.h"

#include "tests/core/plist/BinaryPlistBytes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QtNumeric>

#include <climits>
#include <ctime>

namespace {

PlistCFType str(const char* text)
{
    return PlistCFType::createCFString(QString::fromUtf8(text));
}

PlistCFType num(long long value)
{
    return PlistCFType::createCFNumberInt64(value);
}

TEST(PlistCFTypeTest, MissingNodesAndOtherKindsGiveTheDefault)
{
    const PlistCFType array = PlistCFType::createCFArray({str("x")});
    for (const PlistCFType& none : {PlistCFType(), PlistCFType(nullptr, true), array.at(1), array.at(-1),
                                    array.get("a"), PlistCFType::clone(PlistCFType())}) {
        EXPECT_EQ(none.toString(), "NULL");
        EXPECT_EQ(none.array_size() + none.dict_size() + none.dict_keys().size() + none.CFNumberInt(0), 0);
        EXPECT_FALSE(none.CFDateToDateTime(0).isValid());
        EXPECT_TRUE(none.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0).isEmpty());
    }
    // Each reader answers only for its own kind; writes into a non-container change nothing.
    EXPECT_EQ(PlistCFType::createCFNumberDouble(3.5).CFNumberInt64(9), 9);
    EXPECT_EQ(num(-1).CFNumberDouble(2.5), 2.5);
    EXPECT_EQ(PlistCFType::createCFBoolean(true).CFNumberInt(4), 4);
    EXPECT_EQ(num(7).CFKeyedArchiverUIDGetValue() + str("x").CFDataLength(), 0u);
    PlistCFType number = num(1);
    number.append(str("x")).put("k", str("y"));
    EXPECT_EQ(number.toString(), "1");
    // The list forms take the common length and skip what has no node.
    EXPECT_EQ(PlistCFType::createCFDictionary({str("k1"), str("k2"), str("k3")}, {str("v1"), num(2)}).toString(),
              "{k1 : v1, k2 : 2}");
    EXPECT_EQ(PlistCFType::createCFArray({str("a"), PlistCFType(), str("b")}).toString(), "[a, b]");
}

TEST(PlistCFTypeTest, ValuesKeepTheirBits)
{
    EXPECT_EQ(PlistCFType::createCFNumberInt8(char(0x80)).CFNumberInt64(0), -128);
    EXPECT_EQ(num(LLONG_MIN).CFNumberInt64(0), LLONG_MIN);
    const PlistCFType wide = num(0x1234567880FF01FFLL);
    EXPECT_EQ(wide.CFNumberInt8(0), char(-1));
    EXPECT_EQ(wide.CFNumberInt(0), int(0x80FF01FF));
    EXPECT_EQ(PlistCFType::createCFNumberFloat(0.1f).CFNumberFloat(0), 0.1f);

    const QString text = QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 <&>");
    EXPECT_EQ(PlistCFType::createCFString(text).CFStringQString(), text);
    EXPECT_EQ(PlistCFType::createCFString(text).CFStringLength(), 11);  // the emoji counts two
    EXPECT_EQ(PlistCFType::createCFString(QString("ab") + QChar(0) + "cd").CFStringQString(), "ab");
    const QByteArray bytes("\x00\x01\xFFz\x00", 5);
    EXPECT_EQ(PlistCFType::createCFData(bytes).CFDataBytes(), bytes);
    EXPECT_EQ(PlistCFType::createCFData(bytes).toString(), "AAH/egA=");
    EXPECT_EQ(PlistCFType::createCFKeyedArchiverUID(4294967295L).CFKeyedArchiverUIDGetValue(), 4294967295u);
}

// Ownership moves into containers: each node is freed exactly once (the sanitizer build
// checks), and no node can end up in two places or inside itself.
TEST(PlistCFTypeTest, HandedOverValuesStayLiveViewsAndAreFreedOnce)
{
    PlistCFType dict = PlistCFType::createCFDictionary();
    PlistCFType list = PlistCFType::createCFArray();
    const PlistCFType copyOfList = list;
    dict.put("list", list);
    list.append(str("one"));  // filled after it was handed over, also through a copy
    PlistCFType(copyOfList).append(str("two"));
    EXPECT_EQ(dict.toString(), "{list : [one, two]}");

    PlistCFType array = PlistCFType::createCFArray();
    {
        PlistCFType a = str("a");
        array.append(a).append(num(2));
    }
    PlistCFType survivor = str("kept");
    PlistCFType::createCFArray().append(survivor);  // the array goes before its item's handle

    dict.put("list", str("new")).dict_replace(str("other"), num(3));  // frees the old list
    array.array_replace(1, str("B"));
    PlistCFType outside = str("outside");
    array.array_replace(2, outside).array_replace(-1, outside);
    EXPECT_EQ(dict.toString() + array.toString(), "{list : new, other : 3}[a, B]");
    EXPECT_EQ(dict.get(dict.dict_keys().last()).CFNumberInt(0), 3);
    EXPECT_EQ(PlistCFType::createCFArray({outside}).toString(), "[outside]");

    PlistCFType second = PlistCFType::createCFDictionary();
    second.put("item", dict.get("list"));  // a borrowed child
    PlistCFType once = str("once");
    PlistCFType a = PlistCFType::createCFArray();
    PlistCFType b = PlistCFType::createCFArray();
    a.append(once).append(once);
    b.append(once);
    PlistCFType inner = PlistCFType::createCFArray();
    a.append(inner).append(a);
    inner.append(a);
    const PlistCFType owner = str("owned elsewhere");
    b.append(PlistCFType(owner.ref(), false));  // not ours to hand over
    EXPECT_EQ(second.toString() + a.toString() + b.toString(), "{}[once, []][]");

    PlistCFType copy = PlistCFType::createCFDictionaryCreateMutableCopy(dict);
    PlistCFType cloned = PlistCFType::clone(a);
    copy.put("c", str("3"));
    cloned.at(1).append(str("x"));
    EXPECT_EQ(dict.toString() + a.toString() + cloned.toString(), "{list : new, other : 3}[once, []][once, [x]]");
}

// Dates pass through property lists as wall-clock times: createCFDate stores the given
// date and time as if it were UTC, CFDateToDateTime counts the stored seconds from
// 2001-01-01 00:00 local time. The zones are POSIX rules, so no zone database is needed:
// UTC, India (+5:30, no daylight saving) and the US east coast (-5, -4 in summer).
struct LocalZone {
    const QByteArray old = qgetenv("TZ");
    explicit LocalZone(const char* rule) { qputenv("TZ", rule), tzset(); }
    ~LocalZone() { qputenv("TZ", old), tzset(); }
};

QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// A real backup's Info.plist holds its date as a wall-clock time: 2021-12-03 19:33:13.
TEST(PlistCFTypeDateTest, WallClockTimesMatchARealBackupInEveryZone)
{
    const PlistCFType info = PlistCFType::createCFPropertyListFromFile(testenv::realData("mvt-ios14-backup/Info.plist"));
    const PlistCFType real = info.get("Last Backup Date");
    ASSERT_TRUE(real.isCFDate());
    for (const char* zone : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"}) {
        LocalZone setZone(zone);
        const PlistCFType written = PlistCFType::createCFDate(local(2021, 12, 3, 19, 33, 13));
        EXPECT_EQ(written.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0),
                  real.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0)) << zone;
        EXPECT_EQ(real.CFDateToDateTime(-3600), local(2021, 12, 3, 18, 33, 13)) << zone;
    }
    // Where the offset changes in summer the wall clock moves with it: written at noon in
    // June (daylight saving), read back at 13:00.
    LocalZone setZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(PlistCFType::createCFDate(local(2050, 6, 1, 12, 0, 0)).CFDateToDateTime(0), local(2050, 6, 1, 13, 0, 0));
}

TEST(PlistCFTypeDateTest, DatesFarFromTwoThousandOneAndEveryMillisecondReadBack)
{
    LocalZone setZone("IST-5:30");
    // After 2038 the sum of the 2001 base and the stored seconds passes 32 bits.
    for (const QDateTime& when : {local(2038, 1, 19, 3, 14, 8), local(2068, 12, 31, 23, 59, 59, 999),
                                  local(1969, 7, 20, 20, 17, 40, 500), local(1933, 1, 1, 0, 0, 1, 1),
                                  local(2000, 12, 31, 23, 59, 59, 750)}) {
        const PlistCFType array = PlistCFType::createCFArray({PlistCFType::createCFDate(when)});
        const PlistCFType back =
            PlistCFType::createCFPropertyList(array.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0));
        EXPECT_EQ(back.at(0).CFDateToDateTime(0), when) << when.toString(Qt::ISODateWithMs).toStdString();
    }
    for (int ms = 0; ms < 1000; ++ms)
        for (const QDateTime& when : {local(2020, 5, 5, 10, 0, 0, ms), local(1990, 5, 5, 10, 0, 0, ms)})
            ASSERT_EQ(PlistCFType::createCFDate(when).CFDateToDateTime(0), when) << ms;

    // Dates beyond 32 bits are not written, but files written elsewhere may hold any double.
    for (const QDateTime& when : {QDateTime(), local(2100, 1, 1, 0, 0, 0), local(1900, 1, 1, 0, 0, 0)})
        EXPECT_EQ(PlistCFType::createCFDate(when).typeId(), 16u);
    bplist::Writer w;
    const PlistCFType dates = PlistCFType::createCFPropertyList(
        w.assemble({w.array({1, 2, 3, 4}), bplist::Writer::date(3e9), bplist::Writer::date(-2.5e9),
                    bplist::Writer::date(qQNaN()), bplist::Writer::date(qInf())}));
    ASSERT_EQ(dates.array_size(), 4);
    EXPECT_EQ(dates.at(0).CFDateToDateTime(0), local(2096, 1, 25, 5, 20, 0));
    EXPECT_EQ(dates.at(1).CFDateToDateTime(0), local(1921, 10, 12, 19, 33, 20));
    EXPECT_FALSE(dates.at(2).CFDateToDateTime(0).isValid() || dates.at(3).CFDateToDateTime(0).isValid());
}

}  // namespace
