#pragma once

#include <QByteArray>
#include <QString>

// The few OpenSSL operations the device needs for encrypted content. Each returns an
// empty array on failure (a wrong key fails the key unwrap's integrity check).
namespace simcrypto {

QByteArray pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, int iterations, int length = 32);
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length = 32);
// RFC 3394 AES key wrap with the default initial value; the key length picks AES-128/192/256.
QByteArray aesWrap(const QByteArray& kek, const QByteArray& key);
QByteArray aesUnwrap(const QByteArray& kek, const QByteArray& wrapped);
// AES-256-CBC with a zero initialisation vector and PKCS#7 padding, as backups store files.
QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& plain);
QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& cipher);
QByteArray randomBytes(int count);
// Lower-case hexadecimal SHA-1 of the UTF-8 text: a backup file's id from "domain-path".
QString fileId(const QString& domain, const QString& relativePath);

}  // namespace simcrypto
