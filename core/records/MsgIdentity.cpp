#include "core/records/MsgIdentity.h"

#include "core/files/DataFolder.h"
#include "core/records/MsgAttachment.h"
#include "core/records/MsgHandle.h"
#include "core/records/MsgMessage.h"
#include "core/records/MsgSort.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUuid>
#include <QtEndian>

#include <limits>

namespace {

// The attributed string U+FFFC up to the length of the guid value (200 bytes), and
// what follows the guid (72 bytes).
const char kAttaBodyPrefix[] =
    "040B73747265616D747970656481E803840140848484194E534D757461626C654174747269627574"
    "6564537472696E67008484124E5341747472696275746564537472696E67008484084E534F626A65"
    "63740085928484840F4E534D757461626C65537472696E67018484084E53537472696E6701958401"
    "2B03EFBFBC86840269490101928484840C4E5344696374696F6E6172790095840169029284989822"
    "5F5F6B494D46696C655472616E73666572475549444174747269627574654E616D65869284989824";
const char kAttaBodySuffix[] =
    "86928498981D5F5F6B494D4D657373616765506172744174747269627574654E616D658692848484"
    "084E534E756D626572008484074E5356616C7565009584012A849B9B00868686";

void appendLittleEndian32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

QString _MsgMessage::logicalHash() const
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (item_type != 0) {
        md5.addData(guid.toUtf8());
        return QString::fromLatin1(md5.result().toHex());
    }

    QByteArray data;
    if (handle)
        data += handle->id.toLower().toUtf8();
    appendLittleEndian32(data, static_cast<quint32>(date));
    data += static_cast<char>(is_from_me & 0xFF);
    data += text().toUtf8();

    QStringList names;
    for (auto it = attas.cbegin(); it != attas.cend(); ++it) {
        const _MsgAttachment* atta = it.value();
        if (!atta || atta->filename.isEmpty())
            continue;
        names.append(atta->filename.mid(atta->filename.lastIndexOf(QLatin1Char('/')) + 1).toLower());
    }
    // QString's operator< compares UTF-16 code units.
    msgSort(names, [](const QString& a, const QString& b) { return a < b; });
    for (const QString& name : names)
        data += name.toLower().toUtf8();

    md5.addData(data);
    return QString::fromLatin1(md5.result().toHex());
}

QString genUUID()
{
    QString text = QUuid::createUuid().toString().toUpper();
    QString guid;
    guid.reserve(36);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '-' || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            guid.append(c);
    }
    return guid;
}

QString hashUUID(const QByteArray& content)
{
    return g_md5(content, true).toUpper();
}

namespace detail {
QString chatIdentifierPart(qint32 x)
{
    if (x == std::numeric_limits<qint32>::min())
        return QString::number(qint64(x));
    return QString::number(x < 0 ? -x : x);
}
}  // namespace detail

QString genChatIdentifier(const QString& seed)
{
    const QByteArray seedBytes = seed.toUtf8();
    QString digits;
    // Each round adds at least one character, so 18 rounds are the most it takes.
    for (quint32 n = 0; digits.size() < 18; ++n) {
        QByteArray input;
        appendLittleEndian32(input, n);
        input += seedBytes;
        const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Md5);
        quint32 folded = 0;
        for (int i = 0; i < 16; i += 4)
            folded ^= qFromLittleEndian<quint32>(digest.constData() + i);
        digits += detail::chatIdentifierPart(static_cast<qint32>(folded));
    }
    return QStringLiteral("chat") + digits.left(18);
}

QByteArray msgAttaAttributeBody(const QString& guid)
{
    static const QByteArray prefix = QByteArray::fromHex(kAttaBodyPrefix);
    static const QByteArray suffix = QByteArray::fromHex(kAttaBodySuffix);
    const QByteArray guidBytes = guid.toUtf8();

    QByteArray body = prefix;
    if (guidBytes.size() != 36) {
        // The prefix ends with the length of a 36-byte guid. Any other length is written
        // as typedstream writes lengths, so the archive stays readable: one byte up to
        // 127, else 0x81 and 16 bits or 0x82 and 32 bits, low byte first.
        body.chop(1);
        const quint32 length = static_cast<quint32>(guidBytes.size());
        if (length <= 127) {
            body += static_cast<char>(length);
        } else if (length <= 0xFFFF) {
            body += static_cast<char>(0x81);
            body += static_cast<char>(length & 0xFF);
            body += static_cast<char>(length >> 8);
        } else {
            body += static_cast<char>(0x82);
            appendLittleEndian32(body, length);
        }
    }
    body += guidBytes;
    body += suffix;
    return body;
}

QDateTime dtFromDate21(int value)
{
    const quint32 unixTime = static_cast<quint32>(qint64(value) + kDate21UnixOffset);
    return QDateTime::fromSecsSinceEpoch(qint64(unixTime));
}

qint32 date21FromStored(qint64 stored)
{
    const qint64 seconds = stored > 100000000000000000LL ? stored / 1000000000LL : stored;
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(seconds)));
}
