#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <sys/types.h>

typedef struct ssl_st SSL;

// What the device keeps of one host's pairing: the certificates of the host's pair
// record (PEM), the device certificate among them (made by the host for the device's
// public key).
struct SimPairing {
    QByteArray hostCertificate;
    QByteArray rootCertificate;
    QByteArray deviceCertificate;
};

// The device's end of a TLS session on a connected socket, as lockdownd runs it after
// StartSession and an SSL service from its first byte: the device certificate of the
// pairing with the device's private key. The host must present a certificate of that
// pairing (the root certificate, which libimobiledevice's OpenSSL build presents, or the
// host certificate); any other certificate, or none, fails the handshake. TLS 1.0 to 1.2.
class SimTls {
public:
    // Runs the handshake on `fd`, each read and write bounded by `timeoutMs`; null with
    // `error` set when it fails. The socket is blocking again without a time-out after it.
    static std::unique_ptr<SimTls> accept(int fd, const SimPairing& pairing, int timeoutMs, QString& error);
    ~SimTls();
    SimTls(const SimTls&) = delete;
    SimTls& operator=(const SimTls&) = delete;

    // Like recv and send: bytes moved, 0 at the end of the session, -1 on an error.
    ssize_t read(void* buffer, size_t length);
    ssize_t write(const void* buffer, size_t length);
    bool hasPending() const;
    // Reads the host's close_notify; false when something else came.
    bool readCloseNotify();
    // "TLSv1.2 ECDHE-RSA-AES256-GCM-SHA384 root": version, cipher, and which certificate
    // of the pairing the host presented.
    QString description() const { return m_description; }

    // The device's key pair: PKCS#1 PEM texts (the public one is what lockdownd hands out).
    static QByteArray devicePublicKey();

private:
    explicit SimTls(SSL* ssl) : m_ssl(ssl) {}
    SSL* m_ssl;
    QString m_description;
};
