#include "core/files/RegularFile.h"

#include "core/files/ErrnoText.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Set as the error when the entry opened but is no regular file.
const int kNotRegular = -1;

[[noreturn]] void failThrow(const QString& shown, const QString& why)
{
    throw std::runtime_error(QStringLiteral("can not read %1: %2").arg(shown, why).toStdString());
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("it is larger than the %1 bytes it may hold").arg(limit);
}

std::function<void()> g_openStep;

}  // namespace

const char* g_fileKindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

void detail::setRegularFileOpenStepForTest(std::function<void()> step)
{
    g_openStep = std::move(step);
}

RegularFile::RegularFile(int dirFd, const QByteArray& name)
{
    // What the entry is, before anything is opened: a device is never opened at all.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISLNK(st.st_mode) ? ELOOP : kNotRegular;
        return;
    }
    if (g_openStep)
        g_openStep();
    // Opened without waiting or following a link, in case it changed since.
    fd = Fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
        return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(g_fileKindText(st.st_mode)));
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

void RegularFile::readEachThrow(qint64 limit, const QString& shown,
                                const std::function<void(qint64, const char*, ssize_t)>& take) const
{
    requireThrow(shown);
    if (st.st_size > limit)
        failThrow(shown, tooLarge(limit));
    char buffer[65536];
    for (qint64 at = 0;;) {
        // The next bytes the file holds on disk; a hole before them reads as zeros.
        qint64 data = ::lseek(fd.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return;
        data = std::max(data, at);  // no holes known: all of it is data
        qint64 hole = ::lseek(fd.get(), data, SEEK_HOLE);
        if (hole <= data)
            hole = std::numeric_limits<qint64>::max();
        for (at = data; at < hole;) {
            const ssize_t n = ::pread(fd.get(), buffer, static_cast<size_t>(std::min<qint64>(sizeof buffer, hole - at)), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failThrow(shown, g_errnoText());
            if (n == 0)
                return;
            if (at + n > limit)
                failThrow(shown, tooLarge(limit));
            take(at, buffer, n);
            at += n;
        }
    }
}

qint64 RegularFile::heldBytes() const
{
    if (!ok())
        return 0;
    const off_t offset = ::lseek(fd.get(), 0, SEEK_CUR);
    qint64 held = 0;
    for (qint64 at = 0; at < st.st_size;) {
        const qint64 data = ::lseek(fd.get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // a hole up to the end
        const qint64 hole = data < 0 ? -1 : ::lseek(fd.get(), data, SEEK_HOLE);
        if (hole <= data) {  // no holes told
            held += st.st_size - at;
            break;
        }
        held += std::min<qint64>(hole, st.st_size) - data;
        at = hole;
    }
    ::lseek(fd.get(), offset, SEEK_SET);
    return held;
}

QByteArray RegularFile::readAllThrow(qint64 limit, const QString& shown) const
{
    limit = std::min<qint64>(limit, std::numeric_limits<int>::max() - 1);  // what a QByteArray holds
    QByteArray bytes;
    bytes.reserve(static_cast<int>(std::min<qint64>(st.st_size, limit)));
    const auto zerosUpTo = [&bytes](qint64 offset) {
        if (bytes.size() < offset)
            bytes.append(QByteArray(static_cast<int>(offset - bytes.size()), '\0'));
    };
    readEachThrow(limit, shown, [&](qint64 offset, const char* data, ssize_t n) {
        zerosUpTo(offset);
        bytes.append(data, static_cast<int>(n));
    });
    zerosUpTo(st.st_size);
    return bytes;
}

void RegularFile::copyToThrow(int out, qint64 limit, const QString& shown) const
{
    qint64 end = st.st_size;
    readEachThrow(limit, shown, [&](qint64 offset, const char* data, ssize_t n) {
        for (ssize_t put = 0; put < n;) {
            const ssize_t wrote = ::pwrite(out, data + put, static_cast<size_t>(n - put), offset + put);
            if (wrote < 0 && errno != EINTR)
                failThrow(shown, QStringLiteral("its copy cannot be written: %1").arg(g_errnoText()));
            put += std::max<ssize_t>(wrote, 0);
        }
        end = std::max<qint64>(end, offset + n);
    });
    if (::ftruncate(out, end) != 0)
        failThrow(shown, QStringLiteral("its copy cannot be written: %1").arg(g_errnoText()));
}
