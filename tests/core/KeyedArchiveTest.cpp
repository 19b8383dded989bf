// NSKeyedArchiver archives: the builder's layout, the two readers on archives written
// here, by hand and by Apple's archiver (message previews, a backup manifest), and
// archives whose UIDs point anywhere.
#include "core/PlistCFType.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/core/BinaryPlistBytes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

using bplist::Writer;

PlistCFType str(const QString& text)
{
    return PlistCFType::createCFString(text);
}

PlistCFType uid(long value)
{
    return PlistCFType::createCFKeyedArchiverUID(value);
}

PlistCFType dictOf(const QStringList& keys, const QList<PlistCFType>& values)
{
    QList<PlistCFType> keyValues;
    for (const QString& key : keys)
        keyValues << str(key);
    return PlistCFType::createCFDictionary(keyValues, values);
}

// An archive around `objects` whose "$top" names object `root`.
PlistCFType archiveOf(const QList<PlistCFType>& objects, long root)
{
    return dictOf({"$archiver", "$objects", "$top", "$version"},
                  {str("NSKeyedArchiver"), PlistCFType::createCFArray(objects), dictOf({"root"}, {uid(root)}),
                   PlistCFType::createCFNumberInt32(100000)});
}

// A dictionary archive whose NS.keys and NS.objects hold the given UIDs.
PlistCFType dictionaryArchive(const QList<PlistCFType>& keys, const QList<PlistCFType>& values,
                              const QList<PlistCFType>& more, long root = 1)
{
    return archiveOf(QList<PlistCFType>{str("$null"), dictOf({"NS.keys", "NS.objects"},
                                                             {PlistCFType::createCFArray(keys),
                                                              PlistCFType::createCFArray(values)})} + more,
                     root);
}

TEST(KeyedArchiveTest, WritesKeysThenValuesThenTheClass)
{
    const PlistCFType empty = PlistCFType::createNSDictionaryStringCFType({}, false);
    EXPECT_EQ(empty.toString(), "{$archiver : NSKeyedArchiver, $objects : [$null, {NS.keys : [], NS.objects : [], "
                                "$class : 2}, {$classes : [NSDictionary, NSObject], $classname : NSDictionary}], "
                                "$top : {root : 1}, $version : 100000}");
    EXPECT_TRUE(empty.get("$objects").at(1).get("$class").isCFKeyedArchiverUID());

    QHash<QString, PlistCFType> table;
    table.insert("first", str("one"));
    table.insert("second", PlistCFType::createCFNumberInt32(2));
    const QStringList order = table.keys();
    const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(table, true);
    const PlistCFType objects = archive.get("$objects");
    EXPECT_EQ(objects.at(1).toString(), "{NS.keys : [2, 3], NS.objects : [4, 5], $class : 6}");
    EXPECT_TRUE(objects.at(1).get("NS.keys").at(1).isCFKeyedArchiverUID());
    EXPECT_EQ(objects.at(2).CFStringQString() + objects.at(3).CFStringQString(), order.join(""));
    EXPECT_EQ(objects.at(4).toString() + objects.at(5).toString(),
              table.value(order[0]).toString() + table.value(order[1]).toString());
    EXPECT_EQ(objects.at(6).toString(),
              "{$classes : [NSMutableDictionary, NSDictionary, NSObject], $classname : NSMutableDictionary}");
    EXPECT_EQ(objects.array_size(), 7);

    // The values were handed over: the table's handles are views into the archive now.
    EXPECT_EQ(table.value("first").ref(), objects.at(4 + order.indexOf("first")).ref());
    EXPECT_EQ(PlistCFType::createCFArray({table.value("first")}).array_size(), 0);

    // The root object opened one level deep: its UID fields stay, "$class" is resolved.
    const QHash<QString, PlistCFType> fields = archive.NSKeyedArchiver();
    EXPECT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.value("NS.objects").toString(), "[4, 5]");
    EXPECT_EQ(fields.value("$class").ref(), objects.at(6).ref());
}

