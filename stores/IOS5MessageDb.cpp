#include "stores/IOS5MessageDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "core/plist/PlistCFType.h"
#include "core/plist/PlistNodeWalk.h"
#include "stores/FreeIdsBelow.h"
#include "stores/ReadOnlySource.h"

#include <QDebug>
#include <QList>
#include <sqlite3.h>

#include <limits>

namespace {

// The SQL function "read" that the device's own triggers call: 1 for a non-zero
// argument, else 0 (NULL and text that is no number count as 0).
void sqlite3fun_read(sqlite3_context* context, int, sqlite3_value** argv)
{
    sqlite3_result_int(context, sqlite3_value_int(argv[0]) != 0 ? 1 : 0);
}

}  // namespace

IOS5MessageDb::IOS5MessageDb(const QDir& dir, const _CountryInfo& country)
    : fileRelayDir(dir.absoluteFilePath(QStringLiteral("file-relay"))),
      contactsDb(dir, country),
      msgRecycleDb(dir.absoluteFilePath(QStringLiteral("recycle.db"))),
      countryLib(QString()),
      countryInfo(country),
      iosDbPath(smsDbPathIn(dir))
{
}

IOS5MessageDb::~IOS5MessageDb() = default;

void IOS5MessageDb::openCheck()
{
    if (isOpen())
        return;
    // A copy in a cache folder that is only read.
    openSourceReadOnly(*this, iosDbPath, tableSqls, [this] {
        sqlite3_create_function_v2(handle(), "read", 1, SQLITE_ANY, nullptr, sqlite3fun_read, nullptr, nullptr,
                                   nullptr);
    });
}

qint64 IOS5MessageDb::total()
{
    openCheck();
    requireStoredTablesThrow({QStringLiteral("message")});
    Sqlite3Cursor cursor = queryThrow("select count(*) from message");
    return cursor.moveNext() ? cursor.getInt64(0) : 0;
}

IOS5MessageDb::ChatKeys IOS5MessageDb::chatKeys()
{
    // An SMS conversation is numbered by its msg_group rowid and an iMessage one by minus
    // its madrid_chat rowid. Both are unique while every rowid is above 0; a row with
    // rowid 0 or below would share its id with a row of the other table (or with the
    // "all conversations" selector 0), so such rows get free ids below every other one,
    // in a fixed order, which gives them the same ids on every reading.
    ChatKeys keys;
    QList<qint64> oddGroups;
    QList<qint64> oddMadrid;
    qint64 lowest = 0;
    {
        Sqlite3Cursor rows = queryThrow("select rowid from msg_group order by rowid");
        while (rows.moveNext()) {
            const qint64 rowid = rows.getInt64(0);
            if (rowid > 0)
                keys.group.insert(rowid, rowid);
            else
                oddGroups.append(rowid);
        }
    }
    if (hasStoredTableThrow(QStringLiteral("madrid_chat"))) {
        Sqlite3Cursor rows = queryThrow("select rowid from madrid_chat order by rowid");
        while (rows.moveNext()) {
            const qint64 rowid = rows.getInt64(0);
            if (rowid > 0) {
                keys.madrid.insert(rowid, -rowid);
                lowest = qMin(lowest, -rowid);
            } else {
                oddMadrid.append(rowid);
            }
        }
    }
    qint64 next = lowest;
    auto assign = [&next](QHash<qint64, qint64>& into, const QList<qint64>& rows) {
        for (qint64 rowid : rows) {
            if (next == std::numeric_limits<qint64>::min())
                return;  // no id left: the row gets no conversation
            into.insert(rowid, --next);
        }
    };
    assign(keys.group, oddGroups);
    assign(keys.madrid, oddMadrid);
    return keys;
}

void IOS5MessageDb::chats(MsgData& data)
{
    openCheck();
    try {
        contactsDb.openCheck();
    } catch (const std::exception&) {
        // Without the cache the addresses come without names and photos.
    }
    requireStoredTablesThrow({QStringLiteral("msg_group"), QStringLiteral("group_member"), QStringLiteral("message")});
    __MsgData* store = data.p();
    const ChatKeys keys = chatKeys();
    readSmsChats(store, keys);
    readSmsMembers(store, keys);
    if (hasStoredTableThrow(QStringLiteral("madrid_chat")))
        readMadridChats(store, keys);
}

void IOS5MessageDb::readSmsChats(__MsgData* store, const ChatKeys& keys)
{
    Sqlite3Cursor rows = queryThrow(
        "select g.*,m.date-978307200 as last_date from msg_group as g inner join message as m on "
        "g.newest_message=m.rowid");
    while (rows.moveNext()) {
        const auto key = keys.group.constFind(rows.getInt64(QStringLiteral("rowid")));
        if (key == keys.group.constEnd() || store->chats.contains(*key))
            continue;
        auto* chat = new _MsgChat();
        chat->rowid = *key;
        chat->_last = rows.getInt(QStringLiteral("last_date"));
        chat->guid = QStringLiteral("SMS;-;") + QString::number(rows.getInt(QStringLiteral("hash")));
        chat->chat_identifier = QStringLiteral("unknown");
        store->chats.insert(*key, chat);
    }
}

