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

QString unwritableProblem(int rc)
{
    switch (rc) {
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
        return QStringLiteral("cannot be read: a change to it was left unfinished when the program writing it "
                              "stopped (its journal or write-ahead log lies beside it), and it is open for reading "
                              "only, so that change cannot be undone.");
    case SQLITE_BUSY_RECOVERY:
        return QStringLiteral("cannot be read now: another program is finishing a change to it that was left "
                              "unfinished. Try again in a moment.");
    default:
        break;
    }
    if ((rc & 0xff) == SQLITE_READONLY)
        return QStringLiteral("cannot be changed: it, or the folder it lies in, may only be read. Check that you may "
                              "write to both.");
    return QString();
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
