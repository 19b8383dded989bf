#include "itunes/Keybag.h"

#include "itunes/QOpenSSLEVPAES.h"

#include <QtEndian>

#include <openssl/evp.h>

namespace {

constexpr int kKeySize = 32;
// iOS derives backup password keys with 10,000,000 PBKDF2-SHA256 rounds (DPIC) and then
// 10,000 PBKDF2-SHA1 rounds (ITER). The two kinds of round cost differently (a SHA-1 round
// of the 32-byte key runs over two blocks), so each count is held to twice its own iOS
// value: no password attempt then costs more than twice one on a real keybag, whatever
// the mix of the two counts.
constexpr quint32 kMaxIterRounds = 2 * 10000;
constexpr quint32 kMaxDpicRounds = 2 * 10000000;

// A value read as a big-endian u32; false when it is shorter than four bytes.
bool numberOf(const QMap<QString, QByteArray>& record, const char* tag, quint32& out)
{
    const QByteArray value = record.value(QLatin1String(tag));
    if (value.size() < 4)
        return false;
    out = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(value.constData()));
    return true;
}

QByteArray pbkdf2(const QByteArray& secret, const QByteArray& salt, quint32 iterations, const EVP_MD* digest)
{
    QByteArray key(kKeySize, '\0');
    if (iterations == 0
        || PKCS5_PBKDF2_HMAC(secret.constData(), secret.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                             salt.size(), int(iterations), digest, kKeySize, reinterpret_cast<unsigned char*>(key.data()))
               != 1)
        return QByteArray();
    return key;
}

}  // namespace

quint32 _KeybagPros::getInt32(const QString& tag) const
{
    quint32 value = 0;
    numberOf(*this, tag.toLatin1().constData(), value);
    return value;
}

_KeybagInfo parseKeybag(const QByteArray& data)
{
    static const QByteArray classTags("CLAS WRAP WPKY KTYP PBKY");
    _KeybagInfo keybag;
    _KeybagPros current;
    int pos = 0;
    while (data.size() - pos >= 8) {
        const QByteArray tagBytes = data.mid(pos, 4);
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(data.constData() + pos + 4));
        if (length > quint32(data.size() - pos - 8))
            break;  // a record longer than what is left
        const QByteArray value = data.mid(pos + 8, int(length));
        pos += 8 + int(length);
        const QString tag = QString::fromLatin1(tagBytes);

        if (tag == QLatin1String("UUID") && !keybag.attributes.contains(tag)) {
            keybag.attributes.insert(tag, value);
        } else if (tag == QLatin1String("WRAP") && !keybag.attributes.contains(tag)) {
            keybag.attributes.insert(tag, value);
        } else if (tag == QLatin1String("UUID")) {
            if (current.contains(QStringLiteral("CLAS")))
                keybag.classKeys.insert(int(current.getInt32(QStringLiteral("CLAS"))), current);
            current = _KeybagPros();
            current.insert(tag, value);
        } else if (classTags.contains(tagBytes)) {
            current.insert(tag, value);
        } else {
            keybag.attributes.insert(tag, value);
        }
        if (current.contains(QStringLiteral("CLAS")))
            keybag.classKeys.insert(int(current.getInt32(QStringLiteral("CLAS"))), current);
    }
    return keybag;
}

bool unlockWithPasscode(const QByteArray& password, _KeybagInfo& keybag)
{
    const auto& attributes = keybag.attributes;
    quint32 iterations = 0;
    if (!attributes.contains(QStringLiteral("SALT")) || !numberOf(attributes, "ITER", iterations))
        return false;
    const bool twoSteps = attributes.contains(QStringLiteral("DPIC")) && attributes.contains(QStringLiteral("DPSL"));
    quint32 dpIterations = 0;
    if ((twoSteps && !numberOf(attributes, "DPIC", dpIterations)) || iterations > kMaxIterRounds
        || dpIterations > kMaxDpicRounds)
        return false;
    QByteArray secret = password;
    if (twoSteps) {
        secret = pbkdf2(password, attributes.value(QStringLiteral("DPSL")), dpIterations, EVP_sha256());
        if (secret.isEmpty())
            return false;
    }
    const QByteArray passwordKey = pbkdf2(secret, attributes.value(QStringLiteral("SALT")), iterations, EVP_sha1());
    if (passwordKey.isEmpty())
        return false;
    for (auto it = keybag.classKeys.begin(); it != keybag.classKeys.end(); ++it) {
        quint32 wrap = 0;
        if (!it->contains(QStringLiteral("WPKY")) || !numberOf(*it, "WRAP", wrap) || !(wrap & 2))
            continue;
        const QByteArray key = QOpenSSLEVPAES::aeswrap(passwordKey, it->value(QStringLiteral("WPKY")), false);
        if (key.isEmpty())
            return false;
        it->insert(QStringLiteral("KEY"), key);
    }
    return true;
}

QByteArray unwrapKeyForClass(const _KeybagInfo& keybag, int protectionClass, const QByteArray& wrappedKey)
{
    const auto it = keybag.classKeys.constFind(protectionClass);
    if (it == keybag.classKeys.constEnd() || wrappedKey.size() != 40)
        return QByteArray();
    return QOpenSSLEVPAES::aeswrap(it->value(QStringLiteral("KEY")), wrappedKey, false);
}
