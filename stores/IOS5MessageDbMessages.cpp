// IOS5MessageDb: the message listing, MMS parts and iMessage attachments.
#include "stores/IOS5MessageDb.h"

#include "core/files/DataFolder.h"
#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "stores/FileRelayPaths.h"
#include "stores/FreeIdsBelow.h"
#include "stores/ReadOnlySource.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegExp>

#include <limits>

namespace {

const QChar kObjectReplacement(0xFFFC);

// The rowid of the copy of a message that carries one further MMS attachment.
constexpr qint64 kCloneBase = -1647483648LL;

// The attachment GUIDs named in an iMessage's madrid_attachmentInfo, in order: the bytes
// read as text with everything but ASCII letters, digits and "-" turned into spaces,
// scanned for non-overlapping 8-4-4-4-12 groups.
QStringList g_madridAttachmentGUIDS(const QByteArray& info)
{
    static QMutex lock;
    static QRegExp* pattern = nullptr;
    QRegExp rx;
    {
        QMutexLocker guard(&lock);
        if (!pattern)
            pattern = new QRegExp(QStringLiteral(
                "[a-zA-Z0-9]{8}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{4}\\-[a-zA-Z0-9]{12}"));
        rx = *pattern;  // QRegExp keeps match state: each call scans with its own copy
    }
    QString text;
    text.reserve(info.size());
    for (char byte : info) {
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-';
        text.append(keep ? QChar::fromLatin1(byte) : QLatin1Char(' '));
    }
    QStringList guids;
    int pos = 0;
    while ((pos = rx.indexIn(text, pos)) >= 0) {
        guids.append(rx.cap(0));
        pos += rx.matchedLength();
    }
    return guids;
}

// A content_loc that can stand as one file name. Anything else (a separator, "." or
// "..") would place the part's file somewhere else than its own folder.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// "~/Library/SMS/Attachments/xx/yy/<guid>/<name>": the device form of an attachment path.
QString deviceAttachmentPath(const QString& guid, const QString& name)
{
    return QStringLiteral("~/Library/SMS/Attachments/") + guid.left(2).toLower() + QLatin1Char('/') +
           guid.mid(2, 2).toLower() + QLatin1Char('/') + guid + QLatin1Char('/') + name;
}

void writePartFile(const QString& path, const QByteArray& bytes)
{
    g_mkPrivatePath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))  // in the cache: private
        return;  // the record still names the path
    file.write(bytes);
    file.flush();
    file.close();
}

}  // namespace

