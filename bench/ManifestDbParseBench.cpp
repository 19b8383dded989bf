// Reading a whole Manifest.db with MBDBParser::parse against the same rows read with
// plain sqlite3 calls, each MBFile archive decoded with libplist's C calls into a plain
// struct. One generated index of 100,000 files whose archives are shaped like a real
// one (digest, inline NSMutableData encryption key of 44 bytes).
#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kFiles = 100000;
const int kRuns = 5;

struct PlainItem {
    std::string domain, path, digest, key, target;
    uint64_t mode = 0, inode = 0, uid = 0, gid = 0, mtime = 0, ctime = 0, birth = 0, size = 0, pclass = 0;
};

void makeIndex(const QString& path)
{
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    db.executeThrow("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
    db.beginTran();
    for (int i = 0; i < kFiles; ++i) {
        MBDBParser::_MBDBItem item;
        item.domain.setVal(QByteArray(i % 7 ? "HomeDomain" : "MediaDomain"));
        item.path.setVal(QStringLiteral("Library/Folder%1/Sub%2/file-%3.dat").arg(i % 97).arg(i % 13).arg(i).toUtf8());
        item.mode = i % 5 ? 0x81A4 : 0x41ED;
        item.inode = quint64(100000 + i);
        item.userId = item.groupId = 501;
        item.lastModified = item.lastStatusChange = item.birth = quint32(1600000000 + i);
        item.size = i * 37;
        item.protectionClass = 3;
        if (!item.isFolder()) {
            item.digest.setVal(QByteArray(20, char(i)));
            item.encryptionKey.setVal(QByteArray(44, char(i >> 3)));
        }
        Sqlite3Sql sql("insert into Files values(?,?,?,?,?)");
        sql.addTextParam(item.backupFileName());
        sql.addTextParam(item.domain.toString());
        sql.addTextParam(item.path.toString());
        sql.addIntParam(item.isFolder() ? 2 : 1);
        sql.addBlobParam(MBDBParser::mbFilePlist(item));
        db.executeKeptThrow(sql);
    }
    db.commitTran();
}

uint64_t uintOf(plist_t node)
{
    uint64_t v = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &v);
    return v;
}

plist_t deref(plist_t objects, plist_t node)
{
    if (node && plist_get_node_type(node) == PLIST_UID) {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return plist_array_get_item(objects, uint32_t(uid));
    }
    return node;
}

std::string dataOf(plist_t objects, plist_t node)
{
    node = deref(objects, node);
    if (node && plist_get_node_type(node) == PLIST_DICT)
        node = plist_dict_get_item(node, "NS.data");
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::string();
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    std::string out(bytes, length);
    free(bytes);
    return out;
}

size_t plainRead(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select domain, relativePath, file from Files", -1, &stmt, nullptr);
    std::vector<PlainItem> items;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        PlainItem item;
        item.domain = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        item.path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        plist_t archive = nullptr;
        plist_from_bin(static_cast<const char*>(sqlite3_column_blob(stmt, 2)), uint32_t(sqlite3_column_bytes(stmt, 2)), &archive);
        plist_t objects = plist_dict_get_item(archive, "$objects");
        plist_t root = plist_array_get_item(objects, 1);
        item.digest = dataOf(objects, plist_dict_get_item(root, "Digest"));
        item.key = dataOf(objects, plist_dict_get_item(root, "EncryptionKey"));
        item.mode = uintOf(plist_dict_get_item(root, "Mode"));
        item.inode = uintOf(plist_dict_get_item(root, "InodeNumber"));
        item.uid = uintOf(plist_dict_get_item(root, "UserID"));
        item.gid = uintOf(plist_dict_get_item(root, "GroupID"));
        item.mtime = uintOf(plist_dict_get_item(root, "LastModified"));
        item.ctime = uintOf(plist_dict_get_item(root, "LastStatusChange"));
        item.birth = uintOf(plist_dict_get_item(root, "Birth"));
        item.size = uintOf(plist_dict_get_item(root, "Size"));
        item.pclass = uintOf(plist_dict_get_item(root, "ProtectionClass"));
        items.push_back(std::move(item));
        plist_free(archive);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return items.size();
}

template <typename F>
double millis(F f, size_t& count)
{
    const auto start = std::chrono::steady_clock::now();
    count = f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    makeIndex(temp.filePath("Manifest.db"));
    BackupManifest backup(temp.path());
    std::printf("| run | parse | plain | ratio |\n|---|---|---|---|\n");
    for (int run = 0; run <= kRuns; ++run) {
        size_t parsed = 0;
        size_t plain = 0;
        const double p = millis([&] { return size_t(MBDBParser::parse(backup).items.size()); }, parsed);
        const double q = millis([&] { return plainRead(temp.filePath("Manifest.db")); }, plain);
        if (parsed != size_t(kFiles) || plain != size_t(kFiles))
            return 1;
        if (run > 0)
            std::printf("| %d | %.1f ms | %.1f ms | %.2f |\n", run, p, q, p / q);
    }
    return 0;
}
