// The backup's file tree: the domains that share the phone's home folder merged into one
// tree by relative path.
#include "itunes/BackupManifest.h"

#include "core/files/BackupFolderLock.h"
#include "itunes/StoredFileSwap.h"
#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QFile>
#include <QHash>

#include <sys/stat.h>

namespace {

// The name of the backup's index in `folder`.
QString indexName(const QDir& folder)
{
    return MBDBParser::isIos10Mbdb(folder) ? QStringLiteral("Manifest.db") : QStringLiteral("Manifest.mbdb");
}

// What tells the index `name` of `folder` and its logs apart from files written over
// them or renamed in: device, inode, size and change times of each (of the entry itself,
// no link followed). Nothing is read, so a sparse index costs nothing.
QByteArray indexStatStamp(const QDir& folder, const QString& name)
{
    QByteArray stamp = name.toUtf8();
    for (const QString& suffix : QStringList{QString()} + logSuffixes()) {
        struct stat st = {};
        stamp += '\n';
        if (::lstat(QFile::encodeName(folder.absoluteFilePath(name + suffix)).constData(), &st) != 0)
            continue;  // absent: a log made since changes the stamp
        for (const qlonglong field : {qlonglong(st.st_dev), qlonglong(st.st_ino), qlonglong(st.st_size),
                                      qlonglong(st.st_mtim.tv_sec), qlonglong(st.st_mtim.tv_nsec),
                                      qlonglong(st.st_ctim.tv_sec), qlonglong(st.st_ctim.tv_nsec)})
            stamp += QByteArray::number(field) + ' ';
    }
    return stamp;
}

// The domains laid out under the phone's home folder, in the order that decides which
// domain's file a node keeps when two hold the same path.
const char* const kHomeDomains[] = {"HomeDomain", "MediaDomain", "CameraRollDomain"};

class TreeBuilder {
public:
    explicit TreeBuilder(BackupManifest::_FileNode* root) : root(root) {}

    void add(const MBDBParser::_MBDBItem& item)
    {
        const QString path = item.path.toString();
        if (path.isEmpty())
            return;  // the domain's own folder is the root
        if (!MBDBParser::isSafeRelativePath(path)) {
            qWarning() << "BackupManifest::parseInfo: skipped the unsafe path" << item.domain.toString() << path;
            return;
        }
        const QStringList parts = path.split(QLatin1Char('/'));
        BackupManifest::_FileNode* node = root;
        for (int i = 0; i < parts.size(); ++i) {
            const bool last = i == parts.size() - 1;
            BackupManifest::_FileNode* child = children.value({node, parts[i]});
            if (!child) {
                child = new BackupManifest::_FileNode;
                child->name = parts[i];
                child->parent = node;
                node->children.append(child);
                children.insert({node, parts[i]}, child);
                if (last) {
                    child->item = item;
                } else {
                    child->item = folderItem(item, parts.mid(0, i + 1).join(QLatin1Char('/')));
                    placeholders.insert(child);
                }
            } else if (last && item.isFolder() && placeholders.remove(child)) {
                child->item = item;  // a parent made up before its own record came
            }
            if (!last && !child->item.isFolder()) {
                qWarning() << "BackupManifest::parseInfo: skipped" << item.domain.toString() << path
                           << "below a file";
                return;
            }
            node = child;
        }
    }

private:
    static MBDBParser::_MBDBItem folderItem(const MBDBParser::_MBDBItem& of, const QString& path)
    {
        MBDBParser::_MBDBItem folder;
        folder.domain = of.domain;
        folder.path.setVal(path.toUtf8());
        folder.mode = 0x41ED;
        return folder;
    }

    BackupManifest::_FileNode* root;
    QHash<QPair<BackupManifest::_FileNode*, QString>, BackupManifest::_FileNode*> children;
    QSet<BackupManifest::_FileNode*> placeholders;
};

}  // namespace

void BackupManifest::parseInfo()
{
    // What a merge of the program's that was stopped midway left is settled first, so
    // that the backup reads as before or after it.
    StoredFileSwap::settleOnOpenThrow(dir, StoredFileSwap::sweptMarkIn(cacheFolder()));
    // Stamped before it is read: a change meanwhile shows as one.
    const QByteArray from = indexStatStamp(dir, indexName(dir));
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(*this);
    QHash<QString, QList<MBDBParser::_MBDBItem>> byDomain;
    for (const MBDBParser::_MBDBItem& item : map.items)
        byDomain[item.domain.toString()].append(item);

    auto* tree = new _FileNode;
    tree->item.mode = 0x41ED;
    TreeBuilder builder(tree);
    for (const char* domain : kHomeDomains) {
        QList<MBDBParser::_MBDBItem> items = byDomain.value(QLatin1String(domain));
        sortMBDBItems(items);  // parents before children
        for (const MBDBParser::_MBDBItem& item : items)
            builder.add(item);
    }
    delete root;
    root = tree;
    treeFrom = from;
}

QString BackupManifest::changeSinceTreeText() const
{
    // Asked, not taken: a read neither holds another window's change off nor writes into
    // the folder.
    if (BackupFolderLock::busyNow(dir))
        return BackupFolderLock::busyText(dir);
    const QString index = indexName(dir);
    if (indexStatStamp(dir, index) == treeFrom)
        return QString();
    return QStringLiteral("The backup %1 changed since it was opened: its index %2 is no longer the one that was read "
                          "then. Open the backup again to read it as it is now.")
        .arg(QDir::toNativeSeparators(dir.absolutePath()), index);
}
