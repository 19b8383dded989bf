#pragma once

#include <QDir>
#include <QFileInfo>
#include <QRegExp>
#include <QString>

// Small file-system operations: the Application Support folder, two reversible
// escapings that make any text usable as one path component, opening a path, and
// removing or copying a folder tree.
namespace pathutil {

// "Library/Application Support" under the home folder, as an absolute path.
QDir sysDataDir();

// Percent-encodes a name for use as one path component. Letters, digits and
// " `~!@#$^&()-=_+[]{};',." stay; every other byte of the UTF-8 text (percent sign,
// slash, control characters, every byte of a non-ASCII character) becomes %XX with
// upper-case digits. A reserved device name (CON, PRN, AUX, CLOCK$, NUL, COM1 to COM9,
// LPT1, in any letter case) is encoded whole.
QString encodeFileName(const QString& name);
// Inverse of encodeFileName: every %XX (either case) becomes its byte; the bytes are
// read as UTF-8 up to the first zero byte.
QString decodeFileName(const QString& name);

// Escapes only what Windows forbids in a name: % \ / : * ? " < > | LF CR TAB become %xx
// with lower-case digits; a reserved device name is encoded whole, byte by byte.
QString encodeFileNameWin(const QString& name);
// Inverse of encodeFileNameWin: every %xx (either case) becomes the character U+0001 to
// U+00FF of that value; %00 yields nothing.
QString decodeFileNameWin(const QString& name);

// Opens the path with its default application. Never goes through a shell.
void open(const QString& path);

// Removes a folder and everything visible in it. Hidden entries stay (and so does the
// folder that holds them); a symbolic link is removed as a link, never followed.
void rmpath(const QString& path);

// Copies a file, or a folder with everything visible in it, into `target` (created with
// its missing parents). A folder is made in the target only for something copied into
// it, so empty folders are not reproduced. A file whose destination already exists is left unchanged and
// counts as copied. Inside a copied folder a symbolic link counts as what it points to,
// but only when that lies inside the folder being copied and does not lead back to a
// folder that is being copied; other links are skipped and logged. Returns false at the
// first failure, with its text in `error` when given; files copied before it stay.
// Copying a folder into itself fails before anything is written into it.
bool cpr(const QString& source, QDir target, QString* error = nullptr);
bool cpr(const QFileInfo& source, QDir target, QString* error = nullptr);

}  // namespace pathutil

// Replaces every match of `rx` in `text`, searched from left to right without overlap,
// by handler(rx) (a function QString(QRegExp const&)); the text between matches is kept.
template <typename Handler>
QString rx_replace(const QString& text, QRegExp rx, Handler handler)
{
    QString result;
    int pos = 0;
    while (pos <= text.size()) {
        const int at = rx.indexIn(text, pos);
        if (at < 0)
            break;
        const int length = rx.matchedLength();
        result += text.midRef(pos, at - pos);
        result += handler(static_cast<const QRegExp&>(rx));
        if (length > 0) {
            pos = at + length;
        } else {
            // An empty match: keep the character after it and search on from there.
            if (at < text.size())
                result += text.at(at);
            pos = at + 1;
        }
    }
    if (pos < text.size())
        result += text.midRef(pos);
    return result;
}
