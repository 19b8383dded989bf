#include "stores/FileRelayPaths.h"

#include "core/files/DataFolder.h"

#include <QCryptographicHash>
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

QString _FileRelayPaths::localName(const QString& component)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\\\:*?\"<>|\\n\\r\\t]"));
    return shortened(QString(component).remove(unsafe));
}

QString _FileRelayPaths::shortened(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() <= kMaxFileNameBytes)
        return name;
    const QString digest =
        QLatin1Char('~') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.toUtf8().size() > kExtensionBytes)
        extension.clear();
    const QString stem = name.left(name.size() - extension.size());
    const int room = kLongNameBytes - digest.size() - extension.toUtf8().size();
    return g_cutToUtf8Bytes(stem, room) + digest + extension;
}

QString _FileRelayPaths::localPath(const QString& filename)
{
    static const QRegularExpression leadingSlash(QStringLiteral("^/"));
    static const QRegularExpression leadingHome(QStringLiteral("^~/"));
    QString relative = filename;
    relative.replace(leadingSlash, QString());
    relative.replace(leadingHome, QStringLiteral("var/mobile/"));

    QStringList components = relative.split(QLatin1Char('/'));
    for (QString& component : components)
        component = localName(component);
    relative = components.join(QLatin1Char('/'));
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || components.contains(QStringLiteral("..")))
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
