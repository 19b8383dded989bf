#pragma once

#include "platform/iphone/SimPlist.h"

#include <QByteArray>

// One accepted loopback TCP connection, closed with the object. Reads and writes block;
// shutdown() from another thread makes them fail, which is how the sim stops its threads.
class SimSocket {
public:
    // Small frames go out at once (no Nagle delay): the device writes names and codes
    // as separate frames, as a device does.
    explicit SimSocket(int fd);
    ~SimSocket();
    SimSocket(const SimSocket&) = delete;
    SimSocket& operator=(const SimSocket&) = delete;

    int fd() const { return m_fd; }
    bool readExact(void* buffer, size_t length);
    bool readExact(QByteArray& out, size_t length);
    bool writeAll(const void* buffer, size_t length);
    bool writeAll(const QByteArray& bytes) { return writeAll(bytes.constData(), size_t(bytes.size())); }
    void shutdown();

    // Service framing: a 4-byte big-endian length, then a property list of at most
    // `maxLength` bytes. Null on a closed connection, an oversized length or bad bytes.
    PlistPtr readPlist(uint32_t maxLength = 4u << 20);
    bool writeXmlPlist(plist_t node);
    bool writeBinaryPlist(plist_t node);
    bool writeFramed(const QByteArray& body);

private:
    int m_fd;
};

// Big-endian and little-endian 32-bit fields.
quint32 readBE32(const char* p);
QByteArray be32(quint32 value);
