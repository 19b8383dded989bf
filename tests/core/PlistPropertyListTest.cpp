// Whole property lists: known bytes written by hand, round trips through both formats,
// and real files that someone else wrote.
#include "core/PlistCFType.h"

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtNumeric>

#include <climits>
#include <cmath>

namespace {

PlistCFType str(const QString& text)
{
    return PlistCFType::createCFString(text);
}

bool isReal(const PlistCFType& v)
{
    return v.isCFNumber() && !std::isnan(v.CFNumberDouble(qQNaN()));
}

// Deep equality through the public operations: kinds, values, items and keys.
::testing::AssertionResult sameTree(const PlistCFType& a, const PlistCFType& b, const QString& path = "/")
{
    const bool same = a.typeId() == b.typeId() && isReal(a) == isReal(b) &&
                      a.CFNumberBool(false) == b.CFNumberBool(false) && a.CFNumberInt64(0) == b.CFNumberInt64(0) &&
                      (a.CFNumberDouble(0) == b.CFNumberDouble(0)) && a.CFStringQString() == b.CFStringQString() &&
                      a.CFDataBytes() == b.CFDataBytes() && a.CFDateToDateTime(0) == b.CFDateToDateTime(0) &&
                      a.CFKeyedArchiverUIDGetValue() == b.CFKeyedArchiverUIDGetValue() &&
                      a.array_size() == b.array_size() && a.dict_size() == b.dict_size();
    if (!same)
        return ::testing::AssertionFailure() << path.toStdString() << ": " << a.toString().left(80).toStdString()
                                             << " vs " << b.toString().left(80).toStdString();
    for (int i = 0; i < a.array_size(); ++i)
        if (auto item = sameTree(a.at(i), b.at(i), path + QString::number(i) + "/"); !item)
            return item;
    for (const PlistCFType& key : a.dict_keys())
        if (auto item = sameTree(a.get(key), b.get(key), path + key.CFStringQString() + "/"); !item)
            return item;
    return ::testing::AssertionSuccess();
}

PlistCFType reparse(const PlistCFType& value, CFPropertyListFormat format)
{
    return PlistCFType::createCFPropertyList(value.CFPropertyListToBytes(format));
}

PlistCFType date(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return PlistCFType::createCFDate(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)));
}

// A tree of every kind, nested; dates in whole seconds, as XML keeps no fractions.
PlistCFType everyKind()
{
    PlistCFType ints = PlistCFType::createCFArray();
    for (long long v : {0LL, -1LL, LLONG_MIN, LLONG_MAX, 255LL, 65536LL, 4294967296LL, -4294967297LL})
        ints.append(PlistCFType::createCFNumberInt64(v));
    PlistCFType reals = PlistCFType::createCFArray();
    for (double v : {0.1, -1e300, 1e-300, -0.25})
        reals.append(PlistCFType::createCFNumberDouble(v));
    QByteArray bytes("\0\1\0", 3);
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i));
    PlistCFType deep = PlistCFType::createCFDictionary();
    deep.put("deeper", PlistCFType::createCFArray({PlistCFType::createCFArray({str("x")}), PlistCFType::createCFDictionary()}));
    PlistCFType root = PlistCFType::createCFDictionary();
    root.put("nested", PlistCFType::createCFArray({deep, PlistCFType::createCFArray()}));
    root.put("ints", ints).put("reals", reals);
    root.put("data", PlistCFType::createCFData(bytes)).put("empty data", PlistCFType::createCFData(QByteArray()));
    root.put("dates", PlistCFType::createCFArray({date(1969, 7, 20, 20, 17, 40), date(2050, 6, 1, 12, 0, 0),
                                                  date(2001, 1, 1, 0, 0, 0)}));
    root.put("uids", PlistCFType::createCFArray({PlistCFType::createCFKeyedArchiverUID(0),
                                                 PlistCFType::createCFKeyedArchiverUID(4294967295L)}));
    root.put("uid", PlistCFType::createCFKeyedArchiverUID(42));
    root.put(QString::fromUtf8("t\xC3\xA9xt \xF0\x9F\x98\x80"), str(QString::fromUtf8("<&> \xE2\x80\x9Cq\xE2\x80\x9D")));
    root.put("bools", PlistCFType::createCFArray({PlistCFType::createCFBoolean(true), PlistCFType::createCFBoolean(false)}));
    root.put("", str("empty key"));
    return root;
}

TEST(PlistPropertyListTest, ParsesHandWrittenBinaryAndXml)
{
    // {a: 1, b: [true, "x"]}: a dictionary, keys "a" and "b", 1, an array, true, "x";
    // one-byte offsets and references.
    const QByteArray binary = QByteArray::fromHex(
        "62706c6973743030" "d201020304" "5161" "5162" "1001" "a20506" "09" "5178" "080d0f11131617"
        "000000000000" "0101" "0000000000000007" "0000000000000000" "0000000000000019");
    EXPECT_EQ(PlistCFType::createCFPropertyList(binary).toString(), "{a : 1, b : [1, x]}");

    const PlistCFType xml = PlistCFType::createCFPropertyList(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>a</key><integer>1</integer>\n"
        "\t<key>b</key><array><true/><string>x</string></array>\n"
        "\t<key>d</key><data>AAH/</data>\n"
        "\t<key>r</key><real>-2.5</real>\n"
        "\t<key>t</key><date>2001-01-01T00:01:00Z</date>\n"
        "\t<key>u</key><dict><key>CF$UID</key><integer>7</integer></dict>\n"
        "\t<key>v</key><dict><key>CF$UID</key><string>7</string></dict>\n"
        "\t<key>w</key><dict><key>CF$UID</key><integer>7</integer><key>more</key><true/></dict>\n"
        "</dict>\n</plist>\n");
    EXPECT_EQ(xml.get("a").toString() + xml.get("b").toString(), "1[1, x]");
    EXPECT_EQ(xml.get("d").CFDataBytes(), QByteArray("\x00\x01\xFF", 3));
    EXPECT_EQ(xml.get("r").CFNumberDouble(0), -2.5);
    int32_t sec = -1, usec = -1;
    plist_get_date_val(xml.get("t").ref(), &sec, &usec);
    EXPECT_EQ(sec, 60);
    // Keyed-archiver UIDs are stored in XML as dictionaries of the one key "CF$UID".
    EXPECT_TRUE(xml.get("u").isCFKeyedArchiverUID());
    EXPECT_EQ(xml.get("u").CFKeyedArchiverUIDGetValue(), 7u);
    EXPECT_TRUE(xml.get("v").isCFDictionary() && xml.get("w").isCFDictionary());
}

