#include "recovery/PristineCopy.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

PristineCopy::PristineCopy(const QString& path)
{
    m_path = m_dir.filePath(QFileInfo(path).fileName());
    if (!m_dir.isValid() || !QFile::copy(path, m_path))
        throw std::runtime_error(QStringLiteral("open %1 failed. %2").arg(path, QStringLiteral("The file cannot be copied.")).toStdString());
    for (const char* suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
            QFile::copy(path + QLatin1String(suffix), m_path + QLatin1String(suffix));
}
