#include "platform/iphone/SimMbFile.h"

#include "platform/iphone/SimPlist.h"

#include <QDateTime>

namespace {

// The object an archive's UID points at, or the node itself when it is no UID.
plist_t resolve(plist_t objects, plist_t node)
{
    if (node && plist_get_node_type(node) == PLIST_UID) {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return uid < simplist::size(objects) ? simplist::at(objects, uint32_t(uid)) : nullptr;
    }
    return node;
}

plist_t uid(uint64_t value)
{
    return plist_new_uid(value);
}

}  // namespace

SimMbFile SimMbFile::read(const QByteArray& archive)
{
    SimMbFile f;
    PlistPtr root = simplist::parse(archive);
    plist_t objects = simplist::item(root.get(), "$objects");
    plist_t top = resolve(objects, simplist::item(simplist::item(root.get(), "$top"), "root"));
    if (!top || plist_get_node_type(top) != PLIST_DICT)
        return f;
    f.size = simplist::integer(simplist::item(top, "Size"));
    f.protectionClass = int(simplist::integer(simplist::item(top, "ProtectionClass")));
    f.mode = int(simplist::integer(simplist::item(top, "Mode"), 0100644));
    plist_t key = resolve(objects, simplist::item(top, "EncryptionKey"));
    if (key && plist_get_node_type(key) == PLIST_DICT)
        key = simplist::item(key, "NS.data");
    f.encryptionKey = simplist::data(key);
    f.valid = true;
    return f;
}

QByteArray SimMbFile::write(const QString& relativePath, qint64 inode) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const bool keyed = !encryptionKey.isEmpty();
    PlistPtr root(plist_new_dict());
    plist_t objects = plist_new_array();
    simplist::append(objects, plist_new_string("$null"));

    plist_t file = plist_new_dict();
    simplist::set(file, "$class", uid(keyed ? 5 : 3));
    simplist::setInt(file, "Birth", now);
    if (keyed)
        simplist::set(file, "EncryptionKey", uid(3));
    simplist::setInt(file, "Flags", 0);
    simplist::setInt(file, "GroupID", 501);
    simplist::setInt(file, "InodeNumber", inode);
    simplist::setInt(file, "LastModified", now);
    simplist::setInt(file, "LastStatusChange", now);
    simplist::setInt(file, "Mode", mode);
    simplist::setInt(file, "ProtectionClass", protectionClass);
    simplist::set(file, "RelativePath", uid(2));
    simplist::setInt(file, "Size", size);
    simplist::setInt(file, "UserID", 501);
    simplist::append(objects, file);
    simplist::append(objects, plist_new_string(relativePath.toUtf8().constData()));
    if (keyed) {
        plist_t data = plist_new_dict();
        simplist::set(data, "$class", uid(4));
        simplist::set(data, "NS.data", plist_new_data(encryptionKey.constData(), uint64_t(encryptionKey.size())));
        simplist::append(objects, data);
        simplist::append(objects, simplist::fromVariant(QVariantMap{
                                                            {"$classes", QStringList{"NSMutableData", "NSData", "NSObject"}},
                                                            {"$classname", "NSMutableData"}})
                                      .release());
    }
    simplist::append(objects, simplist::fromVariant(QVariantMap{{"$classes", QStringList{"MBFile", "NSObject"}},
                                                                {"$classname", "MBFile"}})
                                  .release());
    simplist::setString(root.get(), "$archiver", "NSKeyedArchiver");
    simplist::set(root.get(), "$objects", objects);
    plist_t top = plist_new_dict();
    simplist::set(top, "root", uid(1));
    simplist::set(root.get(), "$top", top);
    simplist::setInt(root.get(), "$version", 100000);
    return simplist::toBinary(root.get());
}
