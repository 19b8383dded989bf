#include "core/PlistCFType.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

PlistCFType str(const char* text)
{
    return PlistCFType::createCFString(QString::fromUtf8(text));
}

PlistCFType num(long long value)
{
    return PlistCFType::createCFNumberInt64(value);
}

void expectNoNode(const PlistCFType& value)
{
    EXPECT_EQ(value.ref(), nullptr);
    EXPECT_EQ(value.typeId(), 16u);
    EXPECT_EQ(value.toString(), "NULL");
    EXPECT_EQ(value.array_size() + value.dict_size() + value.dict_keys().size(), 0);
}

TEST(PlistCFTypeTest, HandlesWithoutNodeGiveDefaultsEverywhere)
{
    const PlistCFType none;
    expectNoNode(none);
    expectNoNode(PlistCFType(nullptr, true));
    expectNoNode(none.at(0));
    expectNoNode(none.get("a"));
    expectNoNode(PlistCFType::clone(none));
    EXPECT_EQ(none.CFNumberInt(7), 7);
    EXPECT_EQ(none.CFNumberDouble(2.5), 2.5);
    EXPECT_TRUE(none.CFNumberBool(true));
    EXPECT_EQ(none.CFStringQString(), QString());
    EXPECT_FALSE(none.CFDateToDateTime(0).isValid());
    EXPECT_TRUE(none.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0).isEmpty());

    // Writes into what is not a container of the right kind change nothing.
    PlistCFType number = num(1);
    number.append(str("x")).put("k", str("y"));
    PlistCFType array = PlistCFType::createCFArray();
    array.put("k", str("y"));
    EXPECT_EQ(number.toString() + array.toString(), "1[]");
}

TEST(PlistCFTypeTest, TypeIdsAndTypeTestsFollowTheNodeKind)
{
    using Test = bool (PlistCFType::*)() const;
    const QList<Test> tests = {&PlistCFType::isCFBoolean, &PlistCFType::isCFNumber, &PlistCFType::isCFString,
                               &PlistCFType::isCFData, &PlistCFType::isCFDate, &PlistCFType::isCFDictionary,
                               &PlistCFType::isCFArray, &PlistCFType::isCFKeyedArchiverUID};
    const QList<QPair<PlistCFType, quint64> > cases = {
        {PlistCFType::createCFBoolean(true), 21}, {num(3), 22}, {PlistCFType::createCFNumberDouble(3.5), 22},
        {str("s"), 7}, {PlistCFType::createCFData("ab"), 20},
        {PlistCFType::createCFDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0))), 37},
        {PlistCFType::createCFDictionary(), 18}, {PlistCFType::createCFArray(), 19},
        {PlistCFType::createCFKeyedArchiverUID(3), 35}};
    const QList<int> expectedTest = {0, 1, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first.typeId(), cases[i].second) << i;
        for (int t = 0; t < tests.size(); ++t)
            EXPECT_EQ((cases[i].first.*tests[t])(), t == expectedTest[i]) << i << " test " << t;
    }
}

