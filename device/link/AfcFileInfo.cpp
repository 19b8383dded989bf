#include "device/link/AfcFileInfo.h"

_AfcFileInfo::_AfcFileInfo(const QString& name)
    : name(name)
{
}

bool _AfcFileInfo::isValid() const
{
    return !type.isEmpty();
}

bool _AfcFileInfo::isFile() const
{
    return type == QLatin1String("S_IFREG");
}

bool _AfcFileInfo::isDir() const
{
    return type == QLatin1String("S_IFDIR");
}

bool _AfcFileInfo::isLink() const
{
    return type == QLatin1String("S_IFLNK");
}
