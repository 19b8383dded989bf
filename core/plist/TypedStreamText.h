#pragma once

#include <QByteArray>
#include <QString>

// The text of a message's attributedBody: a typedstream archive (the format NSArchiver
// writes) of an attributed string, whose text is the first NSString (or subclass, such
// as NSMutableString) value in it, stored as UTF-8 bytes.
//
// The archive is untrusted: every length is checked against the bytes, references must
// name an entry read before them, nesting stops at a fixed depth and nothing is thrown.
// An archive that is not little-endian "streamtyped", that breaks off, or that holds no
// string gives an empty text and the reason.
//
// The work is bounded by the archive's size: an archive that asks for more (an array
// whose elements take no bytes, walked again and again) is refused.
struct TypedStreamText {
    QString text;
    const char* fault = nullptr;  // why there is no text; null when the archive gave one
    // The text's length runs past the end of the archive: `text` is the start that is
    // there (as far as it is UTF-8), and there is no fault.
    bool cutShort = false;

    static TypedStreamText decode(const QByteArray& archive);
};
