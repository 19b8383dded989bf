// Recovery of deleted message and handle rows of an iOS 6 and later sms.db, and the merge
// of the recovered messages into a listing.
#include "stores/IOS6MessageDb.h"

#include "core/plist/TypedStreamText.h"
#include "core/records/MsgData.h"
#include "recovery/RecoveryRun.h"

#include <QSet>

#include <algorithm>
#include <iterator>

namespace {

// Column flags of the candidate layouts.
enum : int { Pk = 1, NotNull = 2, Default = 4, DefaultNull = 4 | 8 };

struct ColumnSpec {
    const char* name;
    const char* type;
    int flags;
};

// Table message as the decoding reads it, by name (recoverFetchMessage takes the positions
// of this list): 74 columns (layout A), and 4 more on later devices (layout B). A TEXT
// column declared DEFAULT NULL holds NULL in most rows. Real files have other column
// counts (68 on iOS 12, 90 and more later): their own layout is carved with and its
// rows are read by name; A and B are carved with only when the schema cannot be read.
const ColumnSpec kMessageColumns[] = {
    {"ROWID", "INTEGER", Pk}, {"guid", "TEXT", NotNull}, {"text", "TEXT", 0}, {"replace", "INTEGER", Default},
    {"service_center", "TEXT", 0}, {"handle_id", "INTEGER", Default}, {"subject", "TEXT", 0}, {"country", "TEXT", 0},
    {"attributedBody", "BLOB", 0}, {"version", "INTEGER", Default}, {"type", "INTEGER", Default},
    {"service", "TEXT", 0}, {"account", "TEXT", 0}, {"account_guid", "TEXT", 0}, {"error", "INTEGER", Default},
    {"date", "INTEGER", 0}, {"date_read", "INTEGER", 0}, {"date_delivered", "INTEGER", 0},
    {"is_delivered", "INTEGER", Default}, {"is_finished", "INTEGER", Default}, {"is_emote", "INTEGER", Default},
    {"is_from_me", "INTEGER", Default}, {"is_empty", "INTEGER", Default}, {"is_delayed", "INTEGER", Default},
    {"is_auto_reply", "INTEGER", Default}, {"is_prepared", "INTEGER", Default}, {"is_read", "INTEGER", Default},
    {"is_system_message", "INTEGER", Default}, {"is_sent", "INTEGER", Default},
    {"has_dd_results", "INTEGER", Default}, {"is_service_message", "INTEGER", Default},
    {"is_forward", "INTEGER", Default}, {"was_downgraded", "INTEGER", Default}, {"is_archive", "INTEGER", Default},
    {"cache_has_attachments", "INTEGER", Default}, {"cache_roomnames", "TEXT", 0},
    {"was_data_detected", "INTEGER", Default}, {"was_deduplicated", "INTEGER", Default},
    {"is_audio_message", "INTEGER", Default}, {"is_played", "INTEGER", Default}, {"date_played", "INTEGER", 0},
    {"item_type", "INTEGER", Default}, {"other_handle", "INTEGER", Default}, {"group_title", "TEXT", 0},
    {"group_action_type", "INTEGER", Default}, {"share_status", "INTEGER", Default},
    {"share_direction", "INTEGER", Default}, {"is_expirable", "INTEGER", Default},
    {"expire_state", "INTEGER", Default}, {"message_action_type", "INTEGER", Default},
    {"message_source", "INTEGER", Default}, {"associated_message_guid", "TEXT", 0},
    {"associated_message_type", "INTEGER", Default}, {"balloon_bundle_id", "TEXT", 0},
    {"payload_data", "BLOB", 0}, {"expressive_send_style_id", "TEXT", 0},
    {"associated_message_range_location", "INTEGER", Default},
    {"associated_message_range_length", "INTEGER", Default}, {"time_expressive_send_played", "INTEGER", 0},
    {"message_summary_info", "BLOB", 0}, {"ck_sync_state", "INTEGER", Default}, {"ck_record_id", "TEXT", 0},
    {"ck_record_change_tag", "TEXT", 0}, {"destination_caller_id", "TEXT", 0},
    {"sr_ck_sync_state", "INTEGER", Default}, {"sr_ck_record_id", "TEXT", 0},
    {"sr_ck_record_change_tag", "TEXT", 0}, {"is_corrupt", "INTEGER", Default},
    {"reply_to_guid", "TEXT", DefaultNull}, {"sort_id", "INTEGER", Default}, {"is_spam", "INTEGER", Default},
    {"has_unseen_mention", "INTEGER", Default}, {"thread_originator_guid", "TEXT", DefaultNull},
    {"thread_originator_part", "TEXT", DefaultNull},
    // layout B only
    {"syndication_ranges", "TEXT", DefaultNull}, {"was_delivered_quietly", "INTEGER", Default},
    {"did_notify_recipient", "INTEGER", Default}, {"synced_syndication_ranges", "TEXT", DefaultNull}};
const int kLayoutA = 74;
const int kLayoutB = int(std::size(kMessageColumns));
// The message table of iOS 12 devices: the first 68 columns of layout A.
const int kLayoutIOS12 = 68;

// Table handle: 5 columns, and person_centric_id on later devices.
const ColumnSpec kHandleColumns[] = {{"ROWID", "INTEGER", Pk}, {"id", "TEXT", NotNull}, {"country", "TEXT", 0},
                                     {"service", "TEXT", NotNull}, {"uncanonicalized_id", "TEXT", 0},
                                     {"person_centric_id", "TEXT", 0}};

QList<_SqliteCol> layout(const ColumnSpec* columns, int count)
{
    QList<_SqliteCol> cols;
    for (int i = 0; i < count; ++i) {
        const ColumnSpec& c = columns[i];
        _SqliteCol col(QLatin1String(c.name), QLatin1String(c.type), c.flags & NotNull, c.flags & Default, c.flags & Pk);
        col.defaultNull = (c.flags & DefaultNull) == DefaultNull;
        cols.append(col);
    }
    return cols;
}

// The layouts to carve `table` with: its own full layout (from the file's schema, columns
// named as in `columns`) after its prefixes of the column counts of earlier devices
// `earlier` (rows written before an update added columns keep the shorter record); when
// the schema cannot be read, the fixed layouts of those counts. `full` gets the layout
// that whole records of the table are read with.
QList<CarveLayout> tableLayouts(Sqlite3DB& live, const QString& table, const ColumnSpec* columns, int count,
                                std::initializer_list<int> earlier, CarveLayout& full)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QLatin1String(columns[i].name);
    const QList<_SqliteCol> stored = storedColumns(live, table);
    QList<CarveLayout> layouts;
    if (stored.size() < 2 || !stored.first().primaryKey) {
        for (int n : earlier)
            layouts.append(CarveLayout(layout(columns, n), names));
        full = layouts.last();
        return layouts;
    }
    full = CarveLayout(stored, names);
    for (int n : earlier)
        if (n < full.size())
            layouts.append(full.prefix(n));
    layouts.append(full);
    return layouts;
}

