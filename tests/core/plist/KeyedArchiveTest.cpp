// NSKeyedArchiver archives: the builder and the two readers on archives written here and
// by Apple's archiver (message previews, a backup manifest), and archives whose UIDs
// point anywhere.
#include "core/plist/PlistCFType.h"

#include "platform/sqlite/Sqlite3DB.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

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
    return dictOf({"$archiver", "$objects", "$top"},
                  {str("NSKeyedArchiver"), PlistCFType::createCFArray(objects), dictOf({"root"}, {uid(root)})});
}

// A dictionary archive (object 1) whose NS.keys and NS.objects hold the given items.
PlistCFType dictionaryArchive(const QList<PlistCFType>& keys, const QList<PlistCFType>& values,
                              const QList<PlistCFType>& more, long root = 1)
{
    const PlistCFType dict = dictOf({"NS.keys", "NS.objects"},
                                    {PlistCFType::createCFArray(keys), PlistCFType::createCFArray(values)});
    return archiveOf(QList<PlistCFType>{str("$null"), dict} + more, root);
}

QHash<QString, QString> rendered(const QHash<QString, PlistCFType>& table)
{
    QHash<QString, QString> out;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

TEST(KeyedArchiveTest, ReadsBackWhatItWritesAsIndependentCopies)
{
    EXPECT_EQ(PlistCFType::createNSDictionaryStringCFType({}, false).toString(),
              "{$archiver : NSKeyedArchiver, $objects : [$null, {NS.keys : [], NS.objects : [], $class : 2}, "
              "{$classes : [NSDictionary, NSObject], $classname : NSDictionary}], $top : {root : 1}, $version : 100000}");
    QHash<QString, PlistCFType> table{{"text", str(QString::fromUtf8("h\xC3\xA9llo"))},
                                      {"list", PlistCFType::createCFArray({str("a"), uid(3)})},
                                      {"", PlistCFType::createCFNumberInt64(-7)}};
    const QHash<QString, QString> expected = rendered(table);
    // Values that cannot be handed over are left out, so that every UID names the object
    // written for it: no node, a borrowed child, one node under two keys.
    PlistCFType container = dictOf({"inside"}, {str("taken")});
    const PlistCFType shared = str("shared");
    table.insert("none", PlistCFType());
    table.insert("borrowed", container.get("inside"));
    table.insert("a", shared);
    table.insert("b", shared);
    QHash<QString, PlistCFType> back;
    {
        const PlistCFType archive = PlistCFType::createNSDictionaryStringCFType(table, true);
        const PlistCFType objects = archive.get("$objects");
        EXPECT_EQ(objects.at(1).toString(), "{NS.keys : [2, 3, 4, 5], NS.objects : [6, 7, 8, 9], $class : 10}");
        EXPECT_EQ(objects.at(10).get("$classes").toString(), "[NSMutableDictionary, NSDictionary, NSObject]");
        EXPECT_EQ(archive.NSKeyedArchiver().value("$class").ref(), objects.at(10).ref());
        // The values were handed over: the table's handles are views into the archive now.
        EXPECT_EQ(plist_get_parent(table.value("text").ref()), objects.ref());
        back = PlistCFType::parseNSDictionaryStringCFType(
            PlistCFType::createCFPropertyList(archive.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0)));
    }
    EXPECT_EQ(back.take(back.contains("a") ? "a" : "b").toString(), "shared");
    EXPECT_EQ(rendered(back), expected);
    EXPECT_EQ(PlistCFType::createCFArray({back.value("list")}).toString(), "[[a, 3]]");
    EXPECT_EQ(container.toString(), "{inside : taken}");
}

TEST(KeyedArchiveTest, ViewsKeepTheirTreeAliveAfterTheContainerHandleIsGone)
{
    const QByteArray bytes = PlistCFType::createNSDictionaryStringCFType({{"k", str("value")}}, false)
                                 .CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
    // Each container below is a temporary destroyed at the end of its statement.
    const QHash<QString, PlistCFType> fields = PlistCFType::createCFPropertyList(bytes).NSKeyedArchiver();
    const PlistCFType objects = PlistCFType::createCFPropertyList(bytes).get("$objects");
    const PlistCFType item = PlistCFType::createCFArray({str("x"), str("y")}).at(1);
    EXPECT_EQ(fields.value("NS.keys").toString(), "[2]");
    EXPECT_EQ(objects.at(2).CFStringQString(), "k");
    EXPECT_EQ(item.CFStringQString(), "y");
}

