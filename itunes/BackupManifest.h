#pragma once

#include "core/files/FileHold.h"
#include "itunes/Keybag.h"
#include "itunes/MBDBParser.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

class ConfinedFolder;
class QFile;
class Sqlite3DB;

// One opened iTunes-format backup folder: its Manifest.plist values, its file tree, and,
// once a password has unlocked it, the keys to read and write its files. The index code
// (MBDBParser) reads the members directly.
//
// Reading never writes into the backup folder (but for settling what a stopped merge of
// the program's left there, see parseInfo): the decrypted copy of an encrypted
// Manifest.db lives in this backup's cache folder of the data folder.
class BackupManifest : public QObject {
    Q_OBJECT
public:
    // The Manifest.plist values.
    struct _InfoPlist {
        QString UniqueDeviceID;
        QString DeviceName;
        QDateTime Date;
        QString ProductType;
        QString ProductVersion;
        QString SerialNumber;
        bool IsEncrypted = false;
        QByteArray BackupKeyBag;
        QByteArray ManifestKey;  // 4-byte class word, then the 40-byte wrapped key
    };

    // One node of the file tree; owns its children.
    struct _FileNode {
        QString name;
        MBDBParser::_MBDBItem item;
        _FileNode* parent = nullptr;
        QList<_FileNode*> children;

        _FileNode() = default;
        _FileNode(const _FileNode&) = delete;
        _FileNode& operator=(const _FileNode&) = delete;
        ~_FileNode() { qDeleteAll(children); }
    };

    // The absolute path of the backup folder. Reads nothing.
    explicit BackupManifest(const QString& path, QObject* parent = nullptr);
    // Removes the decrypted copy of the index: it lives no longer than its backup object.
    ~BackupManifest() override;

    // "MobileSync/Backup" of the user's Application Support folder (not tested).
    static QStringList iTunesBackupDirs();
    // Removes the decrypted index copies of the cache folders that a run ended without
    // removing (a crash), and their working copies; a copy that a live run of this or
    // another process holds stays. Called at start.
    static void removeLeftDecryptedIndexes();
    // Makes and holds (FileHold::create) the new file "<prefix><6 random letters><suffix>"
    // in `folder`, whose path goes to `path`; throws when no such file can be made.
    static FileHold newHeldFileThrow(const QString& folder, const QString& prefix, const QString& suffix,
                                     QString& path);

    // Fills `info` and `displayName` from Manifest.plist (and Status.plist's time).
    void readManifestInfo();
    // MD5 hex of the folder's absolute path: the name of its cache folder.
    QString dirPathMd5() const;
    // "itunes_cache/<dirPathMd5()>" in the data folder (not created here).
    QString cacheFolder() const;
    // Builds the file tree of the home-layout domains from the index, once what a merge
    // stopped midway left in the folder is settled (StoredFileSwap::settleOnOpenThrow):
    // the only time opening a backup writes into it.
    void parseInfo();
    // Empty while the backup is as its file tree was read: no change of the program's
    // holds its folder, and its index and the index's logs are the files the tree was
    // read from. Else the words for a read that cannot go on, naming no file of the
    // cache: a stored file written since may need a key, or hold content, that the tree
    // does not know. Writes nothing.
    QString changeSinceTreeText() const;

    // Unlocks the keybag with `password`; false for a wrong one. With an iOS 10.2+
    // keybag it also unwraps the Manifest.db key and decrypts the index into the cache
    // folder (readable by this user only), with or without the padding block that
    // devices write; throws when the result is no database. Each call starts afresh: the
    // copy of an earlier call is removed.
    bool setPasscodeNoUIThrow(const QString& password);
    // The same under a progress dialog (defined with the worker threads).
    bool setPasscode(const QString& password);
    // Decrypts Manifest.db again when it or a log beside it is no longer what the copy
    // was made from (indexStampThrow differs), or the copy is gone: what another writer
    // stored since is read, with the index key that Manifest.plist now holds. Nothing for
    // an index that is not encrypted. True when it decrypted; throws as the first
    // decryption does, and when Manifest.plist now holds another keybag. Manifest.db, its
    // logs and Manifest.plist are read through `held`, the backup's folder that a change's
    // lock holds open, when given (whatever the backup's path names meanwhile); else at
    // the backup's path.
    bool refreshDecryptedIndexThrow(const ConfinedFolder* held = nullptr);
    // The size and SHA-256 of the index `index` and of each log beside it (absent or
    // not): a change to any of them changes the stamp. Throws when one cannot be read,
    // and for an index with holes (a sparse file), which no encrypted index has. Errors
    // name `shown` in place of `index` when given.
    static QByteArray indexStampThrow(const QString& index, const QString& shown = QString());
    // A new file for a decrypted copy of the index in the cache folder (private), made and
    // held as newHeldFileThrow does, so that the start sweep of no run takes it.
    FileHold newDecryptedCopyThrow(QString& path) const;

    // What copyFile throws when the destination cannot be written (its folder made, the
    // file created, written or put in place): `error` is the system's error number.
    struct WriteError : std::runtime_error {
        WriteError(const QString& text, int error) : std::runtime_error(text.toStdString()), error(error) {}
        int error;
    };
    // The stored file cannot be read: the text names it, `why` only says why.
    struct ReadError : std::runtime_error {
        ReadError(const QString& text, const QString& why) : std::runtime_error(text.toStdString()), why(why) {}
        QString why;
    };

