// File naming and index reading.
#include "itunes/MBDBParser.h"

#include "itunes/BackupManifest.h"
#include "itunes/MBDBFile.h"

#include "core/files/ConfinedFolder.h"
#include "core/files/CountingReader.h"
#include "core/plist/PlistCFType.h"
#include <plist/plist.h>
#include "platform/sqlite/Sqlite3DB.h"
#include "stores/ReadOnlySource.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <stdexcept>

QString MBDBParser::_MBDBBinary::toString() const
{
    if (!isValid())
        return QString();
    const int nul = data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? data : data.left(nul));
}

void MBDBParser::_MBDBBinary::setVal(const QByteArray& bytes)
{
    data = bytes;
    length = quint16(bytes.size());
}

QString MBDBParser::_MBDBItem::backupFileName() const
{
    return getFileHashName(domain.toString(), path.toString());
}

bool MBDBParser::isIos10Mbdb(const QDir& dir)
{
    return !QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("Manifest.mbdb")))
           && QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("Manifest.db")));
}

bool MBDBParser::isIos10Mbdb(const ConfinedFolder& folder)
{
    return folder.kindThrow(QStringLiteral("Manifest.mbdb")) == ConfinedFolder::Missing
           && folder.kindThrow(QStringLiteral("Manifest.db")) != ConfinedFolder::Missing;
}

QString MBDBParser::getFileHashName(const QString& domain, const QString& path)
{
    const QByteArray text = (domain + QLatin1Char('-') + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

QString MBDBParser::getBKFilePath(const QDir& dir, const QString& id, bool makeDir)
{
    if (!isIos10Mbdb(dir))
        return dir.absoluteFilePath(id);
    const QString path = dir.absoluteFilePath(QStringLiteral("%1/%2").arg(id.left(2), id));
    if (makeDir)
        QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QString MBDBParser::getBKFilePath(const ConfinedFolder& folder, const QString& id)
{
    return QDir(folder.path()).absoluteFilePath(isIos10Mbdb(folder) ? QStringLiteral("%1/%2").arg(id.left(2), id) : id);
}

QByteArray MBDBParser::readFileHash(const QString& path, const std::function<void(qint64)>& read)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    CountingReader counted(file, read);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&counted))
        return QByteArray();
    return hash.result();
}