TEST(KeyedArchiveTest, UidsThatPointAnywhereResolveOnceOrToNothing)
{
    // Alice's friend is Bob, whose friend is Alice; "gone" lies past the objects.
    const PlistCFType friends = archiveOf(
        {str("$null"), dictOf({"name", "friend", "age", "gone", "zero"}, {uid(2), uid(3), PlistCFType::createCFNumberInt32(30), uid(99), uid(0)}),
         str("Alice"), dictOf({"name", "friend"}, {uid(4), uid(1)}), str("Bob")},
        1);
    const QHash<QString, PlistCFType> alice = friends.NSKeyedArchiver();
    EXPECT_EQ(rendered(alice), (QHash<QString, QString>{
                                   {"name", "Alice"}, {"friend", "{name : 4, friend : 1}"}, {"age", "30"},
                                   {"gone", "NULL"}, {"zero", "$null"}}));
    EXPECT_EQ(alice.value("friend").ref(), friends.get("$objects").at(3).ref());

    // A dictionary archive whose entry names the dictionary itself: a copy, UIDs kept.
    const PlistCFType looped = dictionaryArchive({uid(2)}, {uid(1)}, {str("loop")});
    EXPECT_EQ(rendered(PlistCFType::parseNSDictionaryStringCFType(looped)),
              (QHash<QString, QString>{{"loop", "{NS.keys : [2], NS.objects : [1]}"}}));

    // Roots that name no dictionary give empty tables.
    for (long root : {0L, 7L, 4294967295L}) {
        const PlistCFType archive = dictionaryArchive({uid(2)}, {uid(2)}, {str("k")}, root);
        EXPECT_TRUE(PlistCFType::parseNSDictionaryStringCFType(archive).isEmpty()) << root;
        EXPECT_TRUE(archive.NSKeyedArchiver().isEmpty()) << root;
    }
    EXPECT_TRUE(PlistCFType::parseNSDictionaryStringCFType(PlistCFType::createCFArray()).isEmpty());

    // Five pairs (the shorter list): "k" twice (the later wins), "other", a key that is no
    // string (""), and a key that is no UID, which reads object 0.
    const PlistCFType pairs = dictionaryArchive(
        {uid(2), uid(3), uid(2), uid(5), PlistCFType::createCFNumberInt32(2), uid(2)},
        {uid(4), uid(4), uid(6), uid(99), uid(3)},
        {str("k"), str("other"), str("first"), PlistCFType::createCFNumberInt32(5), str("last")});
    EXPECT_EQ(rendered(PlistCFType::parseNSDictionaryStringCFType(pairs)),
              (QHash<QString, QString>{{"k", "last"}, {"other", "first"}, {"", "NULL"}, {"$null", "other"}}));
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
    for (const auto& [name, objects, className] :
         {std::make_tuple("URL.plist", 20, "RichLink"), std::make_tuple("Twitter.plist", 48, "RichLink"),
          std::make_tuple("Reminder.plist", 8, "RichLink"),
          std::make_tuple("MetadataURL.plist", 39, "LPSharingMetadataWrapper")}) {
        const PlistCFType archive = PlistCFType::createCFPropertyListFromFile(folder.filePath(name));
        EXPECT_EQ(archive.get("$objects").array_size(), objects) << name;
        EXPECT_EQ(archive.NSKeyedArchiver().value("$class").get("$classname").CFStringQString(), className) << name;
    }
    const PlistCFType twitter = PlistCFType::createCFPropertyListFromFile(folder.filePath("Twitter.plist"));
    const QHash<QString, PlistCFType> root = twitter.NSKeyedArchiver();
    EXPECT_FALSE(root.value("richLinkIsPlaceholder").CFNumberBool(true));
    const quint32 summary = root.value("richLinkMetadata").get("summary").CFKeyedArchiverUIDGetValue();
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
        const QHash<QString, PlistCFType> record = archive.NSKeyedArchiver();  // views into `archive`
        ASSERT_EQ(record.value("$class").get("$classname").CFStringQString(), "MBFile") << count;
        pathsMatching += record.value("RelativePath").CFStringQString() == rows.getText("relativePath") ? 1 : 0;
        withKey += record.value("EncryptionKey").get("NS.data").isCFData() ? 1 : 0;
        fileBytes += rows.getInt("flags") == 1 ? record.value("Size").CFNumberInt64(0) : 0;
        if (rows.getText("fileID") == "3d0d7e5fb2ce288813306e4d4636395e047a3d28") {
            EXPECT_EQ(record.value("Size").CFNumberInt64(0) + record.value("Digest").CFDataLength(), 278528 + 20);
        }
    }
    EXPECT_EQ(count, 3721);
    EXPECT_EQ(pathsMatching, 3721);
    EXPECT_EQ(withKey, 1089);
    EXPECT_EQ(fileBytes, 182028381);
}

}  // namespace
