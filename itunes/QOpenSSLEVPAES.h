#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
struct evp_cipher_st;
struct evp_cipher_ctx_st;

// A streaming OpenSSL cipher: init once, then updateAll over the input and finalAll.
// Every failure leaves its text in errorString().
class QOpenSSLEVPAES {
public:
    QOpenSSLEVPAES();
    ~QOpenSSLEVPAES();
    QOpenSSLEVPAES(const QOpenSSLEVPAES&) = delete;
    QOpenSSLEVPAES& operator=(const QOpenSSLEVPAES&) = delete;

    // AES-CBC of the key's length (16, 24 or 32 bytes); null for any other length.
    static const evp_cipher_st* aesCbcForKey(const QByteArray& key);

    // Direction: true encrypts, false decrypts. An empty key or vector passes none.
    // PKCS#7 padding applies unless `padding` is false; then the data fills whole blocks.
    bool init(const evp_cipher_st* cipher, const QByteArray& key, const QByteArray& iv, bool encrypt,
              bool padding = true);
    // Reads `input` to its end in chunks of `chunk` bytes and writes the transformed bytes
    // to `output`: the number of bytes written, or -1.
    qint64 updateAll(QIODevice* input, QIODevice* output, int chunk);
    // Writes the last block: its size (0 or more), or a negative value.
    int finalAll(QIODevice* output, int chunk);

    QString errorString() const { return m_error; }

    // init with AES-CBC of the key's length, updateAll and finalAll in one call.
    bool cbcAll(const QByteArray& key, const QByteArray& iv, bool encrypt, QIODevice* input, QIODevice* output, int chunk,
                bool padding = true);

    // RFC 3394 AES key wrap (encrypt) or unwrap with its default initial value; the key's
    // length (16, 24, 32) picks the variant. Empty on any failure, such as the integrity
    // check of an unwrap with the wrong key.
    static QByteArray aeswrap(const QByteArray& key, const QByteArray& data, bool encrypt);

private:
    evp_cipher_ctx_st* m_ctx;
    QString m_error;
};
