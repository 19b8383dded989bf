#include "platform/sqlite/Sqlite3FileError.h"

#include <QDebug>
#include <sqlite3.h>

#include <stdexcept>

namespace sqlite3files {

bool isDamaged(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

void throwUnreadable(const Sqlite3FileName& file, const QString& problem, const QString& report)
{
    qWarning().noquote() << file.described << QStringLiteral("(%1)").arg(file.path) << "cannot be read:" << report;
    QString text = file.described + QLatin1Char(' ') + problem;
    if (!file.remedy.isEmpty())
        text += QLatin1Char(' ') + file.remedy;
    throw std::runtime_error(text.toStdString());
}

void throwDamaged(const Sqlite3FileName& file, const QString& report)
{
    throwUnreadable(file, QStringLiteral("is damaged and cannot be read."), report);
}

}  // namespace sqlite3files
