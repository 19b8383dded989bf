#include "device/link/mobiledevice_pipe.h"

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <unistd.h>

mobiledevice_pipe::mobiledevice_pipe(int timeoutMs)
    : timeoutMs(timeoutMs)
{
}

mobiledevice_pipe::~mobiledevice_pipe()
{
    close();
}

bool mobiledevice_pipe::create()
{
    int first[2] = {0, 0};
    int second[2] = {0, 0};
    bool made = ::pipe(first) == 0;
    if (made) {
        fromChildRead = first[0];
        fromChildWrite = first[1];
        made = ::pipe(second) == 0;
        if (made) {
            toChildRead = second[0];
            toChildWrite = second[1];
        }
    }
    toChildReadText = QString::number(toChildRead);
    fromChildWriteText = QString::number(fromChildWrite);
    return made;
}

bool mobiledevice_pipe::connect()
{
    return true;
}

void mobiledevice_pipe::close()
{
    for (int* fd : {&fromChildRead, &fromChildWrite, &toChildRead, &toChildWrite}) {
        if (*fd != 0)
            ::close(*fd);
        *fd = 0;
    }
}

bool mobiledevice_pipe::waitReady(int fd, bool forWriting) const
{
    // poll rather than select: select cannot watch a descriptor above FD_SETSIZE.
    pollfd entry{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMs > 0 ? timeoutMs : -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void mobiledevice_pipe::sync(int fd) const
{
    (void)::fsync(fd);
}

int mobiledevice_pipe::read(char* buffer, int length)
{
    if (length < 1)
        return 0;
    int done = 0;
    while (done < length) {
        if (!waitReady(fromChildRead, false))
            break;
        const ssize_t count = ::read(fromChildRead, buffer + done, static_cast<size_t>(length - done));
        if (count < 1)
            break;
        done += static_cast<int>(count);
    }
    return done;
}

int mobiledevice_pipe::write(const char* buffer, int length, bool sync)
{
    int written = 0;
    if (length >= 1) {
        if (!waitReady(toChildWrite, true))
            return 0;
        const ssize_t count = ::write(toChildWrite, buffer, static_cast<size_t>(length));
        if (count < 1)
            return 0;
        written = static_cast<int>(count);
    }
    if (sync)
        this->sync(toChildWrite);
    return written;
}

bool mobiledevice_pipe::writeRequest(const PlistCFType& request)
{
    const QByteArray body = request.CFPropertyListToBytes(kCFPropertyListXMLFormat_v1_0);
    if (body.isEmpty())
        return true;
    if (!waitReady(toChildWrite, true))
        return false;
    const int32_t length = body.size();
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    const ssize_t count = ::write(toChildWrite, header, sizeof header);
    if (count < 1)
        return false;
    sync(toChildWrite);
    if (count < static_cast<ssize_t>(sizeof header))
        return false;
    return write(body.constData(), body.size(), true) == body.size();
}

bool mobiledevice_pipe::readWhole(char* buffer, int length)
{
    return read(buffer, length) == length;
}

PlistCFType mobiledevice_pipe::readReponse()
{
    char header[sizeof(int32_t)];
    if (!readWhole(header, sizeof header))
        return PlistCFType();
    int32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    if (length < 1 || length > maxReplyLength)
        return PlistCFType();
    QByteArray body(length, '\0');
    if (!readWhole(body.data(), length))
        return PlistCFType();
    return PlistCFType::createCFPropertyList(body);
}
