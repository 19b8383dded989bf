#include "BackupFixture.h"

#include "itunes/MBDBParser.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

using Item = MBDBParser::_MBDBItem;
using Field = MBDBParser::_MBDBBinary;

// The order as it was first written: both texts decoded at every comparison. The
// writer's order must stay exactly this one.
bool decodedLess(const Item& a, const Item& b)
{
    const int byDomain = QString::compare(a.domain.toString(), b.domain.toString(), Qt::CaseSensitive);
    if (byDomain != 0)
        return byDomain < 0;
    return QString::compare(a.path.toString(), b.path.toString(), Qt::CaseSensitive) < 0;
}

Field field(const QByteArray& bytes, quint16 length)
{
    Field f;
    f.data = bytes;
    f.length = length;
    return f;
}

Field text(const QByteArray& bytes)
{
    return field(bytes, quint16(bytes.size()));
}

std::vector<Field> domains()
{
    return {
        text("HomeDomain"),
        text("homedomain"),
        text("Home"),
        text("HomeDomainX"),
        text(QByteArray("HomeDomain\0junk", 15)),
        text("CameraRollDomain"),
        text("AppDomain-com.example.\xc3\xa9t\xc3\xa9"),
        field("HomeDomain", 0xFFFF),  // null: no text, whatever bytes it holds
        field("HomeDomain", 0),
        text(""),
    };
}

std::vector<Field> paths()
{
    const QByteArray base = "Library/SMS/Attachments/";  // longer than a word
    std::vector<Field> list = {
        text(""),
        text("Library"),
        text("Library/SMS"),
        text("Library/SMS/"),
        text("Library/SMS/sms.db"),
        text(QByteArray("Library/SMS/sms.db\0-wal", 23)),
        text("Library/SMS/sms.db-wal"),
        text("library/sms/sms.db"),
        text("Library/SMS/Z"),
        text("Library/SMS/a"),
        text("Library/SMS/\xc3\xa9.jpg"),    // é composed
        text("Library/SMS/e\xcc\x81.jpg"),   // é decomposed
        text("Library/SMS/\xf0\x9f\x98\x80"),  // above U+FFFF: a surrogate pair
        text("Library/SMS/\xef\xbc\xa1"),    // U+FF21: after the pair in UTF-16, before it as bytes
        text("Library/SMS/\xee\x80\x80"),    // U+E000
        text("\xef\xbb\xbfLibrary/SMS"),     // a leading byte order mark, dropped when decoded
        text("\xef\xbb\xbf"),
        text("Library/SMS/\xc3"),            // cut-off sequence
        text("Library/SMS/\xc3("),           // broken sequence
        text("Library/SMS/\xe2\x82"),        // cut off after two of three bytes
        text("Library/SMS/\xe2\x82("),
        text("Library/SMS/\xff"),
        text("Library/SMS/\xed\xa0\x80"),    // an encoded surrogate
        text("Library/SMS/\x7f"),
        field("Library/SMS/sms.db", 4),      // length other than the byte count
    };
    // Differences on either side of each word edge of the shared prefix.
    for (int at : {6, 7, 8, 9, 15, 16, 17, 23, 24, 25}) {
        for (char c : {'0', 'z'}) {
            QByteArray p = base + "0123456789";
            p[at] = c;
            list.push_back(text(p));
        }
    }
    return list;
}

std::vector<Item> items()
{
    std::vector<Item> list;
    for (const Field& domain : domains()) {
        for (const Field& path : paths()) {
            Item item;
            item.domain = domain;
            item.path = path;
            item.inode = list.size();
            list.push_back(item);
        }
    }
    return list;
}

}  // namespace

// Every pair of records, with text of every kind, compares as the decoded texts do.
TEST(MBDBItemOrder, EveryPairComparesAsTheDecodedTexts)
{
    const std::vector<Item> all = items();
    for (const Item& a : all) {
        for (const Item& b : all) {
            if (compareMBDBItemLess(a, b) != decodedLess(a, b)) {
                ADD_FAILURE() << "domain " << a.domain.data.toHex().constData() << " path "
                              << a.path.data.toHex().constData() << " against domain "
                              << b.domain.data.toHex().constData() << " path " << b.path.data.toHex().constData();
                return;
            }
        }
    }
}