TEST(KeyedArchiveTest, ReadsBackWhatItWritesAsIndependentCopies)
{
    QHash<QString, PlistCFType> table;
    table.insert("text", str(QString::fromUtf8("h\xC3\xA9llo")));
    table.insert("list", PlistCFType::createCFArray({str("a"), uid(3)}));
    table.insert("data", PlistCFType::createCFData(QByteArray("\0x", 2)));
    table.insert("", PlistCFType::createCFNumberInt64(-7));
    QHash<QString, QString> expected;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        expected.insert(it.key(), it.value().toString());

    QHash<QString, PlistCFType> back;
    {
        const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(table, false);
        EXPECT_EQ(PlistCFType::parseNSDictionaryStringCFType(archive).size(), 4);
        // As it would be stored.
        back = PlistCFType::parseNSDictionaryStringCFType(
            PlistCFType::createCFPropertyList(archive.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0)));
    }
    ASSERT_EQ(back.size(), 4);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(back.value(it.key()).toString(), it.value()) << it.key().toStdString();
    EXPECT_EQ(PlistCFType::createCFArray({back.value("list")}).toString(), "[[a, 3]]");
}

TEST(KeyedArchiveTest, ReadsAHandWrittenDictionaryArchive)
{
    // NSDictionary {name: "Bob", count: 3} laid out as Apple's archiver writes it; the
    // class name string is shared by "$classes" and "$classname".
    Writer w;
    w.refSize = 1;
    const QByteArray bytes = w.assemble({
        w.dict({1, 2, 3, 4}, {5, 6, 7, 8}), Writer::ascii("$version"), Writer::ascii("$archiver"),
        Writer::ascii("$top"), Writer::ascii("$objects"), Writer::integer(100000), Writer::ascii("NSKeyedArchiver"),
        w.dict({9}, {10}), w.array({11, 12, 13, 14, 15, 16, 17}), Writer::ascii("root"), Writer::uid(1),
        Writer::ascii("$null"), w.dict({18, 20, 22}, {19, 21, 23}), Writer::ascii("name"), Writer::ascii("count"),
        Writer::ascii("Bob"), Writer::integer(3), w.dict({24, 26}, {25, 27}), Writer::ascii("NS.keys"),
        w.array({28, 29}), Writer::ascii("NS.objects"), w.array({30, 31}), Writer::ascii("$class"), Writer::uid(6),
        Writer::ascii("$classes"), w.array({27, 32}), Writer::ascii("$classname"), Writer::ascii("NSDictionary"),
        Writer::uid(2), Writer::uid(3), Writer::uid(4), Writer::uid(5), Writer::ascii("NSObject")});
    const PlistCFType archive = PlistCFType::createCFPropertyList(bytes);
    const QHash<QString, PlistCFType> table = PlistCFType::parseNSDictionaryStringCFType(archive);
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.value("name").CFStringQString(), "Bob");
    EXPECT_EQ(table.value("count").CFNumberInt(0), 3);
    EXPECT_EQ(archive.NSKeyedArchiver().value("$class").toString(),
              "{$classes : [NSDictionary, NSObject], $classname : NSDictionary}");
}

TEST(KeyedArchiveTest, ObjectsThatReferToEachOtherResolveOnceAndStop)
{
    // Alice's friend is Bob, whose friend is Alice.
    const PlistCFType friends = archiveOf(
        {str("$null"), dictOf({"name", "friend", "age", "$class"}, {uid(2), uid(3), PlistCFType::createCFNumberInt32(30), uid(5)}),
         str("Alice"), dictOf({"name", "friend", "$class"}, {uid(4), uid(1), uid(5)}), str("Bob"),
         dictOf({"$classes", "$classname"}, {PlistCFType::createCFArray({str("Person"), str("NSObject")}), str("Person")})},
        1);
    const QHash<QString, PlistCFType> alice = friends.NSKeyedArchiver();
    ASSERT_EQ(alice.size(), 4);
    EXPECT_EQ(alice.value("name").CFStringQString(), "Alice");
    EXPECT_EQ(alice.value("age").CFNumberInt(0), 30);
    EXPECT_EQ(alice.value("$class").get("$classname").CFStringQString(), "Person");
    EXPECT_EQ(alice.value("friend").toString(), "{name : 4, friend : 1, $class : 5}");

    const PlistCFType selfish = archiveOf({str("$null"), dictOf({"me", "gone", "zero"}, {uid(1), uid(99), uid(0)})}, 1);
    const QHash<QString, PlistCFType> fields = selfish.NSKeyedArchiver();
    EXPECT_EQ(fields.value("me").ref(), selfish.get("$objects").at(1).ref());
    EXPECT_EQ(fields.value("gone").typeId(), 16u);  // past the end of "$objects"
    EXPECT_EQ(fields.value("zero").CFStringQString(), "$null");

    // A dictionary archive whose entry names the dictionary itself: a copy, UIDs kept.
    const PlistCFType looped = dictionaryArchive({uid(2)}, {uid(1)}, {str("loop")});
    const QHash<QString, PlistCFType> entries = PlistCFType::parseNSDictionaryStringCFType(looped);
    EXPECT_EQ(entries.value("loop").toString(), "{NS.keys : [2], NS.objects : [1]}");
    EXPECT_NE(entries.value("loop").ref(), looped.get("$objects").at(1).ref());
}

