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
