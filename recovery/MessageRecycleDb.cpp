#include "recovery/MessageRecycleDb.h"

#include "core/files/DataFolder.h"
#include "core/records/MsgIdentity.h"
#include "core/records/MsgMessage.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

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
    g_makeFilePrivate(m_path);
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
    // A recovery stores every message it finds: one statement of every column, prepared
    // once and kept; an empty optional value, and a source rowid that is not positive,
    // are stored as NULL.
    const auto optional = [](const QVariant& value, bool present) { return present ? value : QVariant(); };
    const struct {
        const char* name;
        QVariant value;
    } columns[] = {
        {"guid", isUuidShaped(msg->guid) ? msg->guid : genUUID()},
        {"text", QString(msg->text)},
        {"replace", msg->replace},
        {"service_center", optional(msg->service_center, !msg->service_center.isEmpty())},
        {"handle_id", qlonglong(msg->handle_id)},
        {"subject", optional(msg->subject, !msg->subject.isEmpty())},
        {"country", optional(msg->country, !msg->country.isEmpty())},
        {"attributedBody", optional(msg->attributedBody, !msg->attributedBody.isEmpty())},
        {"version", msg->version}, {"type", msg->type}, {"service", msg->service}, {"account", msg->account},
        {"account_guid", msg->account_guid}, {"error", msg->error}, {"date", msg->date},
        {"date_read", msg->date_read}, {"date_delivered", msg->date_delivered},
        {"is_delivered", msg->is_delivered}, {"is_finished", msg->is_finished}, {"is_emote", msg->is_emote},
        {"is_from_me", msg->is_from_me}, {"is_empty", msg->is_empty}, {"is_delayed", msg->is_delayed},
        {"is_auto_reply", msg->is_auto_reply}, {"is_prepared", msg->is_prepared}, {"is_read", msg->is_read},
        {"is_system_message", msg->is_system_message}, {"is_sent", msg->is_sent},
        {"has_dd_results", msg->has_dd_results}, {"is_service_message", msg->is_service_message},
        {"is_forward", msg->is_forward}, {"was_downgraded", msg->was_downgraded}, {"is_archive", msg->is_archive},
        {"cache_has_attachments", msg->attas.isEmpty() ? 0 : 1}, {"cache_roomnames", msg->cache_roomnames},
        {"was_data_detected", msg->was_data_detected}, {"was_deduplicated", msg->was_deduplicated},
        {"chat_identifier", chatIdentifier}, {"handle", handle},
        {"src_rowid", optional(qlonglong(srcRowId), srcRowId > 0)}};
    static const QString text = [&columns] {
        QStringList names, marks;
        for (const auto& column : columns) {
            names << QLatin1String(column.name);
            marks << QStringLiteral("?");
        }
        return QStringLiteral("insert into message (%1) values (%2)").arg(names.join(','), marks.join(','));
    }();
    Sqlite3Sql sql(text);
    for (const auto& column : columns)
        sql.addValueParam(column.value);
    executeKeptThrow(sql);
    return lastInsertId();
}
