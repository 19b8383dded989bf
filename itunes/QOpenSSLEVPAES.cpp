#include "itunes/QOpenSSLEVPAES.h"

#include <QIODevice>

#include <openssl/evp.h>

#include <vector>

QOpenSSLEVPAES::QOpenSSLEVPAES() : m_ctx(EVP_CIPHER_CTX_new()) {}

QOpenSSLEVPAES::~QOpenSSLEVPAES()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

const evp_cipher_st* QOpenSSLEVPAES::aesCbcForKey(const QByteArray& key)
{
    switch (key.size()) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

bool QOpenSSLEVPAES::init(const evp_cipher_st* cipher, const QByteArray& key, const QByteArray& iv, bool encrypt,
                          bool padding)
{
    const auto* k = key.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    if (!m_ctx || !cipher || EVP_CipherInit_ex(m_ctx, cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) {
        m_error = QStringLiteral("QOpenSSLEVPAES::init, EVP_CipherInit_ex return false.");
        return false;
    }
    EVP_CIPHER_CTX_set_padding(m_ctx, padding ? 1 : 0);
    return true;
}

qint64 QOpenSSLEVPAES::updateAll(QIODevice* input, QIODevice* output, int chunk)
{
    if (chunk <= 0)
        chunk = 8192;
    std::vector<char> in(static_cast<size_t>(chunk));
    std::vector<unsigned char> out(size_t(chunk) + EVP_MAX_BLOCK_LENGTH);
    qint64 written = 0;
    for (;;) {
        const qint64 got = input->read(in.data(), chunk);
        if (got < 0) {
            m_error = QStringLiteral("QOpenSSLEVPAES::updateAll, read file error.");
            return -1;
        }
        if (got == 0)
            return written;
        int outLen = 0;
        if (EVP_CipherUpdate(m_ctx, out.data(), &outLen, reinterpret_cast<const unsigned char*>(in.data()), int(got)) != 1) {
            m_error = QStringLiteral("QOpenSSLEVPAES::updateAll, EVP_CipherUpdate return false.");
            return -1;
        }
        if (output->write(reinterpret_cast<const char*>(out.data()), outLen) != outLen) {
            m_error = QStringLiteral("QOpenSSLEVPAES::updateAll, write file error, %1").arg(output->errorString());
            return -1;
        }
        written += outLen;
    }
}

int QOpenSSLEVPAES::finalAll(QIODevice* output, int chunk)
{
    Q_UNUSED(chunk);
    unsigned char out[EVP_MAX_BLOCK_LENGTH];
    int outLen = 0;
    if (EVP_CipherFinal_ex(m_ctx, out, &outLen) != 1) {
        m_error = QStringLiteral("QOpenSSLEVPAES::finalAll, EVP_CipherFinal return false.");
        return -1;
    }
    if (output->write(reinterpret_cast<const char*>(out), outLen) != outLen) {
        m_error = QStringLiteral("QOpenSSLEVPAES::finalAll, write file error, %1").arg(output->errorString());
        return -2;
    }
    return outLen;
}

bool QOpenSSLEVPAES::cbcAll(const QByteArray& key, const QByteArray& iv, bool encrypt, QIODevice* input,
                            QIODevice* output, int chunk, bool padding)
{
    return init(aesCbcForKey(key), key, iv, encrypt, padding) && updateAll(input, output, chunk) >= 0 && finalAll(output, chunk) >= 0;
}

QByteArray QOpenSSLEVPAES::aeswrap(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
    case 32:
        cipher = EVP_aes_256_wrap();
        break;
    case 24:
        cipher = EVP_aes_192_wrap();
        break;
    case 16:
        cipher = EVP_aes_128_wrap();
        break;
    default:
        return QByteArray();
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QByteArray();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    QByteArray out(data.size() * 2 + 16, '\0');
    int outLen = 0;
    int finalLen = 0;
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                                      encrypt ? 1 : 0)
                        == 1
                    && EVP_CipherUpdate(ctx, buffer, &outLen, reinterpret_cast<const unsigned char*>(data.constData()),
                                        data.size())
                           > 0
                    && outLen >= 0;
    // A failed final step adds nothing to what the update gave.
    if (ok && EVP_CipherFinal_ex(ctx, buffer + outLen, &finalLen) != 1)
        finalLen = 0;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || finalLen < 0)
        return QByteArray();
    out.resize(outLen + finalLen);
    return out;
}
