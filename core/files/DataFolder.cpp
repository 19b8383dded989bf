#include "core/files/DataFolder.h"

#include "core/files/Fd.h"
#include "core/files/TreeRemoval.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

const char* const g_productId = "5E0B9C2D7A4F61E8B3D02C9A7F164E5B";

namespace {

QString g_curDataSaveDirPath;
// Whether g_dataSaveDir() has made the folder private in this run.
bool g_madePrivate = false;

QString redirectFilePath()
{
    return g_osAppDir().absoluteFilePath(QStringLiteral("QuorVallent/") + QLatin1String(g_productId) +
                                         QStringLiteral(".redirect"));
}

bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

QDir g_osAppDir()
{
    return QDir(QDir(QDir::homePath()).absoluteFilePath(QStringLiteral("Library/Application Support")));
}

QString g_defaultSaveDirPath()
{
    return g_osAppDir().absoluteFilePath(QStringLiteral("QuorVallent"));
}

QString g_dataSaveDirLink()
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString target = QString::fromUtf8(file.readAll());
    return !target.isEmpty() && QFileInfo::exists(target) ? target : QString();
}

void g_setDataSaveDirLink(const QString& path)
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(path.toUtf8());
    file.flush();
}

QDir g_dataSaveDirAsFound()
{
    if (g_curDataSaveDirPath.isEmpty()) {
        QString base = g_dataSaveDirLink();
        if (base.isEmpty())
            base = g_defaultSaveDirPath();
        g_curDataSaveDirPath = QDir(base).absoluteFilePath(QLatin1String(g_productId));
    }
    g_mkPrivatePath(g_curDataSaveDirPath);
    return QDir(g_curDataSaveDirPath);
}

QDir g_dataSaveDir()
{
    const QDir folder = g_dataSaveDirAsFound();
    if (!g_madePrivate) {
        // Made private again once a run, when someone has widened it.
        g_madePrivate = true;
        const QByteArray native = QFile::encodeName(folder.absolutePath());
        struct stat st;
        if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
            qWarning() << "cannot make the data folder private:" << folder.absolutePath();
    }
    return folder;
}

QDir g_localDbDir()
{
    const QString path = g_dataSaveDir().absoluteFilePath(QStringLiteral("local_databases"));
    g_mkPrivatePath(path);
    return QDir(path);
}

bool g_mkPrivatePath(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    // The missing folders, from the first below one that exists.
    QStringList missing;
    QString at = clean;
    while (!QFileInfo::exists(at) && !QFileInfo(at).isSymLink()) {
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        if (up == at)
            break;
        at = up;
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

void g_makeFilePrivate(const QString& path)
{
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        qWarning() << "cannot make the file private:" << path;
}

bool g_delDirCascade(const QString& path, QString* error)
{
    // A link given as the folder is removed as a link, never what it points to.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (!info.isSymLink() && !info.isDir())
        return true;
    const Fd above(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above.ok()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return g_removeEntryAt(above.get(), QFile::encodeName(info.fileName()), error);
}

bool g_delTemporaries(const QString& path, QString* error)
{
    const Fd folder(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.ok())
        return g_removeTemporariesIn(folder.get(), error);
    if (error && errno != ENOENT)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return errno == ENOENT;
}

QString g_getValidFilePath(const QString& path)
{
    if (!existsOrIsLink(path))
        return path;
    const QFileInfo info(path);
    const QString base = info.baseName();
    const QString suffix = info.suffix();
    const QDir folder = info.absoluteDir();
    for (long long n = 1;; ++n) {
        QString name = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        const QString candidate = folder.absoluteFilePath(name);
        if (!existsOrIsLink(candidate))
            return candidate;
    }
}

QString g_formatFileName(const QString& name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|\n\r\t");
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (!forbidden.contains(c))
            result.append(c);
    }
    return result.trimmed();
}

QString g_cutToUtf8Bytes(const QString& text, int bytes)
{
    int used = 0;
    int end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const ushort c = text.at(end).unicode();
        const int size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (used + size > bytes)
            break;
        used += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

void g_openFileOrFolder(const QString& path)
{
    // A text with a scheme ("http://...", "file://...") is opened as a link, anything else
    // as a local path. QDesktopServices hands it to the desktop as one argument.
    const QUrl url = path.contains(QLatin1String("://")) ? QUrl(path) : QUrl::fromLocalFile(path);
    QDesktopServices::openUrl(url);
}

void g_openLink(const QString& link)
{
    g_openFileOrFolder(link);
}

QString g_pathHash(const QString& text)
{
    return g_md5(text.toUtf8(), false);
}

QString g_md5(const QString& text)
{
    return g_pathHash(text);
}

QString g_md5(const QByteArray& bytes, bool dashed)
{
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    if (!dashed)
        return hex;
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20);
}

namespace detail {
void resetDataSaveDirForTest()
{
    g_curDataSaveDirPath.clear();
    g_madePrivate = false;
}
}  // namespace detail