void IOS5MessageDb::messages(MsgData& data, qint64 chatRowId)
{
    openCheck();
    chats(data);
    requireStoredTablesThrow({QStringLiteral("msg_pieces")});
    __MsgData* store = data.p();
    const ChatKeys keys = chatKeys();

    // iMessage rows find their conversation by identifier. Where an SMS and an iMessage
    // conversation share one, the iMessage conversation takes the iMessage rows.
    QHash<QString, _MsgChat*> byIdentifier;
    for (_MsgChat* chat : data.chats()) {
        _MsgChat* held = byIdentifier.value(chat->chat_identifier);
        if (!held || chat->service_name == QLatin1String("iMessage") ||
            held->service_name != QLatin1String("iMessage"))
            byIdentifier.insert(chat->chat_identifier, chat);
    }

    // Which rows the call reads: a conversation's id names an SMS group or an iMessage
    // conversation; an id that names neither keeps the plain meaning of its sign.
    QString sql = QStringLiteral("select m.* from message as m");
    bool withParts = chatRowId >= 0;
    qint64 partsGroup = chatRowId;
    if (chatRowId != 0) {
        auto rowOf = [chatRowId](const QHash<qint64, qint64>& ids, qint64* row) {
            for (auto it = ids.constBegin(); it != ids.constEnd(); ++it) {
                if (it.value() == chatRowId) {
                    *row = it.key();
                    return true;
                }
            }
            return false;
        };
        qint64 row = 0;
        if (rowOf(keys.group, &row)) {
            sql += QStringLiteral(" where m.group_id=%1").arg(row);
            withParts = true;
            partsGroup = row;
        } else if (rowOf(keys.madrid, &row)) {
            sql += QStringLiteral(
                       " inner join madrid_chat as c on (m.madrid_roomname=c.chat_identifier or "
                       "m.madrid_handle=c.chat_identifier) and c.rowid=%1")
                       .arg(row);
            withParts = false;
        } else if (chatRowId > 0) {
            sql += QStringLiteral(" where m.group_id=%1").arg(chatRowId);
        } else {
            return;  // no iMessage conversation has that id
        }
    }

    QHash<QString, _CountryInfo> countries;
    QSet<qint64> created;
    _FileRelayPaths paths(fileRelayDir);
    Sqlite3Cursor rows = queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        if (store->messages.contains(rowid))
            continue;
        auto* msg = new _MsgMessage();
        msg->rowid = rowid;
        msg->sortRowId = rowid;
        store->messages.insert(rowid, msg);
        created.insert(rowid);

        msg->text = rows.getText(QStringLiteral("text"));
        msg->service_center = rows.getText(QStringLiteral("svc_center"));
        msg->subject = rows.getText(QStringLiteral("subject"));
        msg->country = rows.getText(QStringLiteral("country"));
        msg->replace = 0;
        msg->version = 10;
        msg->type = 0;
        msg->is_finished = 1;
        msg->is_prepared = 1;
        msg->is_read = 1;
        msg->is_sent = 1;
        msg->was_data_detected = 1;

        _MsgChat* chat = nullptr;
        bool bySender = false;  // a group conversation: the sender is found by address
        QString sender;         // the sender's formatted address
        if (rows.getInt(QStringLiteral("is_madrid")) == 0) {
            msg->guid = genUUID();
            msg->service = QStringLiteral("SMS");
            msg->account = QStringLiteral("e:");
            msg->error = 0;
            // SMS rows keep Unix time; the difference is taken in 32 bits.
            msg->date = static_cast<qint32>(static_cast<qint64>(rows.getInt(QStringLiteral("date"))) - kDate21UnixOffset);
            msg->date_read = msg->date;
            msg->date_delivered = msg->date;
            msg->is_from_me = rows.getInt(QStringLiteral("flags")) == 3 ? 1 : 0;
            const auto key = keys.group.constFind(rows.getInt64(QStringLiteral("group_id")));
            if (key != keys.group.constEnd())
                chat = store->chats.value(*key);
            bySender = chat && chat->handles.size() >= 2 && !msg->is_from_me;
            if (bySender)
                sender = formatForCountry(rows.getText(QStringLiteral("address")), msg->country, countries);
        } else {
            msg->guid = rows.getText(QStringLiteral("madrid_guid"));
            msg->service = QStringLiteral("iMessage");
            msg->account = rows.getText(QStringLiteral("madrid_account"));
            msg->account_guid = rows.getText(QStringLiteral("madrid_account_guid"));
            msg->error = rows.getInt(QStringLiteral("madrid_error"));
            msg->date = rows.getInt(QStringLiteral("date"));
            msg->date_read = rows.getInt(QStringLiteral("madrid_date_read"));
            msg->date_delivered = rows.getInt(QStringLiteral("madrid_date_delivered"));
            msg->is_from_me = msg->date_delivered > 0 ? 1 : 0;
            const QString number = countryInfo.formatNumber(rows.getText(QStringLiteral("madrid_handle")));
            const QString room = rows.getText(QStringLiteral("madrid_roomname"));
            chat = byIdentifier.value(room.isEmpty() ? number : room);
            bySender = chat && chat->handles.size() >= 2 && !msg->is_from_me;
            sender = number;
        }

        if (chat) {
            msg->chat = chat;
            chat->messages.insert(rowid, msg);
            if (chat->handles.size() == 1)
                msg->handle = chat->handles.constBegin().value();
            else if (bySender)
                msg->handle = chat->handles.value(sender);
        }

        if (msg->service == QLatin1String("iMessage"))
            readMadridAttachments(store, paths, msg, rows.getBlob(QStringLiteral("madrid_attachmentInfo")),
                                  rows.getBlob(QStringLiteral("madrid_attributedBody")));
    }

    if (withParts)
        readParts(store, paths, chatRowId != 0, partsGroup, created);
}