bool isService(const QVariant& value)
{
    const QString service = value.toString();
    return service.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0 ||
           service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

bool checkMessageRowValid(const _SqliteFileRowData& row)
{
    return row.values.size() >= 38 && isService(row.values[11]);
}

bool checkHandleRow(const _SqliteFileRowData& row)
{
    return row.values.size() >= 5 && isService(row.values[3]);
}

// The sms.db's live state, read from the private copy without writing it: the root page
// of a table and the guids of the live messages.
int rootPage(Sqlite3DB& db, const QString& table)
{
    Sqlite3Sql sql("select rootpage from sqlite_master where type='table' and name=?");
    sql.addTextParam(table);
    Sqlite3Cursor cursor = db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt(QStringLiteral("rootpage")) : 0;
}

}  // namespace

bool IOS6MessageDb::recoverFetchMessage(const _SqliteFileRowData& row, _MsgMessage* msg)
{
    const QList<QVariant>& v = row.values;
    if (v.size() < 38 || !isService(v[11]))
        return false;
    msg->rowid = row.rowid;
    msg->guid = v[1].toString();
    msg->text = v[2].toString();
    msg->replace = v[3].toInt();
    msg->service_center = v[4].toString();
    msg->handle_id = v[5].toLongLong();
    msg->subject = v[6].toString();
    msg->country = v[7].toString();
    msg->attributedBody = v[8].toByteArray();
    // Current devices keep many texts only in the archive. A carved blob may be cut short:
    // then the text is the part that is there; an unreadable archive gives none.
    if (msg->text.isEmpty() && !msg->attributedBody.isEmpty())
        msg->text = TypedStreamText::decode(msg->attributedBody).text;
    msg->version = v[9].toInt();
    msg->type = v[10].toInt();
    msg->service = v[11].toString();
    msg->account = v[12].toString();
    msg->account_guid = v[13].toString();
    msg->error = v[14].toInt();
    msg->date = dateFromStored(v[15].toLongLong());
    msg->date_read = dateFromStored(v[16].toLongLong());
    msg->date_delivered = dateFromStored(v[17].toLongLong());
    qint32* flags[] = {&msg->is_delivered, &msg->is_finished, &msg->is_emote, &msg->is_from_me, &msg->is_empty,
                       &msg->is_delayed, &msg->is_auto_reply, &msg->is_prepared, &msg->is_read,
                       &msg->is_system_message, &msg->is_sent, &msg->has_dd_results, &msg->is_service_message,
                       &msg->is_forward, &msg->was_downgraded, &msg->is_archive, &msg->cache_has_attachments};
    for (int i = 0; i < 17; ++i)
        *flags[i] = v[18 + i].toInt();
    msg->cache_roomnames = v[35].toString();
    msg->was_data_detected = v[36].toInt();
    msg->was_deduplicated = v[37].toInt();
    if (v.size() < 50)
        return true;
    msg->is_audio_message = v[38].toInt();
    msg->is_played = v[39].toInt();
    msg->date_played = v[40].toInt();
    msg->item_type = v[41].toInt();
    msg->other_handle = qint32(v[42].toLongLong());
    msg->group_title = v[43].toString();
    qint32* later[] = {&msg->group_action_type, &msg->share_status, &msg->share_direction,
                       &msg->is_expirable, &msg->expire_state, &msg->message_action_type};
    for (int i = 0; i < 6; ++i)
        *later[i] = v[44 + i].toInt();
    return true;
}

