#include "recovery/MessageRecycleDb.h"

#include "core/records/MsgIdentity.h"
#include "core/records/MsgMessage.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

MessageRecycleDb::MessageRecycleDb(QString path) : m_path(std::move(path)) {}

// The AbsDb base closes the connection; an edit begun and not ended is not committed.
MessageRecycleDb::~MessageRecycleDb() = default;

void MessageRecycleDb::openCheck()
{
    if (isOpen())
        return;
    if (QFile::exists(m_path)) {
        openThrow(m_path, ReadWrite);
        return;
    }
    openThrow(m_path, ReadWriteCreate);
    QFile script(QStringLiteral(":/res/recycle_ddl.sql"));
    script.open(QIODevice::ReadOnly);
    QString error;
    if (exec(QString::fromUtf8(script.readAll()), error) != 0)
        throw std::runtime_error(QStringLiteral("create MessageRecycleDb error. %1").arg(error).toUtf8().toStdString());
}

bool MessageRecycleDb::isUuidShaped(const QString& guid)
{
    static const QRegularExpression shape(
        QStringLiteral("^[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}$"));
    return shape.match(guid).hasMatch();
}

long long MessageRecycleDb::findMessage(const _MsgMessage* msg)
{
    openCheck();
    Sqlite3Sql sql("select rowid from message where guid=? or (date=? and is_from_me=? and text IS ?)");
    sql.addTextParam(msg->guid);
    sql.addIntParam(msg->date);
    sql.addIntParam(msg->is_from_me);
    sql.addTextParam(msg->text);
    return scalarKeptThrow(sql);  // a run asks once per message it finds
}

long long MessageRecycleDb::insertMessage(const _MsgMessage* msg, const QString& chatIdentifier,
                                          const QString& handle, long long srcRowId)
{
    openCheck();
    Sqlite3Row row;
    row["guid"] = isUuidShaped(msg->guid) ? msg->guid : genUUID();
    row["text"] = QString(msg->text);
    row["replace"] = msg->replace;
    if (!msg->service_center.isEmpty())
        row["service_center"] = msg->service_center;
    row["handle_id"] = qlonglong(msg->handle_id);
    if (!msg->subject.isEmpty())
        row["subject"] = msg->subject;
    if (!msg->country.isEmpty())
        row["country"] = msg->country;
    if (!msg->attributedBody.isEmpty())
        row["attributedBody"] = msg->attributedBody;
    row["version"] = msg->version;
    row["type"] = msg->type;
    row["service"] = msg->service;
    row["account"] = msg->account;
    row["account_guid"] = msg->account_guid;
    row["error"] = msg->error;
    row["date"] = msg->date;
    row["date_read"] = msg->date_read;
    row["date_delivered"] = msg->date_delivered;
    const struct { const char* name; qint32 value; } flags[] = {
        {"is_delivered", msg->is_delivered}, {"is_finished", msg->is_finished}, {"is_emote", msg->is_emote},
        {"is_from_me", msg->is_from_me}, {"is_empty", msg->is_empty}, {"is_delayed", msg->is_delayed},
        {"is_auto_reply", msg->is_auto_reply}, {"is_prepared", msg->is_prepared}, {"is_read", msg->is_read},
        {"is_system_message", msg->is_system_message}, {"is_sent", msg->is_sent},
        {"has_dd_results", msg->has_dd_results}, {"is_service_message", msg->is_service_message},
        {"is_forward", msg->is_forward}, {"was_downgraded", msg->was_downgraded}, {"is_archive", msg->is_archive}};
    for (const auto& flag : flags)
        row[QLatin1String(flag.name)] = flag.value;
    row["cache_has_attachments"] = msg->attas.isEmpty() ? 0 : 1;
    row["cache_roomnames"] = msg->cache_roomnames;
    row["was_data_detected"] = msg->was_data_detected;
    row["was_deduplicated"] = msg->was_deduplicated;
    row["chat_identifier"] = chatIdentifier;
    row["handle"] = handle;
    if (srcRowId > 0)
        row["src_rowid"] = qlonglong(srcRowId);
    return insertSqlRow(row, QStringLiteral("message"), {});
}