TEST(PlistCFTypeTest, NumbersKeepTheirBitsAndReadOnlyTheirOwnKind)
{
    const PlistCFType minusOne = PlistCFType::createCFNumberInt32(-1);
    EXPECT_EQ(minusOne.CFNumberInt64(0), -1);
    EXPECT_EQ(minusOne.toString(), "-1");
    EXPECT_EQ(minusOne.CFNumberDouble(2.5), 2.5);
    EXPECT_EQ(PlistCFType::createCFNumberInt8(char(0x80)).CFNumberInt64(0), -128);
    EXPECT_EQ(PlistCFType::createCFNumberInt16(-2).CFNumberInt64(0), -2);
    EXPECT_EQ(PlistCFType::createCFNumberCFIndex(-5L).CFNumberInt64(0), -5);
    EXPECT_EQ(num(LLONG_MIN).CFNumberInt64(0), LLONG_MIN);
    EXPECT_EQ(num(LLONG_MAX).toString(), "9223372036854775807");

    const PlistCFType wide = num(0x1234567880FF01FFLL);
    EXPECT_EQ(wide.CFNumberInt8(0), char(-1));
    EXPECT_EQ(wide.CFNumberInt16(0), short(0x01FF));
    EXPECT_EQ(wide.CFNumberInt(0), int(0x80FF01FF));
    EXPECT_FALSE(wide.CFNumberBool(false));

    const PlistCFType real = PlistCFType::createCFNumberDouble(3.14159265358979);
    EXPECT_EQ(real.CFNumberInt64(9), 9);
    EXPECT_EQ(real.toString(), "3.14159");
    EXPECT_EQ(PlistCFType::createCFNumberDouble(1e20).toString(), "1e+20");
    EXPECT_EQ(PlistCFType::createCFNumberFloat(0.1f).CFNumberDouble(0), double(0.1f));
    EXPECT_EQ(PlistCFType::createCFNumberFloat(0.1f).CFNumberFloat(0), 0.1f);

    EXPECT_TRUE(PlistCFType::createCFBoolean(true).CFNumberBool(false));
    EXPECT_EQ(PlistCFType::createCFBoolean(true).CFNumberInt(4), 4);
    EXPECT_EQ(PlistCFType::createCFBoolean(false).toString(), "0");
}

TEST(PlistCFTypeTest, StringsDataAndUidsCopyTheirContent)
{
    const QString text = QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 <&>");
    EXPECT_EQ(PlistCFType::createCFString(text).CFStringQString(), text);
    EXPECT_EQ(PlistCFType::createCFString(text).CFStringLength(), 11);  // the emoji counts two
    EXPECT_EQ(PlistCFType::createCFString(QString("ab") + QChar(0) + "cd").CFStringQString(), "ab");

    const QByteArray bytes("\x00\x01\xFFz\x00", 5);
    const PlistCFType data = PlistCFType::createCFData(bytes);
    EXPECT_EQ(data.CFDataBytes(), bytes);
    EXPECT_EQ(data.CFDataLength(), 5);
    EXPECT_EQ(data.toString(), "AAH/egA=");
    EXPECT_EQ(data.CFStringLength(), 0);
    EXPECT_EQ(str("x").CFDataLength(), 0);

    const PlistCFType uid = PlistCFType::createCFKeyedArchiverUID(4294967295L);
    EXPECT_EQ(uid.CFKeyedArchiverUIDGetValue(), 4294967295u);
    EXPECT_EQ(uid.toString(), "-1");
    EXPECT_EQ(num(7).CFKeyedArchiverUIDGetValue(), 0u);
}

TEST(PlistCFTypeTest, ContainersRenderAndReadBackTheirItems)
{
    PlistCFType inner = PlistCFType::createCFArray();
    inner.append(PlistCFType::createCFBoolean(true)).append(str("x"));
    PlistCFType dict = PlistCFType::createCFDictionary();
    dict.put("a", num(1)).put("b", inner);
    EXPECT_EQ(dict.toString(), "{a : 1, b : [1, x]}");
    EXPECT_EQ(PlistCFType::createCFDictionary().toString(), "{}");

    QStringList keys;
    for (const PlistCFType& key : dict.dict_keys())
        keys << key.CFStringQString();
    EXPECT_EQ(keys, QStringList({"a", "b"}));
    EXPECT_EQ(dict.get("b").at(1).CFStringQString(), "x");
    EXPECT_EQ(dict.get(str("a")).CFNumberInt(0), 1);
    expectNoNode(dict.get("missing"));
    expectNoNode(inner.at(-1));
    expectNoNode(inner.at(2));
    expectNoNode(dict.at(0));

    EXPECT_EQ(PlistCFType::createCFDictionary({str("k1"), str("k2"), str("k3")}, {str("v1"), num(2)}).toString(),
              "{k1 : v1, k2 : 2}");
    EXPECT_EQ(PlistCFType::createCFArray({str("a"), PlistCFType(), str("b")}).toString(), "[a, b]");
    PlistCFType numbered = PlistCFType::createCFDictionary();
    numbered.put(num(5), str("five")).put(PlistCFType(), str("ignored"));
    EXPECT_EQ(numbered.toString(), "{5 : five}");
}

