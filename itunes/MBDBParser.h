#pragma once

#include "platform/sqlite/Sqlite3FileError.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class BackupManifest;
class ConfinedFolder;
class FileHold;
class Sqlite3DB;
class QTemporaryFile;

// The file index of an iTunes-format backup folder: its records, file naming, and the
// two index formats (Manifest.mbdb in old folders, Manifest.db in new ones). Static
// functions only.
//
// Every stored file is known by a domain ("HomeDomain") and a path inside it; its file
// id is the SHA-1 hex of UTF-8(domain + "-" + path). Old folders keep <id> at the top,
// new folders keep <id[0..1]>/<id>.
class MBDBParser {
public:
    // A length-prefixed byte string; length 0xFFFF is null. Empty and null both count as
    // "no value".
    struct _MBDBBinary {
        quint16 length = 0xFFFF;
        QByteArray data;

        bool isValid() const { return length != 0 && length != 0xFFFF; }
        // UTF-8 up to the first NUL; empty when not valid.
        QString toString() const;
        // Stores the bytes; the length is their count cut to 16 bits.
        void setVal(const QByteArray& bytes);
    };

    struct _MBDBProperty {
        _MBDBBinary name;
        _MBDBBinary value;
    };

    struct _MBDBItem {
        _MBDBBinary domain;
        _MBDBBinary path;
        _MBDBBinary linkTarget;
        _MBDBBinary digest;
        _MBDBBinary encryptionKey;
        quint16 mode = 0;
        quint32 inodeHigh = 0;
        quint64 inode = 0;
        quint32 userId = 0;
        quint32 groupId = 0;
        quint32 lastModified = 0;
        quint32 lastStatusChange = 0;
        quint32 birth = 0;
        qint64 size = 0;
        qint8 protectionClass = 0;
        // In-memory marks for the writer; no index format stores them.
        bool added = false;
        bool modified = false;
        bool removed = false;
        QList<_MBDBProperty> properties;

        bool isFolder() const { return (mode & 0x4000) != 0; }
        QString backupFileName() const;
    };

    struct MBDBItemMap {
        QHash<QString, _MBDBItem> items;  // by file id
        int inodeCounter = 0;             // the highest inode in use (low 32 bits)
    };

    // The key of one protection class, taken from an item of that class.
    struct ProtectionClsKeyInfo {
        int protectionClass = 0;
        _MBDBBinary encryptionKey;  // the item's stored key string
        QByteArray key;             // the unwrapped file key
    };

    // True when the folder has Manifest.db and no Manifest.mbdb.
    static bool isIos10Mbdb(const QDir& dir);
    // The same, asked through the open folder.
    static bool isIos10Mbdb(const ConfinedFolder& folder);
    static QString getFileHashName(const QString& domain, const QString& path);
    // The stored file of `id`; in a new-layout folder `makeDir` creates its subfolder.
    static QString getBKFilePath(const QDir& dir, const QString& id, bool makeDir);
    // The same in the open folder (its layout asked through it), by the folder's path; no
    // subfolder is made.
    static QString getBKFilePath(const ConfinedFolder& folder, const QString& id);
    // SHA-1 of the file (20 bytes, read in chunks); empty when it cannot be read. `read`,
    // when given, is told the bytes read so far after each chunk.
    static QByteArray readFileHash(const QString& path, const std::function<void(qint64)>& read = {});
    // False for an index path that could leave its folder on restore (empty, with an
    // empty, "." or ".." part, or beginning with "/") or that is kMaxPathBytes of UTF-8
    // or longer.
    static bool isSafeRelativePath(const QString& path);
    static constexpr int kMaxPathBytes = 4096;

    // The MBFile keyed archive of an item (binary property list).
    static QByteArray mbFilePlist(const _MBDBItem& item);
    // Row encryption of Manifest.db: the first 16 bytes of SHA-1(password + salt).
    static QByteArray fileDescKey(const QByteArray& password, const QByteArray& salt);
    static QByteArray decryptFileDescThrow(const QByteArray& data, const QByteArray& key);
    static QByteArray encryptFileDescThrow(const QByteArray& data, const QByteArray& key);

