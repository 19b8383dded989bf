#include "itunes/BkCacheDb.h"

#include "core/files/DataFolder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

// How every statement finds the id's row: ASCII letters in either case match, as the
// "like" of earlier versions did, and the index openThrow() creates serves it (the
// primary key's binary order cannot, so "like" read the whole table for each file).
#define ID_MATCHES " file_name collate nocase=?"

namespace {

constexpr int kBatch = 256;

}  // namespace

BkCacheDb::BkCacheDb(const QString& path) : m_path(path) {}

BkCacheDb::~BkCacheDb()
{
    try {
        close();
    } catch (const std::exception& e) {
        qWarning() << "BkCacheDb: commit of" << m_path << "failed:" << e.what();
    }
}

void BkCacheDb::openThrow()
{
    if (m_db.isOpen())
        return;
    if (QFileInfo::exists(m_path)) {
        m_db.openThrow(m_path, Sqlite3DB::ReadWrite);
    } else {
        m_db.openThrow(m_path, Sqlite3DB::ReadWriteCreate);
        g_makeFilePrivate(m_path);
        QFile script(QStringLiteral(":res/cache_db.sql"));
        QString error;
        if (!script.open(QIODevice::ReadOnly) || m_db.exec(QString::fromUtf8(script.readAll()), error) != 0) {
            m_db.close();
            QFile::remove(m_path);
            throw std::runtime_error(QStringLiteral("can not create %1. %2").arg(m_path, error).toUtf8().toStdString());
        }
    }
    m_db.beginTran();
    Sqlite3Cursor columns = m_db.queryThrow("select 1 from pragma_table_info('manifest') where name='file_size'");
    if (!columns.moveNext()) {
        m_db.executeThrow("alter table manifest add column file_size INTEGER");
        m_db.executeThrow("alter table manifest add column digest BLOB");
    }
    // Added to an index of an older version too; an older version keeps it up to date.
    m_db.executeThrow("create index if not exists manifest_file_name_nocase on manifest(file_name collate nocase)");
}

void BkCacheDb::close()
{
    if (!m_db.isOpen())
        return;
    m_db.commitTran();
    m_db.close();
    m_pending = 0;
}

int BkCacheDb::fileDateSecs(const QString& id, bool* found)
{
    const FileState state = fileState(id);
    if (found)
        *found = state.found;
    return state.date;
}

void BkCacheDb::setFileDate(const QString& id, int date)
{
    Sqlite3Sql update("update manifest set last_date=? where" ID_MATCHES " and last_date<>?");
    update.addIntParam(date);
    update.addTextParam(id);
    update.addIntParam(date);
    Sqlite3Sql insert("insert into manifest(file_name,last_date) values(?,?)");
    insert.addTextParam(id);
    insert.addIntParam(date);
    writeRow(id, update, insert);
}

BkCacheDb::FileState BkCacheDb::fileState(const QString& id)
{
    openThrow();
    return stateIn(m_db, id);
}

BkCacheDb::FileState BkCacheDb::recordedIn(const QString& path, const QString& id)
{
    if (!QFileInfo::exists(path))
        return FileState();
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadOnly);
    return stateIn(db, id);
}

QString BkCacheDb::pathIn(const QDir& cacheFolder)
{
    return cacheFolder.absoluteFilePath(QStringLiteral("manifest.db"));
}

BkCacheDb::FileState BkCacheDb::stateIn(Sqlite3DB& db, const QString& id)
{
    Sqlite3Sql sql("select last_date, ifnull(file_size,-1), digest from manifest where" ID_MATCHES);
    sql.addTextParam(id);
    Sqlite3Cursor row = db.queryKeptThrow(sql);
    FileState state;
    if ((state.found = row.moveNext())) {
        state.date = row.getInt(0);
        state.size = row.getInt64(1);
        state.digest = row.getBlob(2);
    }
    return state;
}

void BkCacheDb::setFileState(const QString& id, int date, qint64 size, const QByteArray& digest)
{
    Sqlite3Sql update("update manifest set last_date=?,file_size=?,digest=? where" ID_MATCHES);
    update.addIntParam(date);
    update.addInt64Param(size);
    update.addBlobParam(digest);
    update.addTextParam(id);
    Sqlite3Sql insert("insert into manifest(file_name,last_date,file_size,digest) values(?,?,?,?)");
    insert.addTextParam(id);
    insert.addIntParam(date);
    insert.addInt64Param(size);
    insert.addBlobParam(digest);
    writeRow(id, update, insert);
}

void BkCacheDb::keepOnly(const QSet<QString>& ids)
{
    openThrow();
    QSet<QString> kept;
    for (const QString& id : ids)
        kept.insert(id.toLower());
    QStringList dropped;
    {
        Sqlite3Cursor rows = m_db.queryThrow("select file_name from manifest");
        while (rows.moveNext()) {
            const QString id = rows.getText(0);
            if (!kept.contains(id.toLower()))
                dropped.append(id);
        }
    }
    for (const QString& id : dropped) {
        Sqlite3Sql remove("delete from manifest where file_name=?");
        remove.addTextParam(id);
        m_db.executeKeptThrow(remove);
    }
}

void BkCacheDb::writeRow(const QString& id, const Sqlite3Sql& update, const Sqlite3Sql& insert)
{
    openThrow();
    Sqlite3Sql find("select count(*) from manifest where" ID_MATCHES);
    find.addTextParam(id);
    m_db.executeKeptThrow(m_db.scalarKeptThrow(find) > 0 ? update : insert);
    if (++m_pending >= kBatch) {
        m_db.commitTran();
        m_db.beginTran();
        m_pending = 0;
    }
}
