#include "recovery/PristineCopy.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <stdexcept>

namespace {

// Writes the pages of the copy's log into the copy and empties the log. The copy is
// guarded as the file from outside it is (errors name `original`): a log that SQLite
// would take unchecked is refused, and left.
void checkpoint(const QString& copy, const QString& original)
{
    try {
        Sqlite3DB db;
        db.openThrow(copy, Sqlite3DB::ReadWrite);
        db.guardOutsideFile(original);
        Sqlite3Cursor result = db.queryThrow(Sqlite3Sql("PRAGMA wal_checkpoint(TRUNCATE)"));
        if (result.moveNext() && result.getInt(0) != 0)
            qWarning("checkpoint of %s did not complete", qPrintable(copy));
    } catch (const std::exception& e) {
        qWarning("checkpoint of %s failed: %s", qPrintable(copy), e.what());
    }
}

}  // namespace

PristineCopy::PristineCopy(const QString& path)
{
    m_path = m_dir.filePath(QFileInfo(path).fileName());
    if (!m_dir.isValid() || !QFile::copy(path, m_path))
        throw std::runtime_error(QStringLiteral("open %1 failed. %2").arg(path, QStringLiteral("The file cannot be copied.")).toStdString());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (*suffix && QFile::exists(path + QLatin1String(suffix)))
            QFile::copy(path + QLatin1String(suffix), m_path + QLatin1String(suffix));
        // A copy keeps the original's permissions; the checkpoint writes into it.
        QFile::setPermissions(m_path + QLatin1String(suffix), QFile::ReadOwner | QFile::WriteOwner);
    }
    if (QFile::exists(m_path + QLatin1String("-wal")))
        checkpoint(m_path, path);
}
