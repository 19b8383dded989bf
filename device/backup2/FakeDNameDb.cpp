#include "device/backup2/FakeDNameDb.h"

#include "core/files/Fd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

qint64 secondsOf(const QDateTime& time)
{
    return static_cast<quint32>(time.toSecsSinceEpoch());
}

QDateTime timeOf(long long stored)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<quint32>(stored)).toLocalTime();
}

}  // namespace

FakeDNameDb::~FakeDNameDb()
{
    save();
}

bool FakeDNameDb::save()
{
    if (!isOpen())
        return false;
    bool saved = true;
    try {
        commitTran();
    } catch (const std::exception&) {
        saved = false;
    }
    close();
    return saved;
}

void FakeDNameDb::removeFiles(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + "-journal");
}

QString FakeDNameDb::prefixOf(const QString& f)
{
    return f.size() >= 32 ? f.left(2) : QString();
}

void FakeDNameDb::createTableThrow()
{
    executeThrow("create table dname(f VARCHAR PRIMARY KEY, p VARCHAR, d VARCHAR, size INTEGER, lastm INTEGER, incl INTEGER)");
    executeThrow("create index idx_dname on dname(p)");
}

bool FakeDNameDb::open(const QString& path, QString* err)
{
    if (isOpen())
        return true;
    try {
        // Anything at the index's place that is not a plain file of that one name (a
        // link, a file with other names too) is no index of ours and goes; a missing
        // index is made private, and SQLite follows no link to it.
        const QByteArray local = QFile::encodeName(path);
        const auto failHere = [&] { throw std::runtime_error(path.toStdString() + ": " + std::strerror(errno)); };
        struct stat st;
        if (::lstat(local.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            && ::unlink(local.constData()) != 0)
            failHere();
        if (!Fd(::open(local.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)).ok())
            failHere();
        openThrow(path, ReadWrite | SQLITE_OPEN_NOFOLLOW);
        // A new file, or one without the table, which would otherwise lose every write.
        if (tbInfo("dname").isEmpty())
            createTableThrow();
        beginTran();
        return true;
    } catch (const std::exception& e) {
        close();
        if (err)
            *err = QString::fromUtf8(e.what());
        return false;
    }
}

void FakeDNameDb::insert(const QString& f, const QString& d, bool incl, const QDateTime& lastm)
{
    if (!isOpen())
        return;
    try {
        Sqlite3Sql sql("replace into dname(f,p,d,size,lastm,incl) values(?,?,?,?,?,?)");
        sql.addTextParam(f);
        sql.addTextParam(prefixOf(f));
        sql.addTextParam(d);
        sql.addInt64Param(0);
        sql.addInt64Param(secondsOf(lastm));
        sql.addIntParam(incl ? 1 : 0);
        executeKeptThrow(sql);
        if (++inserted % commitEvery == 0) {
            commitTran();
            beginTran();
        }
    } catch (const std::exception&) {
    }
}

void FakeDNameDb::update(const QString& f, const QDateTime& lastm, qint64 size)
{
    if (!isOpen())
        return;
    try {
        Sqlite3Sql sql("update dname set size=?, lastm=? where f=?");
        sql.addInt64Param(size);
        sql.addInt64Param(secondsOf(lastm));
        sql.addTextParam(f);
        executeKeptThrow(sql);
    } catch (const std::exception&) {
    }
}

void FakeDNameDb::remove(const QString& f)
{
    if (!isOpen())
        return;
    try {
        Sqlite3Sql sql("delete from dname where f=?");
        sql.addTextParam(f);
        executeKeptThrow(sql);
    } catch (const std::exception&) {
    }
}

QString FakeDNameDb::getDName(const QString& f)
{
    if (!isOpen())
        return QString();
    try {
        Sqlite3Sql sql("select d from dname where f=?");
        sql.addTextParam(f);
        Sqlite3Cursor cursor = queryThrow(sql);
        return cursor.moveNext() ? cursor.getText("d") : QString();
    } catch (const std::exception&) {
        return QString();
    }
}

QList<Backup2ToolHook::DirItem> FakeDNameDb::items(const QString& p)
{
    QList<Backup2ToolHook::DirItem> list;
    if (!isOpen())
        return list;
    try {
        if (p.isEmpty()) {
            Sqlite3Cursor folders = queryThrow("select p, max(lastm) as lastm from dname group by p");
            while (folders.moveNext()) {
                if (!folders.getText("p").isEmpty())
                    list.append({folders.getText("p"), 2, 0, timeOf(folders.getInt64("lastm"))});
            }
        }
        Sqlite3Sql sql("select * from dname where p=?");
        sql.addTextParam(p);
        Sqlite3Cursor files = queryThrow(sql);
        while (files.moveNext())
            list.append({files.getText("f"), 1, files.getInt64("size"), timeOf(files.getInt64("lastm"))});
    } catch (const std::exception&) {
    }
    return list;
}
