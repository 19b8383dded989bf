#include "core/records/MsgAttachment.h"

#include "core/files/DataFolder.h"
#include "core/files/PrivateTempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace {

const int kThumbSide = 120;
// Larger than any camera photo: such a picture gets no thumbnail and is never decoded.
const qint64 kMaxPixels = 50'000'000;
// A PNG is decoded whole before it is scaled (4 bytes a pixel): above this, no thumbnail.
const qint64 kMaxPngPixels = 16'000'000;

}  // namespace

QString _MsgAttachment::thumbnail() const
{
    const QString dir = privateTempDir();
    if (dir.isEmpty())
        return QString();
    const QString path = QFileInfo(QDir(dir), g_pathHash(localPath) + QStringLiteral(".thumb")).absoluteFilePath();
    if (QFileInfo::exists(path))
        return path;

    // The size comes from the header; the picture is decoded at about the thumbnail's
    // size (JPEG decodes scaled down), so a file that declares a huge size costs nothing.
    QByteArray format;
    QImage image;
    for (const char* candidate : {"JPEG", "PNG"}) {
        QImageReader reader(localPath, candidate);
        reader.setAutoDetectImageFormat(false);
        if (!reader.canRead())
            continue;
        format = candidate;
        const QSize size = reader.size();
        const qint64 pixels = qint64(size.width()) * size.height();
        if (!size.isValid() || pixels > kMaxPixels || (format == "PNG" && pixels > kMaxPngPixels))
            return path;
        const auto side = [](int part, int whole) { return qMax(1, int(qint64(part) * kThumbSide / whole)); };
        reader.setScaledSize(size.height() > size.width() ? QSize(side(size.width(), size.height()), kThumbSide)
                                                          : QSize(kThumbSide, side(size.height(), size.width())));
        image = reader.read();
        break;
    }
    if (image.isNull())
        return path;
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
