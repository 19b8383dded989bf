#include "platform/iphone/SimTls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>

namespace {

// The device's RSA key pair. The host builds the pair record's device certificate
// around the public half; the device proves it holds the private half in every session.
const char kDevicePrivateKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEogIBAAKCAQEAmFzMSlyir9qEtK/zEvaVihOLu7RXbP34Tjdy8P9IkrmJ+Scz\n"
    "l6LfgPENyxhTQAKPOktCW8+aKo9n1ftuttVXcXf3iY1DIvUQ2060H1LCJFTLdh6R\n"
    "osmqzG2gz/AEByCcBbHzS2hH3U+DGBNPPXvLGQgU/SXqr1Fb0GNsd5rAtghp/fTc\n"
    "kiRt8Qf5s01QOf8JE1JzgIvhqQog1mgeqjjpfZFM9vlcf8/LHF04e+xpWgq24Mby\n"
    "m2xnQR0vg6wuIbwBZ/CUneZWrtR+pXHa3KWtt3mPEMTmG4yqCW3rHm7qpxE2Umx3\n"
    "KTYsIdajg+bsFkT2H1EDxl2de/zDlxIMmMrEIwIDAQABAoIBAD1+fsmol9ToGlWf\n"
    "CjlmIrbm6qfowrxvyM8w3Ahe0Ji/n+taoh0alKDDKfEFsVwNbGd3xqGtqahx1tPr\n"
    "tiS++JsIc3Ul+anbRWFuY46c5VSqkK/s6JTOVkxKFvS2B7oktDQsPWj6/r5ZAC0w\n"
    "ZfQHydIhi+8cZZs6+BakejvPzuXo4ca8uHTolLSBnhbc8hSvbA1mE79iA7wd6SZh\n"
    "kGq7+yj18ZwNaRgyVLgMXuFv2YWGf1i6Tgss6Kq48u9ynMMUzx5I1c3m1YY5jXHU\n"
    "zJhfAO0XtKx7KX6fyt0PoFVe2HvNwwrGbaHovN8quBG2FJq3msFwPz+B81/mDnzI\n"
    "OYdRtbkCgYEA0TJgLBV3S83iqRBPOhWPGhWcZgUSFTxwrszfk1bE155ffWyxdJN6\n"
    "mSCcSUCyHXSaJ5goB6i6OX5vres3GxtrRVLxpJd98IIyPWZkdwiIBDGemJ9XS251\n"
    "8GV/wPaGBQZfDMZumaAubYGJB82ctI+UEvyg+iAqzeL9I7sH6i0t248CgYEAunNF\n"
    "fX7r2jAraozqggUakt//Yi6fdxlrBp/8IkF6HC4F6goQG/oK9Dt79Ug6bq+eXkLT\n"
    "rR5a68SUEzYDqYtMisUy7az+ZgdSxTmmQ4pLO/u2EkQsk3y7vCh6rgDHXPlRSMX/\n"
    "qV254Bg2E/1OwMGetPXFUEYhSOMhQywZ3kosFC0CgYBcHn3BC9bTd58W6YqpvjKc\n"
    "vuV2+0aiOVI5dxgArpXRiPjtpz5hYkv7QCPyEd4dIGp9gwAll0Qh6y5MfKZwdlt/\n"
    "VG36F4eqr/pllUAqNoSGrD71YD01hzfCGz/tfeE4Nz0FyB+N4L5xFDh+Sil2TT9c\n"
    "OQi9/Ao9TXZBFKwAj9KAuwKBgC+RWRk7WFDCGVGFwg6J3s25+B3EZ0qrYXK/PkQ/\n"
    "EDhARaIADzwT/tdwlZ9uXfn/NBg4VGjGZcvgyyZbkXOf5ldBGE0q5XyCQcuveYuh\n"
    "rLAQ99KRMg4utHa8nQ/ngvVlZid63E8JanKRuro+1ei3fRYN3dktCzDdQY8xoSfl\n"
    "JHnBAoGARLXTU7jaakxnnZi5R+P1u1eqbraNpl+rw60RyXoyOp7asp0hIiwexYja\n"
    "aR+0eGmbyrW9TG5hAt6v/oT6p065x2kcMJen2/5FYTLyn1Q4NiY9Pr5cbBtOx6fV\n"
    "rlsrEaXkCimUOKLmElcyXpsLg/fMe1gXjvzWATTJlwaNqu16hFQ=\n"
    "-----END RSA PRIVATE KEY-----\n";

const char kDevicePublicKey[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEAmFzMSlyir9qEtK/zEvaVihOLu7RXbP34Tjdy8P9IkrmJ+Sczl6Lf\n"
    "gPENyxhTQAKPOktCW8+aKo9n1ftuttVXcXf3iY1DIvUQ2060H1LCJFTLdh6Rosmq\n"
    "zG2gz/AEByCcBbHzS2hH3U+DGBNPPXvLGQgU/SXqr1Fb0GNsd5rAtghp/fTckiRt\n"
    "8Qf5s01QOf8JE1JzgIvhqQog1mgeqjjpfZFM9vlcf8/LHF04e+xpWgq24Mbym2xn\n"
    "QR0vg6wuIbwBZ/CUneZWrtR+pXHa3KWtt3mPEMTmG4yqCW3rHm7qpxE2Umx3KTYs\n"
    "Idajg+bsFkT2H1EDxl2de/zDlxIMmMrEIwIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

X509Ptr certificate(const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The certificates a host may present, and which one it did.
struct Accepted {
    X509Ptr root;
    X509Ptr host;
    QString presented;
    bool rejected = false;
};

int verifyHost(X509_STORE_CTX* store, void* arg)
{
    auto* accepted = static_cast<Accepted*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf && accepted->root && X509_cmp(leaf, accepted->root.get()) == 0)
        accepted->presented = "root";
    else if (leaf && accepted->host && X509_cmp(leaf, accepted->host.get()) == 0)
        accepted->presented = "host";
    else {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        accepted->rejected = true;
        return 0;
    }
    return 1;
}

// SSL_accept on `fd` within `timeoutMs` for the whole handshake (0 or less: no bound), so
// that a peer sending a byte now and then cannot hold it: the socket is non-blocking
// meanwhile, and each wait polls with the time that is left.
int acceptWithin(SSL* ssl, int fd, int timeoutMs)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int result;
    for (;;) {
        result = SSL_accept(ssl);
        const int wanted = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        if (wanted != SSL_ERROR_WANT_READ && wanted != SSL_ERROR_WANT_WRITE)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (timeoutMs > 0 && left.count() <= 0) {
            result = -1;
            break;
        }
        pollfd ready{fd, short(wanted == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&ready, 1, timeoutMs > 0 ? int(left.count()) : -1) < 0 && errno != EINTR) {
            result = -1;
            break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return result;
}

QString openSslError(const char* what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    return QString(what) + (code ? QString(": ") + text : QString());
}

}  // namespace

std::unique_ptr<SimTls> SimTls::accept(int fd, const SimPairing& pairing, int timeoutMs, QString& error)
{
    ERR_clear_error();
    Accepted accepted{certificate(pairing.rootCertificate), certificate(pairing.hostCertificate), QString(), false};
    X509Ptr device = certificate(pairing.deviceCertificate);
    Bio keyBio(BIO_new_mem_buf(kDevicePrivateKey, int(sizeof kDevicePrivateKey - 1)));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!device || !key || !ctx) {
        error = openSslError("the pairing has no usable device certificate");
        return nullptr;
    }
    // A phone takes the certificates libimobiledevice makes (SHA-1 signatures, any key).
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    // The verify callback reads `accepted`, which lives only through the handshake.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate(ctx.get(), device.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1
        || SSL_CTX_check_private_key(ctx.get()) != 1) {
        error = openSslError("the device certificate is not for the device's key");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx.get(), verifyHost, &accepted);

