#include "core/MsgAttachment.h"

#include "core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QtDebug>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kThumbSide = 120;

// This user's thumbnail folder in the temporary folder, created with mode 0700. A path
// that is a link, is not a folder or belongs to another user is refused (empty result):
// another user could otherwise read the thumbnails or plant files under their names.
QString privateThumbDir()
{
    const QString path = QDir(QDir::tempPath()).absoluteFilePath(
        QStringLiteral("parvellix-thumbs-%1").arg(static_cast<qulonglong>(geteuid())));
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

}  // namespace

QString _MsgAttachment::thumbnail() const
{
    const QString dir = privateThumbDir();
    if (dir.isEmpty())
        return QString();
    const QString path = QFileInfo(QDir(dir), g_pathHash(localPath) + QStringLiteral(".thumb")).absoluteFilePath();
    if (QFileInfo::exists(path))
        return path;

    const char* format = "JPEG";
    QImage image;
    if (!image.load(localPath, format)) {
        format = "PNG";
        if (!image.load(localPath, format))
            return path;
    }
    image = image.height() > image.width() ? image.scaledToHeight(kThumbSide, Qt::FastTransformation)
                                           : image.scaledToWidth(kThumbSide, Qt::FastTransformation);

    // Written whole or not at all: a half-written file would be reused as the thumbnail.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path;
    QImageWriter writer(&file, format);
    if (writer.write(image))
        file.commit();
    else
        file.cancelWriting();
    return path;
}

bool compareMsgAttachmentAsc(const _MsgAttachment* a, const _MsgAttachment* b)
{
    return a->rowid < b->rowid;
}