    // Reads the whole index of the backup as it is now: an encrypted Manifest.db that
    // changed since it was decrypted is decrypted again first
    // (BackupManifest::refreshDecryptedIndexThrow). Never writes into the backup:
    // Manifest.db is read as openUntouchedThrow reads a file, so that its folder stays
    // as it was. The index, its logs and what the refresh reads are reached through
    // `held`, the backup's folder that a change's lock holds open, when given (whatever
    // the backup's path names meanwhile); without it, at the backup's path.
    static MBDBItemMap parse(BackupManifest& backup, const ConfinedFolder* held = nullptr);
    // Opens a Manifest.db (read-write in place, or read as openUntouchedThrow reads a
    // file: a log beside it applied to a private copy) as a file from outside
    // (Sqlite3DB::guardOutsideFile) whose Files is a stored table: a view, a virtual table
    // or a generated column there could run without end. None of the file's triggers,
    // views or foreign keys' actions run on the connection (Sqlite3DB::runNoSchemaCodeThrow):
    // what the program writes changes only the rows it names. Errors name `shownAs` when given
    // (the backup's own index, of which `path` is a decrypted or working copy).
    static void openManifestDbThrow(Sqlite3DB& db, const QString& path, bool write,
                                    const QString& shownAs = QString());
    // How errors name the backup's index to the user.
    static Sqlite3FileName describedIndex()
    {
        return {QStringLiteral("The backup's index Manifest.db"), unreadableBackupRemedy()};
    }
    // What the user can do when a file of a backup cannot be read.
    static QString unreadableBackupRemedy() { return QStringLiteral("Make a new backup of the iPhone and open that one."); }

    // Adds (or refreshes) the file `path` of `domain`, with every missing parent folder.
    // The item's size is `size`, the content's own (0 for an empty file, whatever an
    // encrypted `localFile` holds), or `localFile`'s size when not given.
    // False, with the reason in `error`, when a parent is a file or the path is unsafe.
    static bool appendFile(MBDBItemMap& map, bool secondKey, const QString& localFile, const QString& domain,
                           const QString& path, std::optional<long long> size, const ProtectionClsKeyInfo* firstKey,
                           const ProtectionClsKeyInfo* secondKeyInfo, QString* error);

    // Called with the whole new copy of the index and the index it is about to replace;
    // throwing keeps the old index. A log that SQLite would play over the index must be
    // gone from beside it by then (the write fails otherwise).
    using IndexReplaceHook = std::function<void(const QString& copy, const QString& index)>;
    // Writes the index: Manifest.mbdb whole, or the marked rows of Manifest.db in one
    // transaction (re-encrypted from the decrypted copy when keyed), in a hidden copy
    // beside it that is renamed over it when whole. A plain Manifest.db with a log
    // beside it is read as its readers see it, the log applied in a private copy.
    // Every entry of the folder is reached through `held`, the backup's folder that a
    // change's lock holds open, when given (the new index is renamed in the folder that was
    // locked, whatever its path names meanwhile); without it, through the folder at the
    // backup's path, opened once.
    static void save2File(QList<_MBDBItem> items, BackupManifest& backup, const IndexReplaceHook& beforeReplace = {},
                          const ConfinedFolder* held = nullptr);
    // Copies the index `source` into `work`, which it opens (and so names) and closes.
    // The index is taken only as a regular file (a named pipe in its place is refused in
    // words at once, a link is not followed), no larger than it was when opened, and its
    // holes stay holes: the copy holds no more than the index holds on disk.
    static void copyIndexThrow(const QString& source, QTemporaryFile& work);
    // The same into the new held (empty) file `work`, through its descriptor.
    static void copyIndexThrow(const QString& source, const FileHold& work);

private:
    static QByteArray fileDescKeyOf(Sqlite3DB& db, const QString& password);
    static void insertItem(MBDBItemMap& map, const _MBDBItem& item);
    // Reads the Manifest.db of the folder that the path `root` reaches.
    static void parseManifestDb(const BackupManifest& backup, const QString& root, MBDBItemMap& map);
    // Writes Manifest.db, every entry reached through `folder`.
    static void saveManifestDb(const QList<_MBDBItem>& items, BackupManifest& backup, const IndexReplaceHook& beforeReplace,
                               const ConfinedFolder& folder);
};

// The writer's order: domain, then path, by UTF-16 code units.
bool compareMBDBItemLess(const MBDBParser::_MBDBItem& a, const MBDBParser::_MBDBItem& b);
// Puts `items` in that order, equal ones as they came (a merge sort).
void sortMBDBItems(QList<MBDBParser::_MBDBItem>& items);

namespace detail {
// Test hook: the index writers throw after writing this many records or rows (-1: never).
void failIndexWriteAfterForTest(int records);
// Throws when the hook's count has been reached; called once per record written.
void checkIndexWriteHook();
}  // namespace detail
