// The MBFile keyed archive of one Manifest.db row, and the row encryption.
//
// "$objects" of the archive, d = 1 with a digest, e = 1 with an encryption key:
//   0            "$null"
//   1            the MBFile dictionary
//   2            the relative path
//   3            digest data                              (when d)
//   3+d, 4+d     NSMutableData {"$class", "NS.data"}, its class   (when e)
//   3+d+2e       the MBFile class
#include "itunes/MBDBParser.h"

#include "itunes/QOpenSSLEVPAES.h"

#include "core/plist/PlistCFType.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <stdexcept>

namespace {

PlistCFType stringArray(const QStringList& texts)
{
    PlistCFType array = PlistCFType::createCFArray();
    for (const QString& text : texts)
        array.append(PlistCFType::createCFString(text));
    return array;
}

PlistCFType classObject(const QStringList& classes)
{
    PlistCFType object = PlistCFType::createCFDictionary();
    object.put(QStringLiteral("$classes"), stringArray(classes));
    object.put(QStringLiteral("$classname"), PlistCFType::createCFString(classes.first()));
    return object;
}

// The row cipher: AES-CBC of the key's length with one fixed vector.
QByteArray runFileDescCipher(const QByteArray& data, const QByteArray& key, bool encrypt, const char* who)
{
    static const QByteArray iv = QByteArray::fromHex("3F8A1C5E27D94B60A1E2C7F3095B6D48");
    if (!QOpenSSLEVPAES::aesCbcForKey(key))
        throw std::runtime_error(std::string(who) + ", invalid key size.");
    QByteArray input = data;
    QBuffer in(&input);
    QByteArray output;
    QBuffer out(&output);
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    QOpenSSLEVPAES aes;
    if (!aes.cbcAll(key, iv, encrypt, &in, &out, 8192))
        throw std::runtime_error(std::string(who) + ", " + aes.errorString().toStdString());
    return output;
}

}  // namespace

QByteArray MBDBParser::mbFilePlist(const _MBDBItem& item)
{
    const int d = item.digest.isValid() ? 1 : 0;
    const int e = item.encryptionKey.isValid() ? 1 : 0;

    PlistCFType file = PlistCFType::createCFDictionary();
    file.put(QStringLiteral("$class"), PlistCFType::createCFKeyedArchiverUID(3 + d + 2 * e));
    file.put(QStringLiteral("Birth"), PlistCFType::createCFNumberInt32(int(item.birth)));
    if (d)
        file.put(QStringLiteral("Digest"), PlistCFType::createCFKeyedArchiverUID(3));
    if (e)
        file.put(QStringLiteral("EncryptionKey"), PlistCFType::createCFKeyedArchiverUID(3 + d));
    file.put(QStringLiteral("Flags"), PlistCFType::createCFNumberInt32(0));
    file.put(QStringLiteral("GroupID"), PlistCFType::createCFNumberInt32(int(item.groupId)));
    file.put(QStringLiteral("InodeNumber"), PlistCFType::createCFNumberInt64(qint64(item.inode)));
    file.put(QStringLiteral("LastModified"), PlistCFType::createCFNumberInt32(int(item.lastModified)));
    file.put(QStringLiteral("LastStatusChange"), PlistCFType::createCFNumberInt32(int(item.lastStatusChange)));
    file.put(QStringLiteral("Mode"), PlistCFType::createCFNumberInt32(item.mode));
    file.put(QStringLiteral("ProtectionClass"), PlistCFType::createCFNumberInt8(char(item.protectionClass)));
    file.put(QStringLiteral("RelativePath"), PlistCFType::createCFKeyedArchiverUID(2));
    file.put(QStringLiteral("Size"), PlistCFType::createCFNumberInt64(item.size));
    file.put(QStringLiteral("UserID"), PlistCFType::createCFNumberInt32(int(item.userId)));

    PlistCFType objects = PlistCFType::createCFArray();
    objects.append(PlistCFType::createCFString(QStringLiteral("$null")));
    objects.append(file);
    objects.append(PlistCFType::createCFString(item.path.toString()));
    if (d)
        objects.append(PlistCFType::createCFData(item.digest.data));
    if (e) {
        PlistCFType key = PlistCFType::createCFDictionary();
        key.put(QStringLiteral("$class"), PlistCFType::createCFKeyedArchiverUID(4 + d));
        key.put(QStringLiteral("NS.data"), PlistCFType::createCFData(item.encryptionKey.data));
        objects.append(key);
        objects.append(classObject({QStringLiteral("NSMutableData"), QStringLiteral("NSData"), QStringLiteral("NSObject")}));
    }
    objects.append(classObject({QStringLiteral("MBFile"), QStringLiteral("NSObject")}));

    PlistCFType top = PlistCFType::createCFDictionary();
    PlistCFType root = PlistCFType::createCFDictionary();
    root.put(QStringLiteral("root"), PlistCFType::createCFKeyedArchiverUID(1));
    top.put(QStringLiteral("$archiver"), PlistCFType::createCFString(QStringLiteral("NSKeyedArchiver")));
    top.put(QStringLiteral("$objects"), objects);
    top.put(QStringLiteral("$top"), root);
    top.put(QStringLiteral("$version"), PlistCFType::createCFNumberInt32(100000));
    return top.CFPropertyListToBytes(kCFPropertyListBinaryFormat_v1_0);
}

QByteArray MBDBParser::fileDescKey(const QByteArray& password, const QByteArray& salt)
{
    return QCryptographicHash::hash(password + salt, QCryptographicHash::Sha1).left(16);
}

QByteArray MBDBParser::decryptFileDescThrow(const QByteArray& data, const QByteArray& key)
{
    if (data.isEmpty())
        return QByteArray();
    return runFileDescCipher(data, key, false, "MBDBParser::decryptFileDescThrow");
}

QByteArray MBDBParser::encryptFileDescThrow(const QByteArray& data, const QByteArray& key)
{
    return runFileDescCipher(data, key, true, "MBDBParser::encryptFileDescThrow");
}