bool MBDBParser::isSafeRelativePath(const QString& path)
{
    // No file system the index is restored to holds a longer path, and a bound on its
    // length bounds its depth, which the folder tree and its walks follow.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.toUtf8().size() >= kMaxPathBytes)
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QByteArray MBDBParser::fileDescKeyOf(Sqlite3DB& db, const QString& password)
{
    const QByteArray secret = password.toUtf8();
    if (secret.isEmpty())
        return QByteArray();
    if (!db.hasStoredTableThrow(QStringLiteral("Properties")))
        return QByteArray();
    Sqlite3Cursor salt = db.queryThrow("select * from Properties where key='salt' limit 1");
    if (!salt.moveNext())
        return QByteArray();
    return fileDescKey(secret, salt.getBlob(QStringLiteral("value")));
}

void MBDBParser::insertItem(MBDBItemMap& map, const _MBDBItem& item)
{
    map.items.insert(item.backupFileName(), item);
    if (qint64(item.inode) > map.inodeCounter)
        map.inodeCounter = int(quint32(item.inode));
}

MBDBParser::MBDBItemMap MBDBParser::parse(BackupManifest& backup, const ConfinedFolder* held)
{
    MBDBItemMap map;
    const QString root = held ? held->reach() : backup.dir.absolutePath();
    if (held ? isIos10Mbdb(*held) : isIos10Mbdb(backup.dir)) {
        backup.refreshDecryptedIndexThrow(held);
        parseManifestDb(backup, root, map);
        return map;
    }
    const QString name = QStringLiteral("Manifest.mbdb");
    for (const _MBDBItem& item : readMbdbFile(root + QLatin1Char('/') + name, backup.dir.absoluteFilePath(name)))
        insertItem(map, item);
    return map;
}

namespace {

// An MBFile archive read straight from its libplist nodes: the root object is item 1 of
// "$objects" as "$top"/"root" names it, and a field that holds a UID is replaced by the
// object it names (one level, index checked against the array).
class MBFileArchive {
public:
    explicit MBFileArchive(const PlistCFType& plist)
    {
        plist_t top = plist.ref();
        if (!top || plist_get_node_type(top) != PLIST_DICT)
            return;
        objects = plist_dict_get_item(top, "$objects");
        if (!objects || plist_get_node_type(objects) != PLIST_ARRAY)
            return;
        plist_t root = plist_dict_get_item(top, "$top");
        root = root && plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "root") : nullptr;
        root = resolve(root);
        if (root && plist_get_node_type(root) == PLIST_DICT)
            file = root;
    }

    bool isValid() const { return file != nullptr; }

    plist_t field(const char* key) const { return resolve(plist_dict_get_item(file, key)); }

    // An integer field, or 0.
    quint64 number(const char* key) const
    {
        plist_t node = field(key);
        uint64_t value = 0;
        if (node && plist_get_node_type(node) == PLIST_UINT)
            plist_get_uint_val(node, &value);
        return value;
    }

    bool has(const char* key) const { return field(key) != nullptr; }

    // The bytes of an NSData/NSMutableData object (its "NS.data" the data itself or a
    // reference to it) or of plain data; false for anything else.
    bool bytes(const char* key, QByteArray& out) const
    {
        plist_t node = field(key);
        if (node && plist_get_node_type(node) == PLIST_DICT)
            node = resolve(plist_dict_get_item(node, "NS.data"));
        if (!node || plist_get_node_type(node) != PLIST_DATA)
            return false;
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        out = QByteArray(data, int(length));
        return true;
    }

    QString text(const char* key) const
    {
        plist_t node = field(key);
        if (!node || plist_get_node_type(node) != PLIST_STRING)
            return QString();
        uint64_t length = 0;
        const char* data = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(data, int(length));
    }

private:
    plist_t resolve(plist_t node) const
    {
        if (!node || plist_get_node_type(node) != PLIST_UID)
            return node;
        uint64_t index = 0;
        plist_get_uid_val(node, &index);
        return index < plist_array_get_size(objects) ? plist_array_get_item(objects, uint32_t(index)) : nullptr;
    }

    plist_t objects = nullptr;
    plist_t file = nullptr;
};

// `cells` counts the archives of one reading of the index together.
void fillFromArchive(MBDBParser::_MBDBItem& item, const QByteArray& bytes, PlistInputGuard::Allowance& cells)
{
    const PlistCFType plist = PlistCFType::createCFPropertyList(bytes, nullptr, &cells);
    const MBFileArchive archive(plist);
    if (!archive.isValid())
        return;
    const QString target = archive.text("Target");
    if (!target.isEmpty())
        item.linkTarget.setVal(target.toUtf8());
    QByteArray data;
    if (archive.bytes("Digest", data))
        item.digest.setVal(data);
    if (archive.bytes("EncryptionKey", data))
        item.encryptionKey.setVal(data);
    item.mode = quint16(archive.number("Mode"));
    item.inodeHigh = 0;
    item.inode = archive.number("InodeNumber");
    item.userId = quint32(archive.number("UserID"));
    item.groupId = quint32(archive.number("GroupID"));
    item.lastModified = quint32(archive.number("LastModified"));
    item.lastStatusChange = quint32(archive.number("LastStatusChange"));
    item.birth = quint32(archive.number("Birth"));
    item.size = qint64(archive.number("Size"));
    // Without "ProtectionClass" the class is the one the key names in its first four
    // bytes (little-endian), as the keys of devices do.
    if (archive.has("ProtectionClass"))
        item.protectionClass = qint8(archive.number("ProtectionClass"));
    else if (item.encryptionKey.isValid() && item.encryptionKey.data.size() >= 4)
        item.protectionClass = qint8(qFromLittleEndian<quint32>(item.encryptionKey.data.constData()));
}

}  // namespace

void MBDBParser::openManifestDbThrow(Sqlite3DB& db, const QString& path, bool write, const QString& shownAs)
{
    db.describeFile(describedIndex());
    // Read as every file from outside: the backup's folder stays as it was, and a log
    // beside the index (a change left unfinished) is applied to a private copy.
    if (write)
        db.openThrow(path, Sqlite3DB::ReadWrite);
    else
        openUntouchedThrow(db, path, shownAs);
    db.guardOutsideFile(shownAs);
    try {
        // A trigger of the file's own would fire on the rows a merge writes (and could
        // delete others); a view or a foreign key's action could run the same way.
        db.runNoSchemaCodeThrow();
        db.requireStoredTablesThrow({QStringLiteral("Files")});
    } catch (...) {
        db.close();
        throw;
    }
}

void MBDBParser::parseManifestDb(const BackupManifest& backup, const QString& root, MBDBItemMap& map)
{
    const QString path = backup.manifestDbKey.isEmpty() ? root + QStringLiteral("/Manifest.db") : backup.decryptedDbPath;
    Sqlite3DB db;
    // Reading a backup never changes it.
    openManifestDbThrow(db, path, false, backup.dir.absoluteFilePath(QStringLiteral("Manifest.db")));
    const QByteArray key = fileDescKeyOf(db, backup.passcode);
    Sqlite3Cursor rows = db.queryThrow("select domain, relativePath, file from Files");
    const int domainCol = rows.columnIndex(QStringLiteral("domain"));
    const int pathCol = rows.columnIndex(QStringLiteral("relativePath"));
    const int fileCol = rows.columnIndex(QStringLiteral("file"));
    PlistInputGuard::Allowance cells;
    while (rows.moveNext()) {
        _MBDBItem item;
        item.domain.setVal(rows.getText(domainCol).toUtf8());
        if (!item.domain.isValid())
            continue;
        item.path.setVal(rows.getText(pathCol).toUtf8());
        QByteArray file = rows.getBlob(fileCol);
        if (!key.isEmpty())
            file = decryptFileDescThrow(QByteArray::fromBase64(file), key);
        fillFromArchive(item, file, cells);
        insertItem(map, item);
    }
    db.close();
}
