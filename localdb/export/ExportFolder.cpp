#include "localdb/export/ExportFolder.h"

#include <QFileInfo>

#include <stdexcept>

namespace {

const int kMaxNumber = 100000;

bool taken(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));  // "name/" names the folder "name"
    return info.exists() || info.isSymLink();
}

}  // namespace

ExportFolder::ExportFolder(const QString& path)
{
    const QFileInfo info(QDir::cleanPath(path));  // "name/" names the folder "name"
    QDir parent = info.absoluteDir();
    const QString name = info.fileName();
    for (int n = 0; n <= kMaxNumber; ++n) {
        const QString candidate = n == 0 ? name : QStringLiteral("%1(%2)").arg(name).arg(n);
        // mkdir fails when anything is there, so a folder made meanwhile by someone
        // else is never taken over.
        if (parent.mkdir(candidate)) {
            m_dir = QDir(parent.absoluteFilePath(candidate));
            return;
        }
        if (!taken(parent.absoluteFilePath(candidate)))
            break;
    }
    throw std::runtime_error(
        QStringLiteral("Cannot create the folder %1.").arg(QDir::toNativeSeparators(info.absoluteFilePath()))
            .toStdString());
}

ExportFolder::~ExportFolder()
{
    if (!m_keep)
        m_dir.removeRecursively();
}
