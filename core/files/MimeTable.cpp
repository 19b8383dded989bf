#include "core/files/MimeTable.h"

#include "platform/sqlite/Sqlite3DB.h"

#include <QMutex>
#include <QMutexLocker>

#include <exception>
#include <stdexcept>

namespace {

const char* const kCreate =
    "CREATE TABLE mime(mt TEXT NOT NULL PRIMARY KEY, ext TEXT NOT NULL);CREATE INDEX idx_mime_ext ON mime(ext);";

// In insertion order; the repeated types are rejected by the key and leave 15 rows.
const char* const kRows[][2] = {
    {"image/bmp", "bmp"},        {"image/gif", "gif"},        {"image/jpeg", "jpg"},
    {"image/png", "png"},        {"image/bmp", "bmp"},        {"image/tiff", "tif"},
    {"image/vnd.wap.wbmp", "wbmp"}, {"image/webp", "webp"},   {"audio/mpeg", "mp4"},
    {"audio/aac", "aac"},        {"audio/x-wav", "wav"},      {"video/3gpp", "3gp"},
    {"video/x-flv", "flv"},      {"video/quicktime", "mov"},  {"video/mp4", "mp4"},
    {"video/quicktime", "qt"},   {"video/3gpp", "3gp"},       {"video/webm", "webm"},
};

void fill(Sqlite3DB& db)
{
    db.openThrow(QStringLiteral(":memory:"), Sqlite3DB::ReadWrite);
    db.beginTran();
    QString error;
    if (db.exec(QLatin1String(kCreate), error) != 0)
        throw std::runtime_error(("cannot create the mime table: " + error).toStdString());
    for (const auto& row : kRows) {
        error.clear();
        db.exec(QStringLiteral("INSERT INTO mime(mt, ext) VALUES('%1','%2')")
                    .arg(QLatin1String(row[0]), QLatin1String(row[1])),
                error);
    }
    db.commitTran();
}

// The first column of the statement's first row, or the empty string. The database is
// built on the first call; when building fails it is closed, and the next call tries
// again. Calls are serialised, so a first call from two threads builds it once.
QString query(const Sqlite3Sql& statement)
{
    static QMutex mutex;
    static Sqlite3DB db;
    QMutexLocker lock(&mutex);
    try {
        if (!db.handle()) {
            try {
                fill(db);
            } catch (...) {
                db.close();
                throw;
            }
        }
        Sqlite3Cursor cursor = db.queryThrow(statement);
        if (cursor.moveNext())
            return cursor.getText(0);
    } catch (const std::exception&) {
    }
    return QString();
}

}  // namespace

QString mimetype2ext(const QString& mt)
{
    Sqlite3Sql sql("select ext from mime where mt=?");
    sql.addTextParam(mt);
    return query(sql);
}

QString ext2mimetype(const QString& ext, const QString& prefix)
{
    Sqlite3Sql sql("select mt from mime where ext=?");
    sql.addTextParam(ext);
    if (!prefix.isEmpty()) {
        sql.appendSql(QStringLiteral(" and mt like ?"));
        sql.addTextParam(prefix + QLatin1Char('%'));
    }
    // Several types may share an extension: the one inserted first is the answer.
    sql.appendSql(QStringLiteral(" order by rowid"));
    return query(sql);
}
