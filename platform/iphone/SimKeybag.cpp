#include "platform/iphone/SimKeybag.h"

#include "platform/iphone/SimCrypto.h"
#include "platform/iphone/SimSocket.h"

namespace {

quint32 number(const QByteArray& value)
{
    return value.size() >= 4 ? readBE32(value.constData()) : 0;
}

QByteArray record(const char* tag, const QByteArray& value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

constexpr quint32 kMaxIterations = 100000000;

}  // namespace

bool SimKeybag::parse(const QByteArray& bytes)
{
    m_own.clear();
    m_classes.clear();
    m_keys.clear();
    QMap<QByteArray, QByteArray> current;
    auto store = [&] {
        if (current.contains("CLAS"))
            m_classes.insert(int(number(current.value("CLAS"))), current);
    };
    int pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 8)
            return false;
        const QByteArray tag = bytes.mid(pos, 4);
        const quint32 length = readBE32(bytes.constData() + pos + 4);
        if (length > quint32(bytes.size() - pos - 8))
            return false;
        const QByteArray value = bytes.mid(pos + 8, int(length));
        pos += 8 + int(length);
        if (tag == "UUID" && !m_own.contains("UUID")) {
            m_own.insert(tag, value);
        } else if (tag == "WRAP" && !m_own.contains("WRAP")) {
            m_own.insert(tag, value);
        } else if (tag == "UUID") {
            store();
            current.clear();
            current.insert(tag, value);
        } else if (tag == "CLAS" || tag == "WRAP" || tag == "WPKY" || tag == "KTYP" || tag == "PBKY") {
            current.insert(tag, value);
        } else {
            m_own.insert(tag, value);
        }
    }
    store();
    return !m_classes.isEmpty();
}

bool SimKeybag::unlock(const QByteArray& password)
{
    m_keys.clear();
    const quint32 iterations = number(m_own.value("ITER"));
    if (iterations == 0 || iterations > kMaxIterations || !m_own.contains("SALT"))
        return false;
    QByteArray secret = password;
    if (m_own.contains("DPSL") && m_own.contains("DPIC")) {
        const quint32 dpic = number(m_own.value("DPIC"));
        if (dpic == 0 || dpic > kMaxIterations)
            return false;
        secret = simcrypto::pbkdf2Sha256(password, m_own.value("DPSL"), int(dpic));
    }
    const QByteArray key = simcrypto::pbkdf2Sha1(secret, m_own.value("SALT"), int(iterations));
    if (key.isEmpty())
        return false;
    for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
        if (!it->contains("WPKY") || !(number(it->value("WRAP")) & 2))
            continue;
        const QByteArray unwrapped = simcrypto::aesUnwrap(key, it->value("WPKY"));
        if (unwrapped.isEmpty())
            return false;
        m_keys.insert(it.key(), unwrapped);
    }
    return true;
}

QByteArray SimKeybag::unwrap(int protectionClass, const QByteArray& wrapped) const
{
    const QByteArray key = m_keys.value(protectionClass);
    if (key.isEmpty() || wrapped.size() != 40)
        return QByteArray();
    return simcrypto::aesUnwrap(key, wrapped);
}

QByteArray SimKeybag::build(const QByteArray& password, const QMap<int, QByteArray>& classKeys, int iterations)
{
    const QByteArray salt = simcrypto::randomBytes(20), dpsl = simcrypto::randomBytes(20);
    const QByteArray key =
        simcrypto::pbkdf2Sha1(simcrypto::pbkdf2Sha256(password, dpsl, iterations), salt, iterations);
    QByteArray out = record("VERS", be32(3)) + record("TYPE", be32(1)) + record("UUID", simcrypto::randomBytes(16))
                     + record("HMCK", simcrypto::randomBytes(40)) + record("WRAP", be32(0)) + record("SALT", salt)
                     + record("ITER", be32(quint32(iterations))) + record("DPWT", be32(1))
                     + record("DPIC", be32(quint32(iterations))) + record("DPSL", dpsl);
    for (auto it = classKeys.begin(); it != classKeys.end(); ++it)
        out += record("UUID", simcrypto::randomBytes(16)) + record("CLAS", be32(quint32(it.key())))
               + record("WRAP", be32(2)) + record("KTYP", be32(0)) + record("WPKY", simcrypto::aesWrap(key, it.value()));
    return out;
}