TEST(PlistCFTypeTest, HandedOverValuesStayLiveViewsAndAreFreedOnce)
{
    PlistCFType dict = PlistCFType::createCFDictionary();
    PlistCFType list = PlistCFType::createCFArray();
    const PlistCFType copyOfList = list;
    dict.put("list", list);
    // Filled after it was handed over, also through a copy: the changes show.
    list.append(str("one"));
    PlistCFType(copyOfList).append(str("two"));
    EXPECT_EQ(dict.toString(), "{list : [one, two]}");

    // Values destroyed before their array, and an array destroyed before the handles of
    // its items: each node is freed once (the sanitizer build checks).
    PlistCFType array = PlistCFType::createCFArray();
    {
        PlistCFType a = str("a");
        array.append(a).append(num(2));
    }
    EXPECT_EQ(array.toString(), "[a, 2]");
    PlistCFType survivor = str("kept");
    PlistCFType::createCFArray().append(survivor);

    // Replacing frees the old item; outside the array nothing happens and the value stays
    // its own, free to go elsewhere.
    dict.put("list", str("new")).dict_replace(str("other"), num(3));
    EXPECT_EQ(dict.toString(), "{list : new, other : 3}");
    array.array_replace(1, str("B"));
    PlistCFType outside = str("outside");
    array.array_replace(2, outside).array_replace(-1, outside);
    EXPECT_EQ(array.toString(), "[a, B]");
    EXPECT_EQ(PlistCFType::createCFArray({outside}).toString(), "[outside]");
}

TEST(PlistCFTypeTest, RefusesToPutOneNodeIntoTwoPlacesOrAContainerIntoItself)
{
    PlistCFType first = PlistCFType::createCFDictionary();
    first.put("item", str("shared"));
    PlistCFType second = PlistCFType::createCFDictionary();
    second.put("item", first.get("item"));  // a borrowed child of `first`

    PlistCFType value = str("once");
    PlistCFType a = PlistCFType::createCFArray();
    PlistCFType b = PlistCFType::createCFArray();
    a.append(value).append(value);
    b.append(value);

    PlistCFType outer = PlistCFType::createCFArray();
    PlistCFType inner = PlistCFType::createCFArray();
    outer.append(inner).append(outer);
    inner.append(outer);

    PlistCFType owner = str("owned elsewhere");
    PlistCFType target = PlistCFType::createCFArray();
    target.append(PlistCFType(owner.ref(), false));  // not ours to hand over

    EXPECT_EQ(second.toString() + a.toString() + b.toString() + outer.toString() + target.toString(),
              "{}[once][][[]][]");
}

TEST(PlistCFTypeTest, CopiesShareWhileClonesAreIndependent)
{
    PlistCFType dict = PlistCFType::createCFDictionary();
    dict.put("a", PlistCFType::createCFArray({str("1")}));
    PlistCFType assigned;
    assigned = dict;
    assigned.put("b", str("2"));
    PlistCFType copy = PlistCFType::createCFDictionaryCreateMutableCopy(dict);
    PlistCFType cloned = PlistCFType::clone(dict);
    copy.put("c", str("3"));
    cloned.get("a").append(str("x"));
    EXPECT_EQ(dict.toString(), "{a : [1], b : 2}");
    EXPECT_EQ(copy.toString(), "{a : [1], b : 2, c : 3}");
    EXPECT_EQ(cloned.toString(), "{a : [1, x], b : 2}");
    EXPECT_EQ(PlistCFType::createCFDictionaryCreateMutableCopy(PlistCFType::createCFArray()).toString(), "{}");
    EXPECT_EQ(PlistCFType::createCFDictionaryCreateMutableCopy(PlistCFType()).toString(), "{}");
}

}  // namespace
