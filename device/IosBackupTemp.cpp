#include "device/IosBackupTemp.h"

#include "core/files/DataFolder.h"

#include <QFile>

QDir iosbackup_temp_dir(const QString& name)
{
    QString path = QDir(g_defaultSaveDirPath()).absoluteFilePath(QStringLiteral("__quorvallent_iosbk_temp"));
    if (!name.isEmpty())
        path += QLatin1Char('/') + name;
    return QDir(path);
}

void iosbackup_clear_temp(const QString& name)
{
    g_delDirCascade(iosbackup_temp_dir(name).absolutePath());
    QFile::remove(g_dataSaveDir().absoluteFilePath(QStringLiteral("__quorvallent_iosbk_temp.path")));
}

bool iosbackup_is_device_name(const QString& udid)
{
    if (udid.isEmpty() || udid.size() > 64)
        return false;
    for (const QChar c : udid) {
        const ushort u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-';
        if (!ok)
            return false;
    }
    return true;
}