void IOS5MessageDb::readSmsMembers(__MsgData* store, const ChatKeys& keys)
{
    QHash<QString, _CountryInfo> countries;
    Sqlite3Cursor rows = queryThrow("select * from group_member");
    while (rows.moveNext()) {
        const auto key = keys.group.constFind(rows.getInt64(QStringLiteral("group_id")));
        _MsgChat* chat = key == keys.group.constEnd() ? nullptr : store->chats.value(*key);
        if (!chat)
            continue;
        const qint64 rowid = rows.getInt64(QStringLiteral("rowid"));
        _MsgHandle* handle = store->handles.value(rowid);
        if (!handle) {
            handle = new _MsgHandle();
            handle->rowid = rowid;
            handle->country = rows.getText(QStringLiteral("country"));
            handle->id = formatForCountry(rows.getText(QStringLiteral("address")), handle->country, countries);
            store->handles.insert(rowid, handle);
            fillContact(handle);
        }
        if (chat->handles.contains(handle->id))
            continue;
        if (chat->handles.isEmpty()) {
            chat->chat_identifier = handle->id;
            chat->guid = QStringLiteral("SMS;-;") + handle->id;
            chat->style = 45;
        } else if (chat->handles.size() == 1) {
            chat->chat_identifier = genChatIdentifier(chat->guid);
            chat->guid = QStringLiteral("SMS;+;") + chat->chat_identifier;
            chat->room_name = chat->chat_identifier;
            chat->style = 43;
            chat->account_id = hashUUID(chat->guid.toUtf8());
        }
        chat->handles.insert(handle->id, handle);
    }
}

void IOS5MessageDb::readMadridChats(__MsgData* store, const ChatKeys& keys)
{
    QHash<QString, _MsgChat*> byIdentifier;  // the conversations made by this call
    FreeIdsBelow freeIds([store](qint64 id) { return store->handles.contains(id); });
    {
        PlistInputGuard::Allowance lists;  // the participants of every row together
        Sqlite3Cursor rows = queryThrow("select * from madrid_chat");
        while (rows.moveNext()) {
            const auto key = keys.madrid.constFind(rows.getInt64(QStringLiteral("rowid")));
            if (key == keys.madrid.constEnd() || store->chats.contains(*key))
                continue;
            const PlistCFType participants =
                PlistCFType::createCFPropertyList(rows.getBlob(QStringLiteral("participants")), nullptr, &lists);
            const QVector<plist_t> items = PlistNodeWalk::arrayItems(participants.ref());
            const int count = items.size();

            auto* chat = new _MsgChat();
            chat->rowid = *key;
            store->chats.insert(*key, chat);
            chat->chat_identifier = countryInfo.formatNumber(rows.getText(QStringLiteral("chat_identifier")));
            chat->guid = (count >= 2 ? QStringLiteral("iMessage;+;") : QStringLiteral("iMessage;-;")) +
                         chat->chat_identifier;
            chat->style = rows.getInt(QStringLiteral("style"));
            chat->state = rows.getInt(QStringLiteral("state"));
            chat->account_id = rows.getText(QStringLiteral("account_id"));
            chat->service_name = QStringLiteral("iMessage");
            chat->account_login = rows.getText(QStringLiteral("account_login"));
            byIdentifier.insert(chat->chat_identifier, chat);

            for (plist_t item : items) {
                // The next id below minus the number of addresses held that no record has
                // taken (recovered addresses carry negative ids as well).
                qint64 id = 0;
                if (!freeIds.take(-(static_cast<qint64>(store->handles.size()) + 1), &id))
                    break;
                auto* handle = new _MsgHandle();
                handle->rowid = id;
                handle->service = QStringLiteral("iMessage");
                handle->id = countryInfo.formatNumber(participants.view(item).toString());
                store->handles.insert(id, handle);
                fillContact(handle);
                chat->handles.insert(handle->id, handle);
            }
        }
    }
    if (byIdentifier.isEmpty())
        return;

    // The newest date of each conversation, by room name and then by address; where both
    // match, the address's date is kept. Dates of iMessage rows already count from 2001.
    // Identifiers are kept formatted, so a stored name or address that does not match as it
    // stands is formatted the same way; several spellings of one address keep the newest.
    static const char* const lastDates[] = {
        "select madrid_roomname,max(date) as last_date from message group by madrid_roomname having "
        "madrid_roomname is not null and madrid_roomname <> ''",
        "select madrid_handle,max(date) as last_date from message group by madrid_handle having "
        "madrid_handle is not null and madrid_handle <> ''",
    };
    for (const char* sql : lastDates) {
        QHash<_MsgChat*, qint32> newest;
        Sqlite3Cursor rows = queryThrow(sql);
        while (rows.moveNext()) {
            const QString name = rows.getText(0);
            _MsgChat* chat = byIdentifier.value(name);
            if (!chat)
                chat = byIdentifier.value(countryInfo.formatNumber(name));
            if (!chat)
                continue;
            const qint32 date = rows.getInt(QStringLiteral("last_date"));
            auto it = newest.find(chat);
            if (it == newest.end())
                newest.insert(chat, date);
            else if (date > it.value())
                it.value() = date;
        }
        for (auto it = newest.cbegin(); it != newest.cend(); ++it)
            it.key()->_last = it.value();
    }
}

void IOS5MessageDb::fillContact(_MsgHandle* handle)
{
    if (!contactsDb.isOpen())
        return;
    try {
        const _IOSContactPhoneInfo info = contactsDb.contactInfoByNumber(handle->id);
        handle->_ct_name = info.displayName();
        handle->_photo = info.photo;
    } catch (const std::exception& e) {
        qWarning("%s", qUtf8Printable(
                           QStringLiteral("IOS5MessageDb::chats, IOSContactsMemDb error. %1").arg(QString::fromUtf8(e.what()))));
    }
}

QString IOS5MessageDb::formatForCountry(const QString& address, const QString& country,
                                        QHash<QString, _CountryInfo>& cache)
{
    auto it = cache.constFind(country);
    if (it == cache.constEnd())
        it = cache.insert(country, countryLib.infoByCode(country, nullptr));
    return it->formatNumber(address);
}