TEST(KeyedArchiveTest, RootsThatNameNoDictionaryGiveEmptyTables)
{
    PlistCFType rootless = PlistCFType::createNSDictionaryStringCFType({}, false);
    rootless.put("$top", PlistCFType::createCFDictionary());  // object 0, "$null"
    EXPECT_TRUE(rootless.NSKeyedArchiver().isEmpty());
    EXPECT_TRUE(PlistCFType::parseNSDictionaryStringCFType(rootless).isEmpty());
    for (long root : {0L, 7L, 4294967295L}) {
        const PlistCFType archive = dictionaryArchive({uid(2)}, {uid(2)}, {str("k")}, root);
        EXPECT_TRUE(PlistCFType::parseNSDictionaryStringCFType(archive).isEmpty()) << root;
        EXPECT_TRUE(archive.NSKeyedArchiver().isEmpty()) << root;
    }
    EXPECT_TRUE(PlistCFType().NSKeyedArchiver().isEmpty());
    EXPECT_TRUE(PlistCFType::parseNSDictionaryStringCFType(PlistCFType::createCFArray()).isEmpty());
}

TEST(KeyedArchiveTest, DictionaryEntriesFollowTheShorterListAndTheLastKey)
{
    const PlistCFType archive = dictionaryArchive(
        {uid(2), uid(3), uid(2), uid(5), PlistCFType::createCFNumberInt32(2), uid(2)},
        {uid(4), uid(4), uid(6), uid(99), uid(3)},
        {str("k"), str("other"), str("first"), PlistCFType::createCFNumberInt32(5), str("last")});
    const QHash<QString, PlistCFType> table = PlistCFType::parseNSDictionaryStringCFType(archive);
    // Five pairs: "k" twice (the later wins), "other", a key that is no string (""), and
    // a key that is no UID, which reads object 0.
    ASSERT_EQ(table.size(), 4);
    EXPECT_EQ(table.value("k").CFStringQString(), "last");
    EXPECT_EQ(table.value("other").CFStringQString(), "first");
    EXPECT_EQ(table.value("").typeId(), 16u);
    EXPECT_EQ(table.value("$null").CFStringQString(), "other");
}

TEST(KeyedArchiveTest, LeavesOutValuesThatCannotBeHandedOver)
{
    PlistCFType container = dictOf({"inside"}, {str("taken")});
    const PlistCFType shared = str("shared");
    QHash<QString, PlistCFType> table;
    table.insert("none", PlistCFType());
    table.insert("borrowed", container.get("inside"));
    table.insert("a", shared);
    table.insert("b", shared);
    table.insert("fine", str("kept"));
    const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(table, false);
    // Every UID still names the object written for it.
    const QHash<QString, PlistCFType> back = PlistCFType::parseNSDictionaryStringCFType(archive);
    EXPECT_EQ(back.size(), 2);
    EXPECT_EQ(back.value("fine").CFStringQString(), "kept");
    EXPECT_EQ(back.value("a").CFStringQString() + back.value("b").CFStringQString(), "shared");
    EXPECT_EQ(archive.get("$objects").at(1).get("$class").CFKeyedArchiverUIDGetValue(), 6u);
    EXPECT_EQ(container.toString(), "{inside : taken}");
}

TEST(KeyedArchiveTest, CopiesOfOneSharedValueStayWithinABudget)
{
    // A thousand keys naming one array of 5,000 items: a copy for each key would turn an
    // archive of ten thousand nodes into five million.
    PlistCFType big = PlistCFType::createCFArray();
    for (int i = 0; i < 5000; ++i)
        big.append(PlistCFType::createCFNumberInt32(i));
    QList<PlistCFType> keys, values, objects;
    for (int i = 0; i < 1000; ++i) {
        keys << uid(2 + i);
        values << uid(1002);
        objects << str(QString("k%1").arg(i));
    }
    const QHash<QString, PlistCFType> table =
        PlistCFType::parseNSDictionaryStringCFType(dictionaryArchive(keys, values, objects << big));
    ASSERT_EQ(table.size(), 1000);
    int copies = 0;
    for (const PlistCFType& value : table)
        copies += value.array_size() == 5000 ? 1 : 0;
    EXPECT_GE(copies, 5);
    EXPECT_LE(copies, 40);
    EXPECT_EQ(table.value("k999").array_size(), 5000);  // the latest keys come first
    EXPECT_EQ(table.value("k0").typeId(), 16u);
}