void IOS5MessageDb::readMadridAttachments(__MsgData* store, _FileRelayPaths& paths, _MsgMessage* msg, const QByteArray& info,
                                          const QByteArray& madridBody)
{
    if (!hasStoredTableThrow(QStringLiteral("madrid_attachment")))
        return;
    static const QRegExp deviceHome(QStringLiteral("^/var/mobile/"));
    for (const QString& guid : g_madridAttachmentGUIDS(info)) {
        if (msg->attas.contains(guid))
            continue;
        Sqlite3Sql sql("select * from madrid_attachment where attachment_guid=?");
        sql.addTextParam(guid);
        Sqlite3Cursor row = queryThrow(sql);
        if (!row.moveNext())
            continue;
        const qint64 rowid = row.getInt64(QStringLiteral("rowid"));
        if (rowid <= 0)
            continue;  // its id, minus the rowid, would fall among the MMS attachments
        const qint64 key = -rowid;
        _MsgAttachment* atta = store->attachments.value(key);
        if (!atta) {
            atta = new _MsgAttachment();
            store->attachments.insert(key, atta);
            atta->rowid = key;
            atta->guid = row.getText(QStringLiteral("attachment_guid"));
            atta->created_date = row.getInt(QStringLiteral("created_date"));
            atta->start_date = row.getInt(QStringLiteral("start_date"));
            atta->filename = row.getText(QStringLiteral("filename"));
            atta->filename.replace(deviceHome, QStringLiteral("~/"));
            atta->uti = row.getText(QStringLiteral("uti_type"));
            atta->mime_type = row.getText(QStringLiteral("mime_type"));
            atta->transfer_state = row.getInt(QStringLiteral("transfer_state"));
            atta->is_outgoing = row.getInt(QStringLiteral("is_incoming")) == 0 ? 1 : 0;
            if (!atta->filename.isEmpty()) {
                // The copy in the cache's device tree; a name that leads out of it is
                // treated as a missing file.
                atta->localPath = paths.localPath(atta->filename);
                if (atta->localPath.isEmpty())
                    qWarning() << "IOS5MessageDb: attachment path outside the device tree skipped:" << atta->filename;
            }
        }
        msg->attas.insert(atta->guid, atta);
        if (msg->attas.size() == 1)
            msg->attributedBody = msgAttaAttributeBody(atta->guid);
        else
            msg->attributedBody = madridBody;
    }
}

void IOS5MessageDb::readParts(__MsgData* store, _FileRelayPaths& paths, bool oneGroup, qint64 group, const QSet<qint64>& created)
{
    QString sql = QStringLiteral(
        "select p.*,m.group_id,m.flags as msg_flags from msg_pieces as p inner join message as m on "
        "p.message_id=m.rowid");
    if (oneGroup)
        sql += QStringLiteral(" and m.group_id=%1").arg(group);
    FreeIdsBelow freeIds([store](qint64 id) { return store->messages.contains(id); });
    Sqlite3Cursor rows = queryThrow(sql);
    while (rows.moveNext()) {
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        // Parts are numbered above 0 and iMessage attachments below it; a part with
        // rowid 0 or below would take an iMessage attachment's place.
        if (rowid <= 0 || store->attachments.contains(rowid))
            continue;
        const qint64 messageId = rows.getInt64(QStringLiteral("message_id"));
        _MsgMessage* msg = store->messages.value(messageId);
        if (!msg)
            continue;
        const QString type = rows.getText(QStringLiteral("content_type"));
        const QString loc = rows.getText(QStringLiteral("content_loc"));
        if (type.isEmpty() || type.startsWith(QLatin1String("application/"), Qt::CaseInsensitive))
            continue;
        if (type.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0) {
            if (created.contains(messageId)) {
                QByteArray bytes = rows.getBlob(QStringLiteral("data"));
                const int zero = bytes.indexOf('\0');
                if (zero >= 0)
                    bytes.truncate(zero);
                msg->text = QString(msg->text + QLatin1Char('\n') + QString::fromUtf8(bytes)).trimmed();
            }
            continue;
        }
        if (loc.isEmpty())
            continue;

        _MsgAttachment* atta = newPartAttachment(paths, rows, rowid);
        store->attachments.insert(rowid, atta);
        if (msg->attas.isEmpty()) {
            msg->attas.insert(atta->guid, atta);
            msg->text += kObjectReplacement;
            msg->attributedBody = msgAttaAttributeBody(atta->guid);
        } else {
            cloneForAttachment(store, freeIds, *msg, atta, rowid);
        }
    }
}

