#include "platform/sqlite/Sqlite3DB.h"

#include "platform/sqlite/Sqlite3ConfinedVfs.h"
#include "platform/sqlite/Sqlite3Insert.h"
#include "platform/sqlite/Sqlite3Journal.h"
#include "platform/sqlite/Sqlite3Stmt.h"

#include <QDebug>
#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

#include <stdexcept>
#include <time.h>

Sqlite3DB::Sqlite3DB() = default;

Sqlite3DB::~Sqlite3DB()
{
    close();
}

namespace {

// SQLite's busy handler: waits up to 5 seconds for a lock that another connection holds,
// but not at all for one that the file system refuses to take (it reports both alike).
int waitForLock(void* db, int count)
{
    constexpr int kStepMs = 10;
    constexpr int kLimitMs = 5000;
    if (count == 0 && sqlite3files::locksRefused(static_cast<sqlite3*>(db), SQLITE_BUSY))
        return 0;
    if (count * kStepMs >= kLimitMs)
        return 0;
    sqlite3_sleep(kStepMs);
    return 1;
}

}  // namespace

void Sqlite3DB::openThrow(const QString& path, int flags)
{
    openUri(path, path.toUtf8(), flags);
}

void Sqlite3DB::openImmutableThrow(const QString& path, const QString& shownAs)
{
    // A file URI escapes "?", "#" and "%" in the path, so any file name passes as it is.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?immutable=1";
    openUri(shownAs.isEmpty() ? path : shownAs, uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

void Sqlite3DB::openUri(const QString& path, const QByteArray& name, int flags)
{
    close();
    sqlite3* db = nullptr;
    // A connection is used by one thread at a time, so SQLite need not lock it for every
    // call (a lock and an unlock per column read).
    const int rc = sqlite3confined::open(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw std::runtime_error(QStringLiteral("can not open database %1: %2 (%3)")
                                     .arg(path, message)
                                     .arg(rc)
                                     .toStdString());
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, &waitForLock, db);
    m_db = db;
    m_source = path;
}

void Sqlite3DB::attachThrow(const QString& path, const QString& schema)
{
    Sqlite3Sql attach(QStringLiteral("attach database ? as ") + Sqlite3Sql::quotedName(schema));
    attach.addTextParam(path);
    const sqlite3confined::Admission admitted;
    executeThrow(attach);
}

// The work budget of the statement that runs at present: a fixed number of steps plus a
// number per KiB of the files the connection reads (the main one and every one attached),
// and as much processor time of the thread, a fixed amount plus an amount per KiB (a step
// that copies a long value, again for every row of a join that names it, costs a million
// times one that compares two numbers). Both counts start anew when a statement is
// prepared (the first one loads the file's schema) and when it begins to run; a trigger's
// program counts towards its statement.
// The processor time also holds what the reader itself does with each row while the
// statement is open; an unoptimised build (tests, sanitizers) runs that several times
// slower, and its bound is as many times longer.
struct Sqlite3DB::WorkBudget {
    static constexpr int kStepsPerCall = 1000;
    static constexpr qint64 kBaseSteps = 4000000;
    static constexpr qint64 kStepsPerKiB = 4000;
#ifdef NDEBUG
    static constexpr qint64 kSlowBuild = 1;
#else
    static constexpr qint64 kSlowBuild = 4;
#endif
    static constexpr qint64 kBaseNanoseconds = 1000000000 * kSlowBuild;
    static constexpr qint64 kNanosecondsPerKiB = 250000 * kSlowBuild;  // a quarter of a second per MiB
    sqlite3* db = nullptr;
    qint64 limit = 0;
    qint64 used = 0;
    qint64 timeLimit = 0;
    qint64 started = 0;  // the thread's processor time when the statement began
    unsigned statements = 0;
    int files = 0;       // the databases of the connection when the limits were last set

    static int databases(sqlite3* db)
    {
        int count = 0;
        while (sqlite3_db_name(db, count))
            ++count;
        return count;
    }
    static qint64 fileKiB(sqlite3* db, const char* name)
    {
        sqlite3_file* file = nullptr;
        sqlite3_int64 size = 0;
        if (sqlite3_file_control(db, name, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
            return 0;
        return size / 1024;
    }
    void setLimits()
    {
        files = databases(db);
        qint64 kib = 0;
        for (int i = 0; i < files; ++i)
            kib += fileKiB(db, sqlite3_db_name(db, i));
        limit = kBaseSteps + kStepsPerKiB * kib;
        timeLimit = kBaseNanoseconds + kNanosecondsPerKiB * kib;
    }
    // A new statement. The files grow as they are written: their sizes are taken again
    // every 256 statements, and at once when a file was attached or detached.
    void begin()
    {
        used = 0;
        started = threadNanoseconds();
        if (statements++ % 256 == 0 || databases(db) != files)
            setLimits();
    }
    // The thread's processor clock is a system call; it is read only when the cheap
    // coarse clock shows that a few milliseconds have passed since the last reading.
    static constexpr qint64 kClockEveryNanoseconds = 10000000;
    qint64 lastClock = 0;

    static qint64 nanoseconds(clockid_t clock)
    {
        timespec now{};
        clock_gettime(clock, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    static qint64 threadNanoseconds() { return nanoseconds(CLOCK_THREAD_CPUTIME_ID); }
    static int onStatement(unsigned, void* context, void*, void* text)
    {
        const char* sql = static_cast<const char*>(text);
        if (sql && sql[0] == '-' && sql[1] == '-')
            return 0;  // a trigger's program: part of the statement that fired it
        static_cast<WorkBudget*>(context)->begin();
        return 0;
    }
    static int onProgress(void* context)
    {
        auto* budget = static_cast<WorkBudget*>(context);
        budget->used += kStepsPerCall;
        if (budget->used > budget->limit)
            return 1;
        const qint64 now = nanoseconds(CLOCK_MONOTONIC_COARSE);
        if (now - budget->lastClock < kClockEveryNanoseconds)
            return 0;
        budget->lastClock = now;
        return threadNanoseconds() - budget->started > budget->timeLimit ? 1 : 0;
    }
};

void Sqlite3DB::guardOutsideFile(const QString& shownAs)
{
    if (!m_db)
        return;
    if (!shownAs.isEmpty())
        m_source = shownAs;
    // The first statement plays a hot journal back or reads a log; an immutable file has
    // neither read.
    const char* file = sqlite3_db_filename(m_db, "main");
    if (file && *file && !sqlite3_uri_boolean(file, "immutable", 0)) {
        try {
            sqlite3files::checkLogsThrow(QString::fromUtf8(file), shownFile());
        } catch (...) {
            close();
            throw;
        }
    }
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, maxValueBytes);
    sqlite3_hard_heap_limit64(maxHeapBytes);
    auto budget = QSharedPointer<WorkBudget>::create();
    budget->db = m_db;
    budget->begin();  // before the first statement's prepare loads the schema
    m_budget = budget;
    sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &WorkBudget::onStatement, m_budget.data());
    sqlite3_progress_handler(m_db, WorkBudget::kStepsPerCall, &WorkBudget::onProgress, m_budget.data());
}

void Sqlite3DB::runNoSchemaCodeThrow()
{
    if (!m_db)
        return;
    for (const int option : {SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_FKEY}) {
        int now = 1;
        if (sqlite3_db_config(m_db, option, 0, &now) != SQLITE_OK || now != 0)
            throw std::runtime_error(QStringLiteral("can not open database %1: its triggers, views and foreign keys "
                                                    "cannot be turned off (%2)")
                                         .arg(m_source, QString::fromUtf8(sqlite3_errmsg(m_db)))
                                         .toStdString());
    }
}

Sqlite3FileName Sqlite3DB::shownFile(const QString& path) const
{
    if (!m_described.described.isEmpty())
        return {m_described.described, m_described.remedy, path};
    return {QStringLiteral("The database %1").arg(path), QString(), path};
}

namespace {

// The longest DEFAULT of a column that a file from outside may declare. SQLite hands the
// default out for every row written before the column was added, so that a long literal
// makes a small file read as gigabytes; the files of phones, Macs and backups declare
// numbers, NULL and short calls such as ab_generate_guid().
const int kMaxDefaultBytes = 64;

[[noreturn]] void refuseTable(const Sqlite3FileName& file, const QString& why)
{
    sqlite3files::throwUnreadable(file, QStringLiteral("cannot be read: ") + why, why);
}

}  // namespace

bool Sqlite3DB::hasStoredTableThrow(const QString& table)
{
    if (m_storedTables.contains(table.toLower()))
        return true;
    Sqlite3Sql find("select type, rootpage from sqlite_master where type in ('table', 'view') and name=? collate nocase");
    find.addTextParam(table);
    Sqlite3Cursor object = queryThrow(find);
    if (!object.moveNext())
        return false;
    if (object.getText(0) != QLatin1String("table"))
        refuseTable(shownFile(), QStringLiteral("\"%1\" is a view, not a table; its rows are computed each time "
                                                "they are read.").arg(table));
    if (object.getInt64(1) <= 0)  // a virtual table has no pages of its own
        refuseTable(shownFile(), QStringLiteral("\"%1\" is a virtual table; its rows are computed each time "
                                                "they are read.").arg(table));
    // Hidden 2 and 3: a generated column, virtual or stored; either is computed anew when
    // its row is written, and a virtual one each time it is read.
    Sqlite3Cursor columns =
        queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_xinfo(%1)").arg(Sqlite3Sql::quotedName(table))));
    while (columns.moveNext()) {
        const int hidden = columns.getInt(QStringLiteral("hidden"));
        if (hidden == 2 || hidden == 3)
            refuseTable(shownFile(), QStringLiteral("the column \"%1\" of its table \"%2\" is generated, computed "
                                                    "each time it is read.")
                                         .arg(columns.getText(QStringLiteral("name")), table));
        const int defaultBytes = columns.getText(QStringLiteral("dflt_value")).toUtf8().size();
        if (defaultBytes > kMaxDefaultBytes)
            refuseTable(shownFile(), QStringLiteral("the column \"%1\" of its table \"%2\" declares a default of "
                                                    "%3 bytes, which every row older than the column reads.")
                                         .arg(columns.getText(QStringLiteral("name")), table)
                                         .arg(defaultBytes));
    }
    m_storedTables.insert(table.toLower());
    return true;
}

void Sqlite3DB::requireStoredTablesThrow(const QStringList& tables)
{
    for (const QString& table : tables) {
        if (!hasStoredTableThrow(table))
            refuseTable(shownFile(), QStringLiteral("it has no table \"%1\".").arg(table));
    }
}

void Sqlite3DB::close()
{
    m_kept.clear();  // finalized before the connection goes
    m_keptInserts.clear();
    m_storedTables.clear();
    if (!m_db)
        return;
    // Statements still held by cursors may run after this: they no longer reach the budget.
    sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    m_budget.reset();
    // close_v2 lets statements still held by cursors finalize later.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QSharedPointer<Sqlite3Stmt> Sqlite3DB::prepareThrow(const Sqlite3Sql& sql, Sqlite3Stmt::Values values)
{
    // A prepare may load the schema again (after a change of it): a statement's work.
    if (m_budget)
        m_budget->begin();
    return QSharedPointer<Sqlite3Stmt>::create(m_db, shownFile(), sql, values);
}

Sqlite3Cursor Sqlite3DB::queryThrow(const Sqlite3Sql& sql)
{
    return Sqlite3Cursor(prepareThrow(sql), sql);
}

void Sqlite3DB::executeThrow(const Sqlite3Sql& sql)
{
    prepareThrow(sql)->run();
}

namespace {

// How many statements each cache of prepared statements keeps; a full one starts over.
const int kMaxKept = 64;

}  // namespace

QSharedPointer<Sqlite3Stmt> Sqlite3DB::keptShared(const Sqlite3Sql& sql)
{
    auto it = m_kept.find(sql.sql());
    if (it != m_kept.end()) {
        it.value()->rebind(sql);
        return it.value();
    }
    if (m_kept.size() >= kMaxKept)
        m_kept.clear();
    auto stmt = prepareThrow(sql);
    m_kept.insert(sql.sql(), stmt);
    return stmt;
}

Sqlite3Cursor Sqlite3DB::queryKeptThrow(const Sqlite3Sql& sql)
{
    return Sqlite3Cursor(keptShared(sql), sql);
}

namespace {

// Leaves a kept statement reset whatever happens, so that it holds no read or write
// open between its uses.
struct ResetAfter {
    Sqlite3Stmt& stmt;
    ~ResetAfter() { stmt.reset(); }
};

}  // namespace

void Sqlite3DB::executeKeptThrow(const Sqlite3Sql& sql)
{
    Sqlite3Stmt& stmt = kept(sql);
    ResetAfter guard{stmt};
    stmt.run();
}

long long Sqlite3DB::scalarKeptThrow(const Sqlite3Sql& sql)
{
    Sqlite3Stmt& stmt = kept(sql);
    ResetAfter guard{stmt};
    return stmt.step() ? sqlite3_column_int64(stmt.handle(), 0) : 0;
}

long long Sqlite3DB::insertThrow(const Sqlite3InsertRow& row)
{
    const QPair<quint64, quint64> key(row.columns().id(), row.set());
    auto it = m_keptInserts.find(key);
    if (it == m_keptInserts.end()) {
        if (m_keptInserts.size() >= kMaxKept)
            m_keptInserts.clear();
        it = m_keptInserts.insert(
            key, prepareThrow(Sqlite3Sql(row.columns().insertSql(row.set())), Sqlite3Stmt::Values::BoundLater));
    }
    Sqlite3Stmt& stmt = *it.value();
    ResetAfter guard{stmt};
    const QVector<QVariant>& values = row.values();
    int parameter = 1;
    for (int i = 0; i < values.size(); ++i) {
        if (row.set() & (quint64(1) << i))
            stmt.bind(parameter++, values.at(i));
    }
    stmt.run();
    return lastInsertId();
}

int Sqlite3DB::exec(const QString& sql, QString& error)
{
    if (!m_db) {
        error = QStringLiteral("database is not open");
        return SQLITE_MISUSE;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (sqlite3files::locksRefused(m_db, rc))
        error = shownFile().described + QLatin1Char(' ') + sqlite3files::noLocksProblem();
    else if (rc != SQLITE_OK)
        error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(message);
    return rc;
}

void Sqlite3DB::beginTran()
{
    QString error;
    if (exec(QStringLiteral("BEGIN"), error) != SQLITE_OK)
        qWarning() << "begin transaction:" << error;
}

void Sqlite3DB::commitTran()
{
    QString error;
    if (exec(QStringLiteral("COMMIT"), error) != SQLITE_OK)
        throw std::runtime_error(("commit failed: " + error).toStdString());
}

void Sqlite3DB::rollbackTran()
{
    QString error;
    if (exec(QStringLiteral("ROLLBACK"), error) != SQLITE_OK)
        qWarning() << "rollback:" << error;
}

long long Sqlite3DB::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

QHash<QString, _SqliteCol> Sqlite3DB::tbInfo(const QString& table)
{
    Sqlite3Cursor cursor =
        queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA table_info(%1)").arg(Sqlite3Sql::quotedName(table))));
    struct Column {
        QString name, type;
        bool notNull, hasDefault;
        int pk;
    };
    QVector<Column> columns;
    int primaryKeyColumns = 0;
    while (cursor.moveNext()) {
        Column c{cursor.getText("name"), cursor.getText("type"), cursor.getInt("notnull") != 0,
                 !cursor.isNull("dflt_value"), cursor.getInt("pk")};
        if (c.pk > 0)
            ++primaryKeyColumns;
        columns.append(c);
    }
    QHash<QString, _SqliteCol> result;
    for (const Column& c : columns) {
        // Only a single-column primary key declared exactly INTEGER aliases the rowid.
        const bool intPk = c.pk > 0 && primaryKeyColumns == 1 && c.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        result.insert(c.name, _SqliteCol(c.name, c.type, c.notNull, c.hasDefault, intPk));
    }
    return result;
}
