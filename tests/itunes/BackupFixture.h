#pragma once

// The committed backup folders of tests/fixtures/itunes (made by tools/itunes_backup.py)
// and the values their JSON says a reader must find.

#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <csignal>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

// What a writer of the index `index` killed in its work leaves beside it: in WAL mode
// after it committed one row ("w"; the -shm dropped, as a copy of the backup would),
// else in a transaction so large that it wrote into the file (a hot journal of a change
// that removed every row).
inline void leaveKilledWriterLog(const QString& index, bool wal)
{
    if (fork() == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(index).constData(), &db);
        sqlite3_exec(db, wal ? "PRAGMA journal_mode=WAL; insert into Files values ('w', 'HomeDomain', 'w', 2, NULL)"
                             : "PRAGMA cache_size=2; BEGIN; delete from Files; insert into Files select hex(randomblob(20)), "
                               "'', 'x', 1, randomblob(3000) from Files, Files",
                     nullptr, nullptr, nullptr);
        raise(SIGKILL);
    }
    wait(nullptr);
    QFile::remove(index + "-shm");
}

inline QString dir(const QString& name)
{
    return QStringLiteral(PARVELLIX_FIXTURES_DIR "/itunes/") + name;
}

inline QJsonObject expected(const QString& name)
{
    QFile file(dir(name) + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture json");
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Copies a folder tree (the fixtures are read-only in CI) and returns the copy's path.
inline QString copyTree(const QString& source, const QString& target)
{
    QDir().mkpath(target);
    const QDir from(source);
    for (const QFileInfo& entry : from.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            copyTree(entry.absoluteFilePath(), to);
        else if (!QFile::copy(entry.absoluteFilePath(), to) || !QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner))
            throw std::runtime_error("copy failed");
    }
    return target;
}

inline QString copyOf(const QString& name, const QTemporaryDir& temp)
{
    return copyTree(dir(name), temp.path() + QLatin1Char('/') + name);
}

inline QByteArray hex(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1());
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("write failed");
    return path;
}

// Every file of a folder tree by its path, with a digest of its bytes.
inline QMap<QString, QByteArray> folderState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        state.insert(path, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256));
    }
    return state;
}

// Runs tools/itunes_backup.py --write into `folder` with the file list `list`; returns
// its exit status (-1: it did not end within `waitMs`, and is killed) and its error output
// in `error`. With `limits` (prlimit's options, such as --fsize=1024) it runs under them,
// through prlimit, without a shell.
inline int writeWithToolFrom(const QString& folder, const QString& list, QString* error = nullptr, int waitMs = 60000,
                             const QStringList& limits = {})
{
    const QStringList arguments{PARVELLIX_FIXTURES_DIR "/../../tools/itunes_backup.py", "--write", folder, list};
    QProcess python;
    if (limits.isEmpty())
        python.start("python3", arguments);
    else
        python.start("prlimit", limits + QStringList{"python3"} + arguments);
    const bool ended = python.waitForFinished(waitMs);
    if (error)
        *error = QString::fromUtf8(python.readAllStandardError());
    return ended && python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
}

// The same with the file list `files`, written to `list` first.
inline int writeWithTool(const QString& folder, const QString& list, const QJsonArray& files, QString* error = nullptr)
{
    fixture::writeFile(list, QJsonDocument(files).toJson());
    return writeWithToolFrom(folder, list, error);
}

// A backup received from elsewhere (a copy of `name`, "received", whose path it returns)
// beside the user's own (another copy, `own`): its subfolder "3d", where sms.db is
// stored, is a link into the own backup's.
inline QString receivedBesideOwn(const QString& name, const QTemporaryDir& temp, QString& own)
{
    own = copyTree(dir(name), temp.filePath(QStringLiteral("own")));
    const QString received = copyTree(dir(name), temp.filePath(QStringLiteral("received")));
    if (!QDir(received + QStringLiteral("/3d")).removeRecursively()
        || !QFile::link(QStringLiteral("../own/3d"), received + QStringLiteral("/3d")))
        throw std::runtime_error("link failed");
    return received;
}

