#include "platform/iphone/SimSocket.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

SimSocket::SimSocket(int fd)
    : m_fd(fd)
{
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SimSocket::~SimSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Runs `step` (one recv or send of at most n bytes at p, as the system call answers)
// until `length` bytes went through; false on an error or the end of the stream.
template <typename Byte, typename Step>
bool transferAll(Byte* p, size_t length, Step step)
{
    while (length > 0) {
        const ssize_t n = step(p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

bool SimSocket::readExact(void* buffer, size_t length)
{
    return transferAll(static_cast<char*>(buffer), length,
                       [this](char* p, size_t n) { return ::recv(m_fd, p, n, 0); });
}

bool SimSocket::readExact(QByteArray& out, size_t length)
{
    out.resize(int(length));
    return readExact(out.data(), length);
}

bool SimSocket::writeAll(const void* buffer, size_t length)
{
    return transferAll(static_cast<const char*>(buffer), length,
                       [this](const char* p, size_t n) { return ::send(m_fd, p, n, MSG_NOSIGNAL); });
}

void SimSocket::shutdown()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

PlistPtr SimSocket::readPlist(uint32_t maxLength)
{
    char head[4];
    if (!readExact(head, 4))
        return PlistPtr();
    const quint32 length = readBE32(head);
    if (length == 0 || length > maxLength)
        return PlistPtr();
    QByteArray body;
    if (!readExact(body, length))
        return PlistPtr();
    return simplist::parse(body);
}

bool SimSocket::writeFramed(const QByteArray& body)
{
    return writeAll(be32(quint32(body.size())) + body);
}

bool SimSocket::writeXmlPlist(plist_t node)
{
    return writeFramed(simplist::toXml(node));
}

bool SimSocket::writeBinaryPlist(plist_t node)
{
    return writeFramed(simplist::toBinary(node));
}

quint32 readBE32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

QByteArray be32(quint32 value)
{
    QByteArray out(4, '\0');
    out[0] = char(value >> 24);
    out[1] = char(value >> 16);
    out[2] = char(value >> 8);
    out[3] = char(value);
    return out;
}