TEST(PlistPropertyListTest, ChoosesTheParserByTheHeaderAndRefusesWhatIsNoPropertyList)
{
    for (const QByteArray& bad : {QByteArray(), QByteArray("bplist"), QByteArray("bplist00"), QByteArray("garbage"),
                                  QByteArray("<plist><dict><key>a</key>"), QByteArray(100, '\0')})
        EXPECT_EQ(PlistCFType::createCFPropertyList(bad).toString(), "NULL") << bad.toHex().toStdString();
    // Real attributedBody blobs are typedstreams, not property lists.
    const QDir blobs(testenv::realData("imessage-exporter-blobs/streamtyped"));
    ASSERT_EQ(blobs.entryList(QDir::Files).size(), 7);
    for (const QString& name : blobs.entryList(QDir::Files)) {
        QFile file(blobs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(PlistCFType::createCFPropertyList(file.readAll()).typeId(), 16u) << name.toStdString();
    }
}

TEST(PlistPropertyListTest, EveryKindSurvivesBothFormats)
{
    const PlistCFType original = everyKind();
    const QByteArray xml = original.CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0);
    const QByteArray binary = original.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
    EXPECT_TRUE(xml.startsWith("<?xml"));
    EXPECT_TRUE(binary.startsWith("bplist00"));
    EXPECT_EQ(original.CFPropertyListToBytes(CFPropertyListFormat(0)), binary);
    EXPECT_EQ(original.CFPropertyListToData(kCFPropertyListBinaryFormat_v1_0).CFDataBytes(), binary);
    EXPECT_TRUE(sameTree(original, PlistCFType::createCFPropertyList(xml)));
    EXPECT_TRUE(sameTree(original, PlistCFType::createCFPropertyList(binary)));
    EXPECT_EQ(reparse(original, kCFPropertyListBinaryFormat_v1_0).CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0), xml);

    // Milliseconds survive the binary form.
    const PlistCFType precise = PlistCFType::createCFArray({date(1950, 2, 3, 4, 5, 6, 789), date(2060, 2, 3, 4, 5, 6, 7)});
    EXPECT_TRUE(sameTree(precise, reparse(precise, kCFPropertyListBinaryFormat_v1_0)));
    // A lone scalar is a property list too; a UID alone comes back as a UID from XML.
    for (const PlistCFType& root : {PlistCFType::createCFKeyedArchiverUID(5), str("alone"),
                                    PlistCFType::createCFNumberInt64(-2), PlistCFType::createCFData(QByteArray(1, '\0'))})
        for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
            EXPECT_TRUE(sameTree(root, reparse(root, format))) << root.toString().toStdString();
}

TEST(PlistPropertyListTest, ReadsFilesWrittenHereAndElsewhere)
{
    QTemporaryDir dir;
    EXPECT_EQ(PlistCFType::createCFPropertyListFromFile(dir.filePath("missing.plist")).typeId(), 16u);
    EXPECT_EQ(PlistCFType::createCFPropertyListFromFile(dir.path()).typeId(), 16u);
    QFile file(dir.filePath("written.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(everyKind().CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0));
    file.close();
    EXPECT_TRUE(sameTree(everyKind(), PlistCFType::createCFPropertyListFromFile(file.fileName())));

    const PlistCFType info = PlistCFType::createCFPropertyListFromFile(testenv::realData("mvt-ios14-backup/Info.plist"));
    EXPECT_EQ(info.get("Product Version").CFStringQString(), "14.3");
    EXPECT_EQ(info.get("Build Version").CFStringQString(), "18C66");
    EXPECT_EQ(info.get("Unique Identifier").CFStringQString(), "1CB128EAFA77C5BE74283E9A3A2130AF36A3C059");
    EXPECT_EQ(info.get("Installed Applications").array_size(), 6);
    EXPECT_EQ(info.get("Installed Applications").at(4).CFStringQString(), "net.whatsapp.WhatsApp");
    EXPECT_TRUE(sameTree(info, reparse(info, kCFPropertyListXMLFormat_v1_0)));

    // Real keyed archives keep their UIDs through XML.
    const QDir folder(testenv::realData("imessage-exporter-blobs/url_message"));
    const QStringList names = folder.entryList({"*.plist"}, QDir::Files);
    ASSERT_EQ(names.size(), 4);
    for (const QString& name : names) {
        const PlistCFType archive = PlistCFType::createCFPropertyListFromFile(folder.filePath(name));
        EXPECT_EQ(archive.get("$archiver").CFStringQString(), "NSKeyedArchiver");
        EXPECT_TRUE(sameTree(archive, reparse(archive, kCFPropertyListXMLFormat_v1_0))) << name.toStdString();
        EXPECT_TRUE(sameTree(archive, reparse(archive, kCFPropertyListBinaryFormat_v1_0))) << name.toStdString();
    }
}

}  // namespace
