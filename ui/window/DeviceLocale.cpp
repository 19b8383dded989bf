#include "ui/window/DeviceLocale.h"

#include <QLocale>
#include <QStringList>

QString countryCodeOfLocale(const QString& locale)
{
    const QStringList parts = QLocale(locale).name().split(QLatin1Char('_'), Qt::KeepEmptyParts);
    return parts.size() > 1 ? parts.at(1).toLower() : QString();
}