bool IOS6MessageDb::recoverFetchHandle(const _SqliteFileRowData& row, _MsgHandle* handle)
{
    const QList<QVariant>& v = row.values;
    if (v.size() < 5)
        return false;
    handle->rowid = row.rowid;
    handle->id = v[1].toString();
    handle->country = v[2].toString();
    bool known = false;
    const _CountryInfo country = countryLib.infoByCode(handle->country, &known);
    // A country code that the table does not know marks the row as no handle.
    if (!handle->country.isEmpty() && !known)
        return false;
    handle->id = country.formatNumber(handle->id);
    if (handle->id.isEmpty() || !isService(v[3]))
        return false;
    handle->service = v[3].toString();
    handle->uncanonicalized_id = v[4].toString();
    return true;
}

namespace {

QSet<QString> liveGuids(Sqlite3DB& db)
{
    db.requireStoredTablesThrow({QStringLiteral("message")});
    QSet<QString> guids;
    Sqlite3Cursor cursor = db.queryThrow(Sqlite3Sql("select guid from message"));
    while (cursor.moveNext())
        guids.insert(cursor.getText(0));
    return guids;
}

}  // namespace

void IOS6MessageDb::recycleDeletedHandles(QObject* progress)
{
    RecoveryRun run(iosDbPath, progress, recycle);
    RecoveryProgress& reporter = run.progress();

    auto store = [this](const _MsgHandle& handle, long long srcRowId) {
        if (!recycle.findHandle(&handle))
            recycle.insertHandle(&handle, srcRowId);
        else if (srcRowId > 0)
            recycle.setHandleSrcRowId(&handle, srcRowId);
    };
    CarveLayout full(QList<_SqliteCol>{});
    const QList<CarveLayout> layouts = tableLayouts(run.live(), QStringLiteral("handle"), kHandleColumns,
                                                    int(std::size(kHandleColumns)), {5, 6}, full);
    RecoveryPass pass(run.file(), reporter);
    pass.freeListPhase([&](const _SqliteFileRowData& row) {
        _MsgHandle handle;
        if (recoverFetchHandle(full.named(row), &handle))
            store(handle, row.rowid);
    });
    if (const int root = rootPage(run.live(), QStringLiteral("handle"))) {
        pass.addTableLeaves(root);
        pass.freeSpacePhase(layouts, checkHandleRow, [&](int, const QList<_SqliteFileRowData>& rows) {
            for (const _SqliteFileRowData& row : rows) {
                _MsgHandle handle;
                if (reporter.cancelled())
                    break;
                if (recoverFetchHandle(row, &handle))
                    store(handle, handle.rowid);
            }
            return false;
        });
    }
    run.commit();
}

