#include "stores/ConfinedPath.h"

#include <QFileInfo>
#include <QStringList>

namespace {

bool within(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

}  // namespace

QString confinedPath(const QDir& root, const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString base = QDir::cleanPath(root.absolutePath());
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (realBase.isEmpty())
        return QString();
    const QString full = QDir::cleanPath(root.absoluteFilePath(path));
    if (full == base || !within(full, base))
        return QString();

    // Walk down from the root: every part of the path that exists must resolve inside
    // the root. The first part that does not exist ends the walk (nothing below it can
    // exist), unless it is a dangling link, which a write would follow.
    const QStringList parts = full.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = base;
    for (const QString& part : parts) {
        current += (current.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        const QFileInfo info(current);
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || !within(target, realBase))
                return QString();
        } else if (!info.exists()) {
            break;
        } else if (!within(info.canonicalFilePath(), realBase)) {
            return QString();
        }
    }
    return full;
}
