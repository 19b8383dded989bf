#include "tests/support/Ios5SmsDbFixture.h"


#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>


namespace testfixture {

namespace {

// The tables as an iOS 5 device has them (the columns the readers use and a few others);
// message in the column order of real files (madrid_account_guid after madrid_account).
const char* const kSchema =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT,"
    " flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, association_id INTEGER,"
    " height INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT, country TEXT, headers BLOB,"
    " recipients BLOB, read INTEGER, madrid_attributedBody BLOB, madrid_handle TEXT, madrid_version INTEGER,"
    " madrid_guid TEXT, madrid_type INTEGER, madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT,"
    " madrid_account_guid TEXT, madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT,"
    " madrid_error INTEGER, is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered INTEGER);"
    "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, newest_message INTEGER,"
    " unread_count INTEGER, hash INTEGER);"
    "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, address TEXT,"
    " country TEXT);"
    "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, data BLOB,"
    " part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER, version INTEGER,"
    " flags INTEGER, content_id TEXT, content_loc TEXT, headers BLOB);"
    "CREATE INDEX message_group_index ON message(group_id, ROWID);"
    "CREATE INDEX pieces_message_index ON msg_pieces(message_id);";

QVariantMap withMore(QVariantMap base, const QVariantMap& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

const char* const kMadridChat =
    "CREATE TABLE madrid_chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, style INTEGER, state INTEGER,"
    " account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, guid TEXT, room_name TEXT,"
    " account_login TEXT, participants BLOB);";

const char* const kMadridAttachment =
    "CREATE TABLE madrid_attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, attachment_guid TEXT,"
    " created_date INTEGER, start_date INTEGER, filename TEXT, uti_type TEXT, mime_type TEXT,"
    " transfer_state INTEGER, is_incoming INTEGER, message_id INTEGER);";


}  // namespace

Ios5SmsDbFixture::Ios5SmsDbFixture(const QString& path) : m_path(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    m_db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    exec(QLatin1String(kSchema) + QLatin1String(kMadridChat) + QLatin1String(kMadridAttachment));
}

QString Ios5SmsDbFixture::smsDbPath(const QDir& folder)
{
    return folder.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
}

QByteArray Ios5SmsDbFixture::participantsXml(const QStringList& addresses)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<array>\n";
    for (const QString& address : addresses)
        xml += "\t<string>" + address.toHtmlEscaped().toUtf8() + "</string>\n";
    xml += "</array>\n</plist>\n";
    return xml;
}

void Ios5SmsDbFixture::close()
{
    m_db.close();
}

void Ios5SmsDbFixture::openIfClosed()
{
    if (!m_db.isOpen())
        m_db.openThrow(m_path, Sqlite3DB::ReadWrite);
}

long long Ios5SmsDbFixture::addGroup(long long hash, const QVariantMap& more)
{
    return insert(QStringLiteral("msg_group"),
                  withMore({{QStringLiteral("type"), 0}, {QStringLiteral("newest_message"), 0},
                          {QStringLiteral("unread_count"), 0}, {QStringLiteral("hash"), hash}},
                         more));
}

long long Ios5SmsDbFixture::addMember(long long group, const QString& address, const QString& country,
                                      const QVariantMap& more)
{
    return insert(QStringLiteral("group_member"),
                  withMore({{QStringLiteral("group_id"), group},
                          {QStringLiteral("address"), address},
                          {QStringLiteral("country"), country}},
                         more));
}

long long Ios5SmsDbFixture::addSms(long long group, const QString& address, const QString& text, long long unixDate,
                                   int flags, const QVariantMap& more)
{
    const long long rowid = insert(QStringLiteral("message"),
                                   withMore({{QStringLiteral("address"), address},
                                           {QStringLiteral("date"), unixDate},
                                           {QStringLiteral("text"), text},
                                           {QStringLiteral("flags"), flags},
                                           {QStringLiteral("replace"), 0},
                                           {QStringLiteral("group_id"), group},
                                           {QStringLiteral("version"), 0},
                                           {QStringLiteral("country"), QStringLiteral("us")},
                                           {QStringLiteral("read"), 1},
                                           // real SMS rows keep 0 in the integer madrid columns
                                           {QStringLiteral("madrid_version"), 0},
                                           {QStringLiteral("madrid_type"), 0},
                                           {QStringLiteral("madrid_error"), 0},
                                           {QStringLiteral("madrid_date_read"), 0},
                                           {QStringLiteral("madrid_date_delivered"), 0},
                                           {QStringLiteral("is_madrid"), 0}},
                                          more));
    if (group != 0) {
        exec(QStringLiteral("update msg_group set newest_message=%1 where ROWID=%2 and (newest_message is null or"
                            " newest_message=0 or (select date from message where ROWID=newest_message) <= %3)")
                 .arg(rowid)
                 .arg(group)
                 .arg(unixDate));
    }
    return rowid;
}

long long Ios5SmsDbFixture::addPiece(long long message, int partId, const QString& contentType,
                                     const QString& contentLoc, const QByteArray& data, const QVariantMap& more)
{
    return insert(QStringLiteral("msg_pieces"),
                  withMore({{QStringLiteral("message_id"), message},
                          {QStringLiteral("data"), data},
                          {QStringLiteral("part_id"), partId},
                          {QStringLiteral("content_type"), contentType},
                          {QStringLiteral("content_loc"), contentLoc}},
                         more));
}

long long Ios5SmsDbFixture::addMadridChat(const QString& chatIdentifier, const QByteArray& participants,
                                          const QVariantMap& more)
{
    return insert(QStringLiteral("madrid_chat"),
                  withMore({{QStringLiteral("style"), 45},
                          {QStringLiteral("state"), 3},
                          {QStringLiteral("account_id"), QStringLiteral("8F2A54E1-0C3B-4F0E-9A1B-6D7C8E9F0A1B")},
                          {QStringLiteral("chat_identifier"), chatIdentifier},
                          {QStringLiteral("service_name"), QStringLiteral("Madrid")},
                          {QStringLiteral("account_login"), QStringLiteral("P:+15550001")},
                          {QStringLiteral("participants"), participants}},
                         more));
}

long long Ios5SmsDbFixture::addIMessage(const QString& handle, const QString& room, const QString& text, long long date,
                                        const QVariantMap& more)
{
    const long long rowid = scalar(QStringLiteral("select ifnull(max(ROWID), 0) + 1 from message"));
    return insert(QStringLiteral("message"),
                  withMore({{QStringLiteral("date"), date},
                          {QStringLiteral("text"), text},
                          {QStringLiteral("flags"), 0},
                          {QStringLiteral("group_id"), 0},
                          {QStringLiteral("country"), QStringLiteral("us")},
                          {QStringLiteral("madrid_handle"), handle},
                          {QStringLiteral("madrid_roomname"), room.isEmpty() ? QVariant() : QVariant(room)},
                          {QStringLiteral("madrid_guid"),
                           QStringLiteral("5C3E1A00-0000-4000-8000-%1").arg(rowid, 12, 10, QLatin1Char('0'))},
                          {QStringLiteral("madrid_account"), QStringLiteral("P:+15550001")},
                          {QStringLiteral("madrid_account_guid"), QStringLiteral("8F2A54E1-0C3B-4F0E-9A1B-6D7C8E9F0A1B")},
                          {QStringLiteral("madrid_error"), 0},
                          {QStringLiteral("madrid_service"), QStringLiteral("Madrid")},
                          {QStringLiteral("is_madrid"), 1},
                          {QStringLiteral("madrid_date_read"), 0},
                          {QStringLiteral("madrid_date_delivered"), 0}},
                         more));
}

long long Ios5SmsDbFixture::addMadridAttachment(const QString& guid, const QString& filename, const QVariantMap& more)
{
    return insert(QStringLiteral("madrid_attachment"),
                  withMore({{QStringLiteral("attachment_guid"), guid},
                          {QStringLiteral("created_date"), 340000000},
                          {QStringLiteral("start_date"), 340000001},
                          {QStringLiteral("filename"), filename},
                          {QStringLiteral("uti_type"), QStringLiteral("public.jpeg")},
                          {QStringLiteral("mime_type"), QStringLiteral("image/jpeg")},
                          {QStringLiteral("transfer_state"), 5},
                          {QStringLiteral("is_incoming"), 1}},
                         more));
}

long long Ios5SmsDbFixture::insert(const QString& table, const QVariantMap& values)
{
    openIfClosed();
    QStringList columns;
    QStringList marks;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        columns << QLatin1Char('"') + it.key() + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    Sqlite3Sql sql(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(','), marks.join(',')));
    for (const QVariant& value : values)
        sql.addValueParam(value);
    m_db.executeThrow(sql);
    return m_db.lastInsertId();
}

long long Ios5SmsDbFixture::scalar(const QString& sql)
{
    openIfClosed();
    Sqlite3Cursor cursor = m_db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

void Ios5SmsDbFixture::exec(const QString& sql)
{
    openIfClosed();
    QString error;
    if (m_db.exec(sql, error) != 0)
        throw std::runtime_error(("fixture sql failed: " + error + " in " + sql).toStdString());
}

}  // namespace testfixture
