#include "platform/sqlite/Sqlite3Stmt.h"

#include "platform/sqlite/Sqlite3Sql.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

void bindOne(sqlite3_stmt* stmt, int index, const QVariant& value, int* rc)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::UnknownType:
        *rc = sqlite3_bind_null(stmt, index);
        return;
    case QMetaType::Int:
    case QMetaType::Bool:
        *rc = sqlite3_bind_int(stmt, index, value.toInt());
        return;
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        *rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
        return;
    case QMetaType::Double:
        *rc = sqlite3_bind_double(stmt, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // An empty array is bound as a zero-length blob, not as NULL.
        *rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                              : sqlite3_bind_blob64(stmt, index, bytes.constData(),
                                                    static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        *rc = sqlite3_bind_text64(stmt, index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    }
}

}  // namespace

Sqlite3Stmt::Sqlite3Stmt(sqlite3* db, const Sqlite3FileName& file, const Sqlite3Sql& sql, Values values)
    : m_db(db), m_file(file), m_sql(sql.sql())
{
    if (!db)
        throw std::runtime_error(("database is not open: " + m_sql).toStdString());
    const QByteArray text = m_sql.toUtf8();
    int rc = sqlite3_prepare_v2(db, text.constData(), text.size(), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        fail("prepare", rc);
    }
    if (!m_stmt)  // empty SQL or only a comment
        throw std::runtime_error(("no statement in SQL: " + m_sql).toStdString());

    try {
        if (values == Values::FromSql)
            bindAll(sql);
    } catch (...) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw;
    }

    const int count = sqlite3_column_count(m_stmt);
    m_columns.reserve(count);
    m_columnsLower.reserve(count);
    for (int i = count - 1; i >= 0; --i) {  // the first of two equal names wins
        const QString name = columnName(i);
        m_columns.insert(name, i);
        m_columnsLower.insert(name.toLower(), i);
    }
}

// Throws without finalizing: the caller decides whether the statement can be kept.
void Sqlite3Stmt::bindAll(const Sqlite3Sql& sql)
{
    const QVector<QVariant>& params = sql.params();
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (params.size() != expected)
        throw std::runtime_error(QStringLiteral("sql has %1 parameters but %2 values were given: %3")
                                     .arg(expected).arg(params.size()).arg(m_sql).toStdString());
    for (int i = 0; i < params.size(); ++i)
        bind(i + 1, params[i]);
}

void Sqlite3Stmt::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    bindOne(m_stmt, index, value, &rc);
    if (rc != SQLITE_OK)
        throw std::runtime_error(QStringLiteral("sqlite error in bind: %1 (%2) sql: %3")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db))).arg(rc).arg(m_sql)
                                     .toStdString());
}

void Sqlite3Stmt::rebind(const Sqlite3Sql& sql)
{
    reset();
    sqlite3_clear_bindings(m_stmt);
    bindAll(sql);
}

void Sqlite3Stmt::reset()
{
    sqlite3_reset(m_stmt);
}

Sqlite3Stmt::~Sqlite3Stmt()
{
    sqlite3_finalize(m_stmt);
}

void Sqlite3Stmt::fail(const char* operation, int rc) const
{
    const QString report = QStringLiteral("sqlite error in %1: %2 (%3) sql: %4")
                               .arg(QLatin1String(operation), QString::fromUtf8(sqlite3_errmsg(m_db)))
                               .arg(rc)
                               .arg(m_sql);
    if (sqlite3files::isDamaged(rc))
        sqlite3files::throwDamaged(m_file, report);
    // SQLite reports a lock that the file system refuses to take as one that another holds.
    if (sqlite3files::locksRefused(m_db, rc))
        sqlite3files::throwUnreadable(m_file, sqlite3files::noLocksProblem(), report);
    const QString unwritable = sqlite3files::unwritableProblem(rc);
    if (!unwritable.isEmpty())
        sqlite3files::throwUnreadable(m_file, unwritable, report);
    // Nothing but the work bound of Sqlite3DB::guardOutsideFile interrupts a statement.
    if (rc == SQLITE_INTERRUPT)
        sqlite3files::throwUnreadable(m_file,
                                      QStringLiteral("cannot be read: it was stopped after more work than its size can "
                                                     "need; a trigger of the file's own may never end."),
                                      report);
    if (rc == SQLITE_NOMEM && sqlite3_hard_heap_limit64(-1) > 0)
        sqlite3files::throwUnreadable(m_file,
                                      QStringLiteral("cannot be read: it needs more memory than SQLite may hold, %1 "
                                                     "bytes.")
                                          .arg(sqlite3_hard_heap_limit64(-1)),
                                      report);
    if (rc == SQLITE_TOOBIG)
        sqlite3files::throwUnreadable(m_file,
                                      QStringLiteral("cannot be read: it holds or computes a value longer than %1 "
                                                     "bytes, more than any value it is read for.")
                                          .arg(sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1)),
                                      report);
    throw std::runtime_error(report.toStdString());
}

bool Sqlite3Stmt::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail("step", rc);
}

void Sqlite3Stmt::run()
{
    while (step()) {
    }
}

int Sqlite3Stmt::columnIndex(const QString& name) const
{
    auto it = m_columns.constFind(name);
    if (it != m_columns.constEnd())
        return it.value();
    return m_columnsLower.value(name.toLower(), -1);
}

int Sqlite3Stmt::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Sqlite3Stmt::columnName(int index) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}
