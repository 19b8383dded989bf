#include "stores/FileRelayPaths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

_FileRelayPaths::_FileRelayPaths(const QDir& fileRelay)
    : m_root(QDir::cleanPath(fileRelay.absolutePath())), m_realRoot(QFileInfo(m_root).canonicalFilePath())
{
}

bool _FileRelayPaths::inside(const QString& realPath) const
{
    return !realPath.isEmpty() && (realPath + QLatin1Char('/')).startsWith(m_realRoot + QLatin1Char('/'));
}

// A folder is inside when it resolves inside the root: a missing folder as its parent
// does, an existing one that is no link as its parent does, a link by where it leads.
bool _FileRelayPaths::folderInside(const QString& folder)
{
    if (folder == m_root)
        return true;
    if (!folder.startsWith(m_root + QLatin1Char('/')))
        return false;
    auto known = m_folders.constFind(folder);
    if (known != m_folders.constEnd())
        return known.value();
    const QFileInfo info(folder);
    const bool ok = info.isSymLink() ? inside(info.canonicalFilePath()) : folderInside(info.path());
    m_folders.insert(folder, ok);
    return ok;
}

QString _FileRelayPaths::localPath(const QString& filename)
{
    static const QRegularExpression leadingSlash(QStringLiteral("^/"));
    static const QRegularExpression leadingHome(QStringLiteral("^~/"));
    static const QRegularExpression unsafe(QStringLiteral("[\\\\:*?\"<>|\\n\\r\\t]"));
    QString relative = filename;
    relative.replace(leadingSlash, QString());
    relative.replace(leadingHome, QStringLiteral("var/mobile/"));
    relative.remove(unsafe);

    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    const QString path = QDir::cleanPath(m_root + QLatin1Char('/') + relative);
    if (!path.startsWith(m_root + QLatin1Char('/')))
        return QString();
    if (m_realRoot.isEmpty())
        return path;  // nothing is on disk under the folder yet
    const QFileInfo info(path);
    if (info.isSymLink() && !inside(info.canonicalFilePath()))
        return QString();
    return folderInside(info.path()) ? path : QString();
}