TEST(KeyedArchiveTest, ReadsRealMessagePreviewArchives)
{
    const QDir folder(testenv::realData("imessage-exporter-blobs/url_message"));
    const QList<std::tuple<const char*, int, const char*, int> > known = {
        {"URL.plist", 20, "RichLink", 3}, {"Twitter.plist", 48, "RichLink", 3},
        {"Reminder.plist", 8, "RichLink", 3}, {"MetadataURL.plist", 39, "LPSharingMetadataWrapper", 4}};
    for (const auto& k : known) {
        const PlistCFType archive = PlistCFType::createCFPropertyListFromFile(folder.filePath(std::get<0>(k)));
        EXPECT_EQ(archive.get("$objects").array_size(), std::get<1>(k)) << std::get<0>(k);
        const QHash<QString, PlistCFType> root = archive.NSKeyedArchiver();
        EXPECT_EQ(root.value("$class").get("$classname").CFStringQString(), std::get<2>(k)) << std::get<0>(k);
        EXPECT_EQ(root.size(), std::get<3>(k)) << std::get<0>(k);
    }

    const PlistCFType url = PlistCFType::createCFPropertyListFromFile(folder.filePath("URL.plist"));
    const QHash<QString, PlistCFType> root = url.NSKeyedArchiver();
    EXPECT_FALSE(root.value("richLinkIsPlaceholder").CFNumberBool(true));
    const PlistCFType metadata = root.value("richLinkMetadata");
    EXPECT_EQ(metadata.dict_size(), 8);
    EXPECT_EQ(metadata.get("version").CFNumberInt(0), 1);
    EXPECT_EQ(url.get("$objects").at(int(metadata.get("title").CFKeyedArchiverUIDGetValue())).CFStringQString(),
              "Christopher Sardegna");

    const PlistCFType twitter = PlistCFType::createCFPropertyListFromFile(folder.filePath("Twitter.plist"));
    const quint32 summary = twitter.NSKeyedArchiver().value("richLinkMetadata").get("summary").CFKeyedArchiverUIDGetValue();
    EXPECT_EQ(twitter.get("$objects").at(int(summary)).CFStringQString(),
              QString::fromUtf8("\xE2\x80\x9CHello Twitter, meet Bella\xE2\x80\x9D"));
}

TEST(KeyedArchiveTest, ReadsEveryFileRecordOfARealBackupManifest)
{
    QTemporaryDir dir;
    Sqlite3DB db;
    db.openThrow(testenv::copyInto(testenv::realData("mvt-ios14-backup/Manifest.db"), dir.path()), Sqlite3DB::ReadOnly);
    Sqlite3Cursor rows = db.queryThrow("select fileID, relativePath, flags, file from Files");
    int count = 0, pathsMatching = 0, withKey = 0;
    qint64 fileBytes = 0;
    while (rows.moveNext()) {
        ++count;
        const PlistCFType archive = PlistCFType::createCFPropertyList(rows.getBlob("file"));
        const QHash<QString, PlistCFType> record = archive.NSKeyedArchiver();
        ASSERT_EQ(record.value("$class").get("$classname").CFStringQString(), "MBFile") << count;
        pathsMatching += record.value("RelativePath").CFStringQString() == rows.getText("relativePath") ? 1 : 0;
        withKey += record.value("EncryptionKey").get("NS.data").isCFData() ? 1 : 0;
        fileBytes += rows.getInt("flags") == 1 ? record.value("Size").CFNumberInt64(0) : 0;
        if (rows.getText("fileID") == "3d0d7e5fb2ce288813306e4d4636395e047a3d28") {
            EXPECT_EQ(record.value("RelativePath").CFStringQString(), "Library/SMS/sms.db");
            EXPECT_EQ(record.value("Size").CFNumberInt64(0), 278528);
            EXPECT_EQ(record.value("ProtectionClass").CFNumberInt(0), 4);
            EXPECT_EQ(record.value("Mode").CFNumberInt(0), 33188);
            EXPECT_EQ(record.value("Digest").CFDataLength(), 20);
            EXPECT_EQ(record.value("EncryptionKey").get("NS.data").CFDataLength(), 44);
        }
    }
    EXPECT_EQ(count, 3721);
    EXPECT_EQ(pathsMatching, 3721);
    EXPECT_EQ(withKey, 1089);
    EXPECT_EQ(fileBytes, 182028381);
}

}  // namespace
