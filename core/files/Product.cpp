#include "core/files/Product.h"

#include <QtGlobal>

#ifndef PARVELLIX_DEFAULT_SERVER
#define PARVELLIX_DEFAULT_SERVER ""
#endif

QString g_productTitle()
{
    return QStringLiteral("Parvellix for Mac");
}

QString g_productVersion()
{
    return QStringLiteral("3.2.52(72)");
}

int g_productVersionNumber()
{
    return 72;
}

QString g_serverHost()
{
    const QString fromEnv = qEnvironmentVariable("PARVELLIX_SERVER");
    return fromEnv.isEmpty() ? QStringLiteral(PARVELLIX_DEFAULT_SERVER) : fromEnv;
}

QUrl g_serverUrl(const QString& pathAndQuery, const QString& host)
{
    if (host.isEmpty())
        return QUrl();
    const QUrl url(QStringLiteral("http://") + host + pathAndQuery, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

QString g_serverLink(const QString& path, const QString& text)
{
    const QUrl url = g_serverUrl(path);
    if (!url.isValid())
        return text;
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text);
}
