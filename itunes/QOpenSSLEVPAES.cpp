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

bool QOpenSSLEVPAES::init(const evp_cipher_st* cipher, const QByteArray& key, const QByteArray& iv, bool encrypt)
{
    const auto* k = key.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    if (!m_ctx || !cipher || EVP_CipherInit_ex(m_ctx, cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) {
        m_error = QStringLiteral("QOpenSSLEVPAES::init, EVP_CipherInit_ex return false.");
        return false;
    }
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
