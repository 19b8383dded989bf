#include "core/files/RegularFile.h"

#include "core/files/ErrnoText.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Set as the error when the entry opened but is no regular file.
const int kNotRegular = -1;

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

[[noreturn]] void failThrow(const QString& shown, const QString& why)
{
    throw std::runtime_error(QStringLiteral("can not read %1: %2").arg(shown, why).toStdString());
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("it is larger than the %1 bytes it may hold").arg(limit);
}

}  // namespace

RegularFile::RegularFile(int dirFd, const QByteArray& name)
    : fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
{
    if (!fd.ok()) {
        error = errno;
        return;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = errno;
        fd = Fd();
    } else if (!S_ISREG(st.st_mode)) {
        error = kNotRegular;
        fd = Fd();
    } else {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
}

RegularFile::RegularFile(const QString& path)
    : RegularFile(AT_FDCWD, QFile::encodeName(path))
{
}

QString RegularFile::errorText() const
{
    if (error == kNotRegular)
        return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kindOf(st.st_mode)));
    if (error == ELOOP)
        return QStringLiteral("it is a link, not a regular file");
    if (error == ENXIO)
        return QStringLiteral("it is a socket or a device, not a regular file");
    return g_errnoText(error);
}

void RegularFile::requireThrow(const QString& shown) const
{
    if (!ok())
        failThrow(shown, errorText());
}

void RegularFile::readEachThrow(qint64 limit, const QString& shown, const std::function<void(const char*, ssize_t)>& take) const
{
    requireThrow(shown);
    if (st.st_size > limit)
        failThrow(shown, tooLarge(limit));
    char buffer[65536];
    for (qint64 done = 0;;) {
        const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failThrow(shown, g_errnoText());
        if (n == 0)
            return;
        done += n;
        if (done > limit)
            failThrow(shown, tooLarge(limit));
        take(buffer, n);
    }
}

QByteArray RegularFile::readAllThrow(qint64 limit, const QString& shown) const
{
    limit = std::min<qint64>(limit, std::numeric_limits<int>::max() - 1);  // what a QByteArray holds
    QByteArray bytes;
    bytes.reserve(static_cast<int>(std::min<qint64>(st.st_size, limit)));
    readEachThrow(limit, shown, [&bytes](const char* data, ssize_t n) { bytes.append(data, static_cast<int>(n)); });
    return bytes;
}

void RegularFile::copyToThrow(int out, qint64 limit, const QString& shown) const
{
    readEachThrow(limit, shown, [&](const char* data, ssize_t n) {
        for (ssize_t put = 0; put < n;) {
            const ssize_t wrote = ::write(out, data + put, static_cast<size_t>(n - put));
            if (wrote < 0 && errno != EINTR)
                failThrow(shown, QStringLiteral("its copy cannot be written: %1").arg(g_errnoText()));
            put += std::max<ssize_t>(wrote, 0);
        }
    });
}