// The writer's sort keeps equal records in their first order, so the written index comes
// out the same, record for record, whether it sorts the records or keys made of them.
TEST(MBDBItemOrder, TheWritersSortGivesTheSameIndex)
{
    std::vector<Item> reference = items();
    std::reverse(reference.begin(), reference.end());
    QList<Item> written(reference.begin(), reference.end());
    QList<Item> sortedAsRecords = written;
    std::stable_sort(reference.begin(), reference.end(), decodedLess);
    std::stable_sort(sortedAsRecords.begin(), sortedAsRecords.end(), compareMBDBItemLess);
    sortMBDBItems(written);
    ASSERT_EQ(written.size(), int(reference.size()));
    for (int i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(written[i].inode, reference[size_t(i)].inode);
        EXPECT_EQ(sortedAsRecords[i].inode, reference[size_t(i)].inode);
        EXPECT_EQ(written[i].path.data, reference[size_t(i)].path.data);
    }
}

namespace {

// (domain, path, file) of every row of a Manifest.db, by rowid.
std::vector<std::vector<QByteArray>> rowsOf(const QString& index)
{
    std::vector<std::vector<QByteArray>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(index.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "select domain, relativePath, file from Files order by rowid", -1, &select,
                              nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::vector<QByteArray> row;
            for (int i = 0; i < 3; ++i)
                row.emplace_back(static_cast<const char*>(sqlite3_column_blob(select, i)), sqlite3_column_bytes(select, i));
            rows.push_back(row);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

}  // namespace

// A Manifest.db gets only the changed rows: the rows left alone stay as they were, and
// the new ones come in the writer's order, whatever order the records were handed in.
TEST(MBDBItemOrder, NewRowsOfAManifestDbComeInTheWritersOrder)
{
    QTemporaryDir temp;
    BackupManifest backup(fixture::copyOf("b-plain-db", temp));
    const QString index = backup.dir.absoluteFilePath("Manifest.db");
    const auto before = rowsOf(index);
    ASSERT_GT(before.size(), 3u);
    MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
    const QString local = fixture::writeFile(temp.filePath("new"), "new");
    for (const char* path : {"Media/z.jpg", "Media/B/a.jpg", "Media/a/\xc3\xa9.jpg", "Media/a/e.jpg", "Media/A.jpg"})
        for (const char* domain : {"MediaDomain", "CameraRollDomain", "AppDomain-com.example"})
            ASSERT_TRUE(MBDBParser::appendFile(map, false, local, domain, QString::fromUtf8(path), std::nullopt, nullptr, nullptr, nullptr));
    auto& modified = map.items[MBDBParser::getFileHashName(QString::fromUtf8(before[1][0]), QString::fromUtf8(before[1][1]))];
    modified.modified = true;
    modified.size = 12345;
    map.items[MBDBParser::getFileHashName(QString::fromUtf8(before[2][0]), QString::fromUtf8(before[2][1]))].removed = true;
    MBDBParser::save2File(map.items.values(), backup);

    const auto after = rowsOf(index);
    std::vector<Item> added;
    for (const Item& item : map.items)
        if (item.added)
            added.push_back(item);
    std::stable_sort(added.begin(), added.end(), decodedLess);
    ASSERT_EQ(after.size(), before.size() - 1 + added.size());
    for (size_t i = 0, j = 0; i < before.size(); ++i) {
        if (i == 2)
            continue;  // removed
        SCOPED_TRACE(before[i][1].toStdString());
        EXPECT_EQ(after[j][1], before[i][1]);
        EXPECT_EQ(after[j][2] == before[i][2], i != 1);  // only the modified row changed
        ++j;
    }
    for (size_t i = 0; i < added.size(); ++i) {
        const auto& row = after[before.size() - 1 + i];
        EXPECT_EQ(row[0] + '-' + row[1], added[i].domain.data + '-' + added[i].path.data) << i;
    }
}
