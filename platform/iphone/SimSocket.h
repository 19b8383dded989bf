#pragma once

#include "platform/iphone/SimPlist.h"

#include <QByteArray>

#include <memory>

class SimTls;
struct SimPairing;

// One accepted loopback TCP connection, closed with the object. Reads and writes block;
// shutdown() from another thread makes them fail, which is how the sim stops its threads.
// After startTls() every read and write goes through the TLS session until endTls().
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
    // Whatever arrives until `quietMs` pass without a byte (or the connection ends).
    QByteArray readUntilQuiet(int quietMs);

    // The device's side of a TLS handshake (SimTls), bounded by kTlsTimeoutMs; false with
    // `error` when it failed (the connection is then of no further use).
    bool startTls(const SimPairing& pairing, QString& error);
    // Plain bytes again after the host ended the session: its close_notify, when it sent
    // one, is read first (a plain property-list frame never starts with an alert's 0x15).
    void endTls();
    bool isTls() const { return bool(m_tls); }
    QString tlsDescription() const;
    static constexpr int kTlsTimeoutMs = 10000;

    // Service framing: a 4-byte big-endian length, then a property list of at most
    // `maxLength` bytes. Null on a closed connection, an oversized length or bad bytes.
    PlistPtr readPlist(uint32_t maxLength = 4u << 20);
    bool writeXmlPlist(plist_t node);
    bool writeBinaryPlist(plist_t node);
    bool writeFramed(const QByteArray& body);

private:
    int m_fd;
    std::unique_ptr<SimTls> m_tls;
};

// Big-endian and little-endian 32-bit fields.
quint32 readBE32(const char* p);
QByteArray be32(quint32 value);
