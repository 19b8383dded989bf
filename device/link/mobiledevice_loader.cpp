#include "device/link/mobiledevice_loader.h"

#include <QtGlobal>

namespace {

QString& uwpiTunesPath()
{
    static QString path;
    return path;
}

}  // namespace

int mobiledevice_loader_ini(QString& error, const QString& path, const QStringList& list)
{
    uwpiTunesPath() = path;
    return 1;
}

QString mobiledevice_loader_ini_uwpiTunesPath()
{
    return uwpiTunesPath();
}

QString mobiledevice_exe32_path(const QString& name, QProcessEnvironment& environment)
{
    return QStringLiteral("/System/Library/PrivateFrameworks/MobileDevice.framework/Versions/A/"
                          "AppleMobileDeviceHelper.app/Contents/Resources/")
           + name;
}

int mobiledevice_init()
{
    QString error;
    const int result = mobiledevice_loader_ini(error, QString(), QStringList());
    if (result <= 0) {
        // The device layer is headless: the warning goes to the log, not to a box.
        qWarning("%s", qUtf8Printable(error));
        return 0;
    }
    return result;
}