// Opens a copy of a fixture: reads its Manifest.plist and unlocks it when encrypted.
inline void openUnlocked(BackupManifest& backup, const QString& name)
{
    backup.readManifestInfo();
    if (backup.info.IsEncrypted && !backup.setPasscodeNoUIThrow(expected(name).value("password").toString()))
        throw std::runtime_error("fixture password refused");
}

// The node at a "/"-separated path below `node`, or null.
inline BackupManifest::_FileNode* nodeAt(BackupManifest::_FileNode* node, const QString& path)
{
    for (const QString& part : path.split('/')) {
        BackupManifest::_FileNode* next = nullptr;
        for (BackupManifest::_FileNode* c : node->children)
            next = next ? next : (c->name == part ? c : nullptr);
        if (!(node = next))
            return nullptr;
    }
    return node;
}

// Compares one parsed item with its JSON entry. `exact` also compares the stored
// lengths of strings (null against empty) and the properties, as Manifest.mbdb keeps them.
inline void expectItem(const MBDBParser::_MBDBItem& item, const QJsonObject& e, bool exact)
{
    SCOPED_TRACE(e.value("path").toString().toStdString());
    EXPECT_EQ(item.domain.toString(), e.value("domain").toString());
    EXPECT_EQ(item.path.toString(), e.value("path").toString());
    if (e.value("rawFile").toBool()) {
        EXPECT_EQ(item.mode, 0);
        EXPECT_EQ(item.size, 0);
        EXPECT_FALSE(item.digest.isValid());
        return;
    }
    EXPECT_EQ(item.linkTarget.toString(), e.value("linkTarget").toString());
    EXPECT_EQ(item.digest.isValid() ? item.digest.data : QByteArray(), hex(e.value("digest")));
    EXPECT_EQ(item.encryptionKey.isValid() ? item.encryptionKey.data : QByteArray(), hex(e.value("encryptionKey")));
    const quint64 numbers[] = {item.mode, item.inode, item.userId, item.groupId, item.lastModified,
                               item.lastStatusChange, item.birth, quint64(item.size), quint64(item.protectionClass)};
    const char* names[] = {"mode", "inode", "userId", "groupId", "lastModified", "lastStatusChange", "birth", "size",
                           "protectionClass"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(numbers[i], quint64(e.value(names[i]).toVariant().toLongLong())) << names[i];
    if (!exact)
        return;
    auto length = [](const QJsonValue& v) { return v.isNull() ? 0xFFFF : int(QByteArray::fromHex(v.toString().toLatin1()).size()); };
    EXPECT_EQ(item.linkTarget.length, e.value("linkTarget").isNull() ? 0xFFFF : e.value("linkTarget").toString().toUtf8().size());
    EXPECT_EQ(item.digest.length, length(e.value("digest")));
    EXPECT_EQ(item.encryptionKey.length, length(e.value("encryptionKey")));
    EXPECT_EQ(item.inodeHigh, quint32(e.value("inodeHigh").toInt()));
    const QJsonArray props = e.value("properties").toArray();
    ASSERT_EQ(item.properties.size(), props.size());
    for (int i = 0; i < props.size(); ++i) {
        const QJsonArray pair = props[i].toArray();
        EXPECT_EQ(item.properties[i].value.length, length(pair[1]));
        EXPECT_EQ(item.properties[i].value.data, hex(pair[1]));
    }
}

// Every JSON item found under its id, and nothing else.
inline void expectMap(const MBDBParser::MBDBItemMap& map, const QJsonObject& json, bool exact)
{
    const QJsonArray items = json.value("items").toArray();
    EXPECT_EQ(map.items.size(), items.size());
    EXPECT_EQ(map.inodeCounter, json.value("inodeCounter").toInt());
    for (const QJsonValue& value : items) {
        const QJsonObject e = value.toObject();
        const auto it = map.items.constFind(e.value("id").toString());
        ASSERT_NE(it, map.items.constEnd()) << e.value("path").toString().toStdString();
        expectItem(*it, e, exact);
    }
}

}  // namespace fixture
