#include "itunes/BkCacheDb.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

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
        QFile script(QStringLiteral(":res/cache_db.sql"));
        QString error;
        if (!script.open(QIODevice::ReadOnly) || m_db.exec(QString::fromUtf8(script.readAll()), error) != 0) {
            m_db.close();
            QFile::remove(m_path);
            throw std::runtime_error(QStringLiteral("can not create %1. %2").arg(m_path, error).toUtf8().toStdString());
        }
    }
    m_db.beginTran();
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
    openThrow();
    Sqlite3Sql sql("select last_date from manifest where file_name like ?");
    sql.addTextParam(id);
    Sqlite3Cursor row = m_db.queryThrow(sql);
    const bool has = row.moveNext();
    if (found)
        *found = has;
    return has ? row.getInt(0) : 0;
}

void BkCacheDb::setFileDate(const QString& id, int date)
{
    openThrow();
    Sqlite3Sql find("select count(*) from manifest where file_name like ?");
    find.addTextParam(id);
    Sqlite3Sql write;
    if (m_db.scalarKeptThrow(find) > 0) {
        write = Sqlite3Sql("update manifest set last_date=? where file_name like ? and last_date<>?");
        write.addIntParam(date);
        write.addTextParam(id);
        write.addIntParam(date);
    } else {
        write = Sqlite3Sql("insert into manifest(file_name,last_date) values(?,?)");
        write.addTextParam(id);
        write.addIntParam(date);
    }
    m_db.executeKeptThrow(write);
    if (++m_pending >= kBatch) {
        m_db.commitTran();
        m_db.beginTran();
        m_pending = 0;
    }
}
