#include "localdb/NewFileCopy.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

const qint64 kChunk = 256 * 1024;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

}  // namespace

bool g_copyToNewFile(const QString& source, const QString& target, QString* error,
                     const std::function<bool()>& cancelled, const std::function<void(qint64)>& copied)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, in.errorString());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(error, out.errorString());
    QByteArray buffer;
    bool stopped = false;
    while (!in.atEnd() && !(stopped = cancelled && cancelled())) {
        buffer = in.read(kChunk);
        if (buffer.isEmpty() && in.error() != QFile::NoError)
            break;
        if (out.write(buffer) != buffer.size())
            break;
        if (copied)
            copied(in.pos());
    }
    const bool ok = !stopped && in.error() == QFile::NoError && out.error() == QFile::NoError && out.flush();
    if (ok) {
        const QFileInfo info(in);
        out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
    out.close();
    if (!ok || out.error() != QFile::NoError) {
        const QString why = stopped ? QStringLiteral("Cancelled.")
                            : in.error() != QFile::NoError ? in.errorString() : out.errorString();
        out.remove();
        return fail(error, why);
    }
    return true;
}
