#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace testenv {

QString sharedDir()
{
    const QString fromEnv = qEnvironmentVariable("PARVELLIX_SHARED_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(PARVELLIX_SHARED_DIR_DEFAULT) : fromEnv;
}

QString realData(const QString& relative)
{
    return QDir(sharedDir()).absoluteFilePath(QStringLiteral("realdata/") + relative);
}

QByteArray streamtypedBlob(const QString& name)
{
    QFile file(realData(QStringLiteral("imessage-exporter-blobs/streamtyped/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString copyInto(const QString& source, const QString& folder)
{
    QDir().mkpath(folder);
    const QString target = QDir(folder).absoluteFilePath(QFileInfo(source).fileName());
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throw std::runtime_error(("cannot copy " + source + " to " + target).toStdString());
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QString home()
{
    return QDir::homePath();
}

}  // namespace testenv
