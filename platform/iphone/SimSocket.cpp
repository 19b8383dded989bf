#include "platform/iphone/SimSocket.h"

#include "platform/iphone/SimTls.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
    m_tls.reset();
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
    if (m_tls)
        return transferAll(static_cast<char*>(buffer), length, [this](char* p, size_t n) { return m_tls->read(p, n); });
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
    if (m_tls)
        return transferAll(static_cast<const char*>(buffer), length,
                           [this](const char* p, size_t n) { return m_tls->write(p, n); });
    return transferAll(static_cast<const char*>(buffer), length,
                       [this](const char* p, size_t n) { return ::send(m_fd, p, n, MSG_NOSIGNAL); });
}

QByteArray SimSocket::readUntilQuiet(int quietMs)
{
    QByteArray bytes;
    char buffer[65536];
    pollfd p{m_fd, POLLIN, 0};
    while ((m_tls && m_tls->hasPending()) || ::poll(&p, 1, quietMs) > 0) {
        const ssize_t n = m_tls ? m_tls->read(buffer, sizeof buffer) : ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        bytes.append(buffer, int(n));
    }
    return bytes;
}

bool SimSocket::startTls(const SimPairing& pairing, QString& error)
{
    m_tls = SimTls::accept(m_fd, pairing, kTlsTimeoutMs, error);
    return bool(m_tls);
}

void SimSocket::endTls()
{
    char first = 0;
    ssize_t n;
    while ((n = ::recv(m_fd, &first, 1, MSG_PEEK)) < 0 && errno == EINTR) {
    }
    if (m_tls && n == 1 && first == 0x15)
        m_tls->readCloseNotify();
    m_tls.reset();
}

QString SimSocket::tlsDescription() const
{
    return m_tls ? m_tls->description() : QString();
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
