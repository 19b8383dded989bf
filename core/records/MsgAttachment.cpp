#include "core/records/MsgAttachment.h"

#include "core/files/DataFolder.h"
#include "core/files/PrivateTempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace {

const int kThumbSide = 120;

}  // namespace

QString _MsgAttachment::thumbnail() const
{
    const QString dir = privateTempDir();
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