    SSL* ssl = SSL_new(ctx.get());
    std::unique_ptr<SimTls> tls(ssl ? new SimTls(ssl) : nullptr);
    if (!tls || SSL_set_fd(ssl, fd) != 1) {
        error = openSslError("no TLS session");
        return nullptr;
    }
    const int handshake = acceptWithin(ssl, fd, timeoutMs);
    if (handshake != 1) {
        error = openSslError("TLS handshake failed");
        if (accepted.rejected)
            error = "TLS handshake failed: the host presented no certificate of its pairing";
        return nullptr;
    }
    tls->m_description = QString("%1 %2 %3").arg(SSL_get_version(ssl), SSL_get_cipher_name(ssl), accepted.presented);
    return tls;
}

SimTls::~SimTls()
{
    SSL_free(m_ssl);
}

ssize_t SimTls::read(void* buffer, size_t length)
{
    size_t n = 0;
    if (SSL_read_ex(m_ssl, buffer, length, &n) == 1)
        return ssize_t(n);
    const int reason = SSL_get_error(m_ssl, 0);
    ERR_clear_error();
    errno = EIO;
    return reason == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

ssize_t SimTls::write(const void* buffer, size_t length)
{
    size_t n = 0;
    if (SSL_write_ex(m_ssl, buffer, length, &n) == 1)
        return ssize_t(n);
    ERR_clear_error();
    errno = EIO;
    return -1;
}

bool SimTls::hasPending() const
{
    return SSL_pending(m_ssl) > 0;
}

bool SimTls::readCloseNotify()
{
    char byte;
    return read(&byte, 1) == 0 && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN);
}

QByteArray SimTls::devicePublicKey()
{
    return QByteArray(kDevicePublicKey, int(sizeof kDevicePublicKey - 1));
}