void IOS6MessageDb::recycleDeletedMessages(const QList<_MsgChat*>& chats, QObject* progress)
{
    RecoveryRun run(iosDbPath, progress, recycle);
    RecoveryProgress& reporter = run.progress();
    // A handle maps to its one-to-one chat, else to the first group chat that has it.
    QHash<qint64, _MsgChat*> chatOfHandle;
    for (_MsgChat* chat : chats) {
        if (!chat)
            continue;
        const bool group = chat->isGroup();
        for (_MsgHandle* handle : qAsConst(chat->handles))
            if (handle && (!group || !chatOfHandle.contains(handle->rowid)))
                chatOfHandle.insert(handle->rowid, chat);
    }
    const QSet<QString> live = liveGuids(run.live());

    // Stores one converted message with its conversation; `cellKey` is the rowid of a
    // whole record of the free list, 0 for a carved one.
    auto store = [&](const _MsgMessage& msg, bool carved, long long cellKey) {
        if (recycle.findMessage(&msg) || (carved && live.contains(msg.guid)))
            return;
        if (_MsgChat* chat = chatOfHandle.value(msg.handle_id)) {
            // The sender is the chat's handle with the message's handle_id, else its first.
            const _MsgHandle* sender = chat->handles.isEmpty() ? nullptr : *chat->handles.cbegin();
            for (const _MsgHandle* handle : qAsConst(chat->handles))
                if (handle && handle->rowid == msg.handle_id)
                    sender = handle;
            recycle.insertMessage(&msg, chat->chat_identifier, sender ? sender->id : QString(), carved ? 0 : cellKey);
            return;
        }
        const QString address = recycle.handleBySrcRowId(msg.handle_id).id;
        recycle.insertMessage(&msg, address, address, carved ? msg.rowid : cellKey);
    };
    CarveLayout full(QList<_SqliteCol>{});
    const QList<CarveLayout> layouts = tableLayouts(run.live(), QStringLiteral("message"), kMessageColumns,
                                                    int(std::size(kMessageColumns)), {kLayoutIOS12, kLayoutA, kLayoutB}, full);
    RecoveryPass pass(run.file(), reporter);
    pass.freeListPhase([&](const _SqliteFileRowData& row) {
        _MsgMessage msg;
        if (recoverFetchMessage(full.named(row), &msg) && msg.item_type == 0)
            store(msg, false, row.rowid);
    });
    if (const int root = rootPage(run.live(), QStringLiteral("message"))) {
        pass.addTableLeaves(root);
        pass.freeSpacePhase(layouts, checkMessageRowValid, [&](int, const QList<_SqliteFileRowData>& rows) {
            for (const _SqliteFileRowData& row : rows) {
                if (reporter.cancelled())
                    break;
                _MsgMessage msg;
                if (recoverFetchMessage(row, &msg) && msg.item_type == 0)
                    store(msg, true, 0);
            }
            return false;
        });
    }
    run.commit();
}

void IOS6MessageDb::deletedMessages(MsgData& data)
{
    openCheck();
    QList<RecycleMsg> list = recycle.messages();
    const QSet<QString> live = liveGuids(*this);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const RecycleMsg& m) { return live.contains(m.guid); }),
               list.end());
    recycle.mergeMessages(data, list);
}
