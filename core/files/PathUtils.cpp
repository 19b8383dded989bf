#include "core/files/PathUtils.h"

#include "core/files/DataFolder.h"

#include <QDebug>
#include <QFile>
#include <QStringList>
#include <QTextCodec>

namespace pathutil {

namespace {

const char* const kReservedNames =
    "^((?:CON)|(?:PRN)|(?:AUX)|(?:CLOCK\\$)|(?:NUL)|(?:COM1)|(?:COM2)|(?:COM3)|(?:COM4)|(?:COM5)|(?:COM6)|"
    "(?:COM7)|(?:COM8)|(?:COM9)|(?:LPT1))$";
const char* const kWinForbidden = R"(([%\\/:*\?"<>|\n\r\t]))";
const char* const kEscape = "%([0-9a-fA-F]{2})";

QRegExp reservedNamePattern()
{
    return QRegExp(QLatin1String(kReservedNames), Qt::CaseInsensitive, QRegExp::RegExp);
}

bool isReservedName(const QString& name)
{
    // One compiled pattern for the process; each call matches on its own copy, so
    // callers on different threads do not share match state.
    static const QRegExp rx = reservedNamePattern();
    QRegExp local = rx;
    return local.indexIn(name) >= 0;
}

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

void appendEscape(QByteArray& out, unsigned char byte, const char* digits)
{
    out.append('%');
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0x0F]);
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Percent-encodes `bytes`: a byte stays when it is unreserved or in `keep`, unless it is
// in `force`; every other byte becomes %XX.
QString percentEncode(const QByteArray& bytes, const QByteArray& keep, const QByteArray& force)
{
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const bool stays = (isUnreserved(c) || keep.contains(c)) && !force.contains(c);
        if (stays)
            out.append(c);
        else
            appendEscape(out, static_cast<unsigned char>(c), kUpperHex);
    }
    return QString::fromLatin1(out);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString encodeFileNameWinHandler(const QRegExp& rx)
{
    const QByteArray bytes = rx.cap(1).toUtf8();
    QByteArray out;
    if (!bytes.isEmpty())
        appendEscape(out, static_cast<unsigned char>(bytes.at(0)), kLowerHex);
    return QString::fromLatin1(out);
}

QString decodeFileNameWinHandler(const QRegExp& rx)
{
    const QString digits = rx.cap(1);
    const int value = hexValue(digits.at(0).toLatin1()) * 16 + hexValue(digits.at(1).toLatin1());
    return value == 0 ? QString() : QString(QChar(value));
}

// Whether `path` is `folder` or lies inside it (both canonical).
bool isWithin(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// State of one copy: the canonical path of the source the caller gave, and the
// canonical paths of the folders being copied, outermost first.
struct CopyWalk {
    QString root;
    QStringList chain;
    QString* error;
};

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The canonical form of an absolute path that may not exist yet: the canonical path of
// its nearest existing ancestor followed by the missing components.
QString canonicalOf(const QString& absolutePath)
{
    QString existing = QDir::cleanPath(absolutePath);
    QString missing;
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        missing.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    return canonical == QLatin1String("/") && !missing.isEmpty() ? missing : canonical + missing;
}

bool copyEntry(const QFileInfo& source, const QDir& target, CopyWalk& walk)
{
    const QString targetPath = target.absolutePath();
    // Everything is written outside the tree being copied; otherwise the copy would
    // list what it has just written and never end.
    if (isWithin(canonicalOf(targetPath), walk.root)) {
        setError(walk.error, QStringLiteral("Cannot copy %1 into itself").arg(QDir::toNativeSeparators(walk.root)));
        return false;
    }
    if (!QDir().mkpath(targetPath)) {
        setError(walk.error, QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(targetPath)));
        return false;
    }
    if (!walk.chain.isEmpty() && source.isSymLink()) {
        const QString resolved = source.canonicalFilePath();
        if (!isWithin(resolved, walk.root) || walk.chain.contains(resolved)) {
            qWarning().noquote() << "copy: skipped the link" << source.absoluteFilePath()
                                 << "(it leads out of the copied folder, back into it, or nowhere)";
            return true;
        }
    }

    if (source.isFile()) {
        const QString destination = target.absoluteFilePath(source.fileName());
        if (QFileInfo::exists(destination))
            return true;
        QFile file(source.absoluteFilePath());
        if (!file.copy(destination)) {
            setError(walk.error, file.errorString());
            return false;
        }
        return true;
    }
    if (source.isDir()) {
        walk.chain.append(source.canonicalFilePath());
        const QDir into(target.absoluteFilePath(source.fileName()));
        const QFileInfoList entries =
            QDir(source.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        bool ok = true;
        for (const QFileInfo& entry : entries) {
            if (!copyEntry(entry, into, walk)) {
                ok = false;
                break;
            }
        }
        walk.chain.removeLast();
        return ok;
    }
    return true;
}

}  // namespace

QDir sysDataDir()
{
    return g_osAppDir();
}

QString encodeFileName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    if (isReservedName(name))
        return percentEncode(bytes, QByteArray(), QByteArrayLiteral("cCoOnNpPrRaAuUxXlLkKmMtT123456789$"));
    return percentEncode(bytes, QByteArrayLiteral(" `~!@#$^&()-=_+[]{};',."), QByteArray());
}

QString decodeFileName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '%' && i + 2 < bytes.size()) {
            const int high = hexValue(bytes.at(i + 1));
            const int low = hexValue(bytes.at(i + 2));
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    const int nul = out.indexOf('\0');
    if (nul >= 0)
        out.truncate(nul);
    // QString::fromUtf8 drops a leading byte-order mark; it is part of the name here.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(106)->toUnicode(out.constData(), out.size(), &state);
}

QString encodeFileNameWin(const QString& name)
{
    if (reservedNamePattern().indexIn(name) >= 0) {
        QByteArray out;
        for (const char c : name.toUtf8())
            appendEscape(out, static_cast<unsigned char>(c), kLowerHex);
        return QString::fromLatin1(out);
    }
    return rx_replace(name, QRegExp(QLatin1String(kWinForbidden)), encodeFileNameWinHandler);
}

QString decodeFileNameWin(const QString& name)
{
    return rx_replace(name, QRegExp(QLatin1String(kEscape)), decodeFileNameWinHandler);
}

void open(const QString& path)
{
    g_openFileOrFolder(path);
}

void rmpath(const QString& path)
{
    g_delDirCascade(path);
}

bool cpr(const QString& source, QDir target, QString* error)
{
    return cpr(QFileInfo(QDir::cleanPath(source)), target, error);
}

bool cpr(const QFileInfo& source, QDir target, QString* error)
{
    CopyWalk walk{source.canonicalFilePath(), QStringList(), error};
    return copyEntry(source, target, walk);
}

}  // namespace pathutil