_MsgAttachment* IOS5MessageDb::newPartAttachment(_FileRelayPaths& paths, Sqlite3Cursor& row, qint64 rowid)
{
    const qint64 messageId = row.getInt64(QStringLiteral("message_id"));
    const qint64 group = row.getInt64(QStringLiteral("group_id"));
    const QString type = row.getText(QStringLiteral("content_type"));
    const QString loc = row.getText(QStringLiteral("content_loc"));
    const int dot = loc.lastIndexOf(QLatin1Char('.'));
    const QString relative = QStringLiteral("var/mobile/Library/SMS/Parts/%1/%2/%3-%4.")
                                 .arg(((group % 256) + 256) % 256, 2, 16, QLatin1Char('0'))
                                 .arg(((messageId % 16) + 16) % 16, 2, 10, QLatin1Char('0'))
                                 .arg(messageId)
                                 .arg(row.getInt(QStringLiteral("part_id"))) +
                             (dot >= 0 ? loc.mid(dot + 1) : QString());

    auto* atta = new _MsgAttachment();
    atta->rowid = rowid;
    atta->guid = hashUUID(relative.toUtf8());
    atta->created_date = static_cast<qint32>(QDateTime::currentSecsSinceEpoch() - kDate21UnixOffset);
    atta->start_date = 0;
    atta->uti = QStringLiteral("public.") + type.section(QLatin1Char('/'), 1, 1);
    atta->mime_type = type;
    atta->transfer_state = 5;
    atta->is_outgoing = row.getInt(QStringLiteral("msg_flags")) == 3 ? 1 : 0;
    atta->transfer_name = loc;

    // The part's file stays in its folder of the cache; a content_loc that is no plain
    // name, or a path that leads out through a link, makes the file missing.
    if (!isPlainName(loc)) {
        qWarning() << "IOS5MessageDb: MMS part location that is no file name skipped:" << loc;
        return atta;
    }
    atta->filename = deviceAttachmentPath(atta->guid, loc);
    atta->localPath = paths.localPath(relative);
    if (atta->localPath.isEmpty()) {
        qWarning() << "IOS5MessageDb: MMS part path outside the cache skipped:" << relative;
        return atta;
    }
    const QByteArray bytes = row.getBlob(QStringLiteral("data"));
    if (!bytes.isEmpty())
        writePartFile(atta->localPath, bytes);
    return atta;
}

void IOS5MessageDb::cloneForAttachment(__MsgData* store, FreeIdsBelow& freeIds, const _MsgMessage& msg,
                                       _MsgAttachment* atta, qint64 partRowid)
{
    qDebug("IOS5MessageDb::messages, clone attachment message.");
    // Parts have rowids above 0, so the id lies below kCloneBase; an id that another
    // record already holds moves to the next free one below it.
    qint64 wanted = 0;
    qint64 id = 0;
    if (__builtin_sub_overflow(kCloneBase, partRowid, &wanted) || !freeIds.take(wanted, &id))
        return;
    auto* clone = new _MsgMessage(msg);
    clone->rowid = id;
    store->messages.insert(id, clone);
    clone->guid = hashUUID(QStringLiteral("%1(%2)").arg(atta->guid).arg(msg.rowid).toUtf8());
    clone->text = QString(kObjectReplacement);
    clone->attas.clear();
    clone->attas.insert(atta->guid, atta);
    clone->attributedBody = msgAttaAttributeBody(atta->guid);
}
