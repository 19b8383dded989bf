#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Identifiers, blobs and dates that the message stores make or convert. None of these
// fails; all but genUUID give the same result for the same input.
// (_MsgMessage::logicalHash() is defined with them.)

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the epoch of stored dates.
constexpr qint64 kDate21UnixOffset = 978307200;

// A new random guid: 36 upper-case characters, 8-4-4-4-12 joined by "-", no braces.
QString genUUID();

// The guid made from content: its MD5 as upper-case hexadecimal, 8-4-4-4-12.
QString hashUUID(const QByteArray& content);

// "chat" followed by 18 decimal digits derived from the MD5 of the seed.
QString genChatIdentifier(const QString& seed);

// The attributedBody of a message that is one attachment placeholder: a typedstream
// archive of the attributed string U+FFFC whose attributes name the attachment guid
// and message part 0. A guid of 36 bytes in UTF-8 (every guid that genUUID or hashUUID
// makes) gives 308 bytes.
QByteArray msgAttaAttributeBody(const QString& guid);

// The local date and time of a stored date (seconds since 2001-01-01 UTC). The Unix time
// is taken as an unsigned 32-bit number.
QDateTime dtFromDate21(int value);

// A stored message date as seconds since 2001: values above 10^17 count nanoseconds and
// are divided by 1,000,000,000 (the fraction dropped); the low 32 bits of the result.
qint32 date21FromStored(qint64 stored);

namespace detail {
// The decimal text of |x| that genChatIdentifier appends; INT32_MIN, which has no
// absolute value in 32 bits, gives "-2147483648".
QString chatIdentifierPart(qint32 x);
}  // namespace detail
