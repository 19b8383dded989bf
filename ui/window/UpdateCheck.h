#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkReply;

// The rules of the daily update check and of the advertisement link. Everything that
// comes back from the web server is untrusted: these functions decide what of it is used.
namespace UpdateCheck {

// Files of the data folder: the time of the last completed check, the last link shown.
extern const char* const kStampFile;
extern const char* const kAdvFile;
// No reply body longer than this is read.
constexpr qint64 kMaxReplyBytes = 64 * 1024;

// The request URLs on the server `host` ("name" or "name:port").
QUrl checkVersionUrl(const QString& host);
QUrl advLinkUrl(const QString& host);

// True when the stamp file's bytes (decimal seconds since 1970, up to a zero byte) leave
// the check due at `now`: no stamp, no number, 0, 86,401 s or more ago (in unsigned 32-bit
// arithmetic, so a stamp in the future is due as well).
bool isDue(const QByteArray& stamp, qint64 now);

// Reads the body of a finished reply into `body`; false (no answer) unless the reply ended
// without error, with status 200 and with no more than kMaxReplyBytes.
bool readReply(QNetworkReply& reply, QByteArray& body);

// The download address of an update reply: the body up to a zero byte when it begins with
// "http://" (any case) and is a strict http URL with a host and without blanks, control
// characters or characters that a URL may not hold; otherwise empty (no newer version).
QString downloadUrl(const QByteArray& body);

// The advertisement reply (UTF-8) restyled for the status bar, or empty when it does not
// begin with "<a" (any case).
QString restyledAdvLink(const QByteArray& body);

}  // namespace UpdateCheck
