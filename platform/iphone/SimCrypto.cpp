#include "platform/iphone/SimCrypto.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace simcrypto {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length, const EVP_MD* md)
{
    if (iterations < 1 || length < 1)
        return QByteArray();
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                          salt.size(), iterations, md, length, reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        return QByteArray();
    return out;
}

const EVP_CIPHER* wrapCipher(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_wrap();
    case 24: return EVP_aes_192_wrap();
    case 32: return EVP_aes_256_wrap();
    default: return nullptr;
    }
}

QByteArray run(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& input, bool encrypt, bool wrap)
{
    if (!cipher)
        return QByteArray();
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return QByteArray();
    if (wrap)
        EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    static const unsigned char zeroIv[16] = {};
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                          wrap ? nullptr : zeroIv, encrypt ? 1 : 0)
        != 1)
        return QByteArray();
    QByteArray out(input.size() + 64, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(input.constData()), input.size()) != 1
        || n < 0)
        return QByteArray();
    if (EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1 || tail < 0)
        return QByteArray();
    out.resize(n + tail);
    return out;
}

}  // namespace

QByteArray pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    return pbkdf2(password, salt, iterations, length, EVP_sha1());
}

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    return pbkdf2(password, salt, iterations, length, EVP_sha256());
}

QByteArray aesWrap(const QByteArray& kek, const QByteArray& key)
{
    return run(wrapCipher(kek.size()), kek, key, true, true);
}

QByteArray aesUnwrap(const QByteArray& kek, const QByteArray& wrapped)
{
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return QByteArray();
    return run(wrapCipher(kek.size()), kek, wrapped, false, true);
}

QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& plain)
{
    return key.size() == 32 ? run(EVP_aes_256_cbc(), key, plain, true, false) : QByteArray();
}

QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& cipher)
{
    if (key.size() != 32 || cipher.isEmpty() || cipher.size() % 16 != 0)
        return QByteArray();
    return run(EVP_aes_256_cbc(), key, cipher, false, false);
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

QString fileId(const QString& domain, const QString& relativePath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + "-" + relativePath).toUtf8(), QCryptographicHash::Sha1).toHex());
}

}  // namespace simcrypto
