#include "ui/window/UpdateCheck.h"

#include "core/files/DataFolder.h"
#include "core/files/Product.h"

#include <QNetworkReply>
#include <QRegularExpression>

namespace UpdateCheck {

const char* const kStampFile = "last-check-version-time";
const char* const kAdvFile = "last-adv";

namespace {

// A check within this many seconds of the last one is skipped.
constexpr quint32 kIntervalSecs = 86401;
const char* const kLinkColour = "#FF6016";

QByteArray upToZero(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

// The characters RFC 3986 allows in a URL, '%' included for escapes.
bool isUrlChar(char c)
{
    static const QByteArray kMarks("-._~:/?#[]@!$&'()*+,;=%");
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kMarks.contains(c);
}

}  // namespace

QUrl checkVersionUrl(const QString& host)
{
    return g_serverUrl(QStringLiteral("/sms_check_update.php?pid=%1&ver=%2&q=1")
                               .arg(QLatin1String(g_productId))
                               .arg(g_productVersionNumber()));
}

QUrl advLinkUrl(const QString& host)
{
    return g_serverUrl(QStringLiteral("/adv.php?pid=%1").arg(QLatin1String(g_productId)), host);
}

bool isDue(const QByteArray& stamp, qint64 now)
{
    bool ok = false;
    const qint64 last = upToZero(stamp).toLongLong(&ok, 10);
    if (!ok || last == 0)
        return true;
    return quint32(quint32(now) - quint32(last)) >= kIntervalSecs;
}

bool readReply(QNetworkReply& reply, QByteArray& body)
{
    if (reply.error() != QNetworkReply::NoError
        || reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200
        || reply.bytesAvailable() > kMaxReplyBytes)
        return false;
    body = reply.readAll();
    return true;
}

QString downloadUrl(const QByteArray& body)
{
    const QByteArray text = upToZero(body);
    if (!text.toLower().startsWith("http://"))
        return QString();
    for (const char c : text) {
        if (!isUrlChar(c))
            return QString();
    }
    const QUrl url(QString::fromLatin1(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return QString();
    return QString::fromLatin1(text);
}

QString restyledAdvLink(const QByteArray& body)
{
    QString text = QString::fromUtf8(body);
    const QRegularExpression start(QStringLiteral("^<a"), QRegularExpression::CaseInsensitiveOption);
    if (!start.match(text).hasMatch())
        return QString();
    return text.replace(start, QStringLiteral("<a style=\"color:%1;text-decoration:none;\"")
                                   .arg(QLatin1String(kLinkColour)));
}

}  // namespace UpdateCheck
