#include "core/files/PrivateTempDir.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString privateTempDir()
{
    // Qt gives an empty temporary folder when TMPDIR names a missing one; the folder
    // must not land in the working folder then.
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QString();
    const QString path =
        QDir(temp).absoluteFilePath(QStringLiteral("parvellix-thumbs-%1").arg(static_cast<qulonglong>(geteuid())));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning() << "cannot create the thumbnail folder" << path;
        return QString();
    }
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        qWarning() << "the thumbnail folder is not this user's own folder:" << path;
        return QString();
    }
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        qWarning() << "cannot make the thumbnail folder private:" << path;
        return QString();
    }
    return path;
}
