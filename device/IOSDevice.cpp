#include "device/IOSDevice.h"

#include "core/files/DataFolder.h"

#include <QRegularExpression>

IOSDevice::IOSDevice() = default;

IOSDevice::~IOSDevice() = default;

QDir IOSDevice::cacheDir() const
{
    const QString path = g_dataSaveDir().absoluteFilePath(QStringLiteral("ios_cache/") + UDID);
    g_mkPrivatePath(path);
    return QDir(path);
}

QList<int> IOSDevice::versionList() const
{
    static const QRegularExpression number(QStringLiteral("\\.?(\\d+)"));
    QList<int> numbers;
    QRegularExpressionMatchIterator it = number.globalMatch(ProductVersion);
    while (it.hasNext())
        numbers.append(it.next().captured(1).toInt(nullptr, 10));
    return numbers;
}