    // Copies (and in an encrypted backup decrypts) the stored file of `node` to
    // `destination`, whose folder is created, and gives it the item's time. In an
    // encrypted backup an item of size 0 gives an empty file and a decrypted one is cut
    // to the item's size. Throws when the stored file cannot be read, the destination
    // cannot be written, an encrypted item with content has no key or one that does not
    // unwrap, it decrypts to fewer bytes than its size, or a plain stored file is not as
    // long as its size (then nothing is written); a WriteError for the destination, a
    // ReadError for what the stored file or its key tells.
    // A copy costs what the stored file holds on disk: a plain one's holes stay holes, and
    // a stored file whose holes outweigh what it holds (beyond 64 MiB), or an encrypted
    // one with any, is refused. `progress` (may be null) gets (total, done, context).
    void copyFile(const _FileNode* node, const QString& destination, void* context,
                  void (*progress)(long long, long long, void*)) const;
    // Whether `length` bytes (a plain stored file's, or what an encrypted one decrypts
    // to) can be the content of `item`: a plain one holds exactly the index's size, an
    // encrypted one at least that (the rest is padding).
    bool lengthFits(const MBDBParser::_MBDBItem& item, qint64 length) const;
    // Fills the key records of the first class-3 and class-4 items whose keys unwrap;
    // throws "BackupManifest::firstEncryptedItem, no valid keys" unless every class asked
    // for is found.
    void firstEncryptedItem(MBDBParser::ProtectionClsKeyInfo& class3, MBDBParser::ProtectionClsKeyInfo& class4,
                            bool needClass3 = true, bool needClass4 = true);

    // A fresh random 32-byte file key of `protectionClass` and the form the index keeps
    // it in, as devices store it: the class (4 bytes, little-endian), then the key
    // wrapped with the class key (RFC 3394). Throws when the unlocked keybag holds no
    // key of that class.
    MBDBParser::ProtectionClsKeyInfo newFileKeyThrow(int protectionClass) const;

    // AES-256-CBC with a zero vector, ending in a PKCS#7 block unless `padding` is false
    // (then the source fills whole blocks); an empty key copies the file. `read` (may be
    // empty) gets the bytes of the source read so far. The file is written beside
    // `destination` under a temporary name (g_newTemporaryName), held (FileHold) while it
    // is written, and renamed onto it when whole, so that a stop midway leaves a name that
    // the next sweep knows.
    static void encryptFileThrow(const QString& source, const QString& destination, const QByteArray& key,
                                 bool padding = true, const std::function<void(qint64)>& read = {});
    // The same into `out`, open for writing (a file created through the backup's folder),
    // named `shown` in words.
    static void encryptIntoThrow(const QString& source, QIODevice& out, const QString& shown, const QByteArray& key,
                                 bool padding = true, const std::function<void(qint64)>& read = {});

    // Writes a pruned copy of Manifest.db to `path`: folders and links, and the files of
    // `extraDomains`, of every domain but "AppDomain..." when `allButApps`, and of the
    // fixed message entries, each only when its stored file exists. `edit` (may be null)
    // runs on the copy before it is encrypted (when the backup is) and renamed onto `path`.
    void saveManifestDbAsThrow(bool allButApps, QSet<QString> extraDomains, QString path, void (*edit)(Sqlite3DB*));

    QDir dir;                 // the backup folder
    _InfoPlist info;
    QString displayName;
    _FileNode* root = nullptr;  // owned; null until parseInfo
    QByteArray treeFrom;        // the stat stamp of the index that `root` was read from
    _KeybagInfo keybag;
    QByteArray manifestDbKey;   // key of an encrypted Manifest.db; empty otherwise
    bool manifestDbPadded = true;  // whether it ends in a PKCS#7 block (written back alike)
    QString decryptedDbPath;    // its decrypted copy (in the cache folder), this object's own
    FileHold decryptedHold;     // on that copy, for the object's life
    QByteArray decryptedFrom;   // the indexStampThrow of what that copy holds
    QString passcode;           // the password that unlocked the backup; empty when plain

private:
    // Throws the ReadError of the stored file `source` of `item` unless lengthFits.
    void failOnLength(const MBDBParser::_MBDBItem& item, qint64 length, const QString& source) const;
    // The values of Manifest.plist as it is now, read in the folder that the path `root`
    // reaches (the backup's path, or one through its open folder).
    _InfoPlist readInfoThrow(const QString& root) const;
    // The key of an encrypted Manifest.db from its stored form (a class word, then the
    // wrapped key) with the unlocked keybag; empty when no class key unwraps it.
    QByteArray unwrapManifestKey(const QByteArray& stored) const;
    // Decrypts Manifest.db of the folder that `root` reaches with `key` into the decrypted
    // copy and records its stamp.
    void decryptIndexThrow(const QByteArray& key, const QString& root);
    // indexStampThrow of the index `index` (named `shown`), open as `open` (read from its start).
    static QByteArray indexStampThrow(QFile& open, const QString& index, const QString& shown);
};
