// Recovery of deleted message rows of an iOS 5 sms.db, and their merge into a listing.
#include "stores/IOS5MessageDb.h"

#include "core/records/MsgData.h"
#include "core/records/MsgIdentity.h"
#include "recovery/RecoveryRun.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace {

// Table message of iOS 5 as the decoding reads it, by name: the positions of the values
// that recoverFetchMessage and checkMessageRow take. It is also the layout carved with
// when the file's own schema cannot be read: the full row (33 columns), the same less its
// last column (32) and the SMS part (17). Every column but ROWID accepts NULL. Real files
// keep madrid_account_guid after madrid_account; their own layout is carved with and its
// rows are read by name (CarveLayout), so this order only decides the positions below.
const char* const kColumns[][2] = {
    {"ROWID", "INTEGER"}, {"address", "TEXT"}, {"date", "INTEGER"}, {"text", "TEXT"}, {"flags", "INTEGER"},
    {"replace", "INTEGER"}, {"svc_center", "TEXT"}, {"group_id", "INTEGER"}, {"association_id", "INTEGER"},
    {"height", "INTEGER"}, {"UIFlags", "INTEGER"}, {"version", "INTEGER"}, {"subject", "TEXT"},
    {"country", "TEXT"}, {"headers", "BLOB"}, {"recipients", "BLOB"}, {"read", "INTEGER"},
    {"madrid_attributedBody", "BLOB"}, {"madrid_handle", "TEXT"}, {"madrid_version", "INTEGER"},
    {"madrid_guid", "TEXT"}, {"madrid_type", "INTEGER"}, {"madrid_roomname", "TEXT"}, {"madrid_service", "TEXT"},
    {"madrid_account", "TEXT"}, {"madrid_flags", "INTEGER"}, {"madrid_attachmentInfo", "BLOB"},
    {"madrid_url", "TEXT"}, {"madrid_error", "INTEGER"}, {"is_madrid", "INTEGER"}, {"madrid_date_read", "INTEGER"},
    {"madrid_date_delivered", "INTEGER"}, {"madrid_account_guid", "TEXT"}};
const int kFullCount = 33;

// The full layout: the message table as the file stores it, its columns named as above;
// the fixed layout when the schema cannot be read or has no rowid alias first.
CarveLayout fullLayout(Sqlite3DB& live)
{
    QStringList names;
    QList<_SqliteCol> fixed;
    for (int i = 0; i < kFullCount; ++i) {
        names << QLatin1String(kColumns[i][0]);
        fixed.append(_SqliteCol(names.last(), QLatin1String(kColumns[i][1]), false, false, i == 0));
    }
    const QList<_SqliteCol> stored = storedColumns(live, QStringLiteral("message"));
    return CarveLayout(stored.size() >= 2 && stored.first().primaryKey ? stored : fixed, names);
}

// Full, trimmed (less the last column) and short (up to read) forms of the full layout.
QList<CarveLayout> candidateLayouts(const CarveLayout& full)
{
    QList<CarveLayout> layouts{full, full.prefix(full.size() - 1)};
    const int shortCount = full.indexOf(QStringLiteral("read")) + 1;
    if (shortCount >= 2 && shortCount < full.size() - 1)
        layouts.append(full.prefix(shortCount));
    return layouts;
}

bool isZeroInteger(const QVariant& value)
{
    return (value.type() == QVariant::Int || value.type() == QVariant::LongLong) && value.toLongLong() == 0;
}

bool isOneOf(const QVariant& value, std::initializer_list<int> allowed)
{
    const int v = value.toInt();
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// Every column accepts NULL, so a candidate must also carry what every message has: an
// address (or an iMessage handle) and a date.
bool checkMessageRow(const _SqliteFileRowData& row)
{
    const QList<QVariant>& v = row.values;
    if (v.size() < 17 || !isOneOf(v[16], {0, 1}) || !isOneOf(v[10], {0, 4, 5, 6}))
        return false;
    if (v.size() >= kFullCount && !isOneOf(v[29], {0, 1}))
        return false;
    const bool hasAddress = !v[1].toString().isEmpty() || (v.size() > 18 && !v[18].toString().isEmpty());
    return hasAddress && v[2].toLongLong() > 0;
}

}  // namespace

bool IOS5MessageDb::recoverFetchMessage(const _SqliteFileRowData& row, RecycleMsg& item)
{
    const QList<QVariant>& v = row.values;
    const int n = v.size();
    if (n < 17)
        return false;
    item.rowid = row.rowid;
    item.replace = v[5].toInt();
    if (!isOneOf(v[16], {0, 1}) || !isOneOf(v[10], {0, 4, 5, 6}))
        return false;
    item.text = v[3].toString();
    item.service_center = v[6].toString();
    item.subject = v[12].toString();
    item.country = v[13].toString();
    bool found = false;
    const _CountryInfo rowCountry = countryLib.infoByCode(item.country, &found);
    if (!item.country.isEmpty() && !found)
        return false;
    item.version = v[11].toInt();
    item.type = 0;
    item.handle_id = 0;
    item.is_delivered = item.is_emote = item.is_empty = item.is_delayed = item.is_auto_reply = 0;
    item.is_system_message = item.has_dd_results = item.is_service_message = item.is_forward = 0;
    item.was_downgraded = item.is_archive = item.cache_has_attachments = item.was_deduplicated = 0;
    item.is_finished = item.is_prepared = item.is_read = item.is_sent = item.was_data_detected = 1;

    const bool madrid = n >= kFullCount && v[29].toInt() == 1;
    if (n >= kFullCount && !isOneOf(v[29], {0, 1}))
        return false;
    if (madrid) {
        if (v[23].toString() != QLatin1String("Madrid"))
            return false;
        item.guid = v[20].toString();
        item.service = QStringLiteral("iMessage");
        item.account = v[24].toString();
        item.account_guid = v[32].toString();
        item.error = v[28].toInt();
        item.date = v[2].toInt();
        item.date_read = v[30].toInt();
        item.date_delivered = v[31].toInt();
        item.is_from_me = item.date_delivered > 0 ? 1 : 0;
        item.handleText = countryInfo.formatNumber(v[18].toString());
        const QString room = v[22].toString();
        item.chatIdentifier = room.isEmpty() ? item.handleText : room;
    } else {
        // The madrid columns of an SMS row are NULL, or 0 in the integer ones (as real
        // files keep them).
        if (n >= kFullCount)
            for (int i : {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31})
                if (!v[i].isNull() && !(qstrcmp(kColumns[i][1], "INTEGER") == 0 && isZeroInteger(v[i])))
                    return false;
        item.guid = genUUID();
        item.service = QStringLiteral("SMS");
        item.account = QStringLiteral("e:");
        item.error = 0;
        item.date = item.date_read = item.date_delivered = qint32(quint32(v[2].toInt()) - quint32(kDate21UnixOffset));
        item.is_from_me = v[4].toInt() == 3 ? 1 : 0;
        const QString address = v[1].toString();
        if (address.isEmpty())
            return false;
        item.chatIdentifier = rowCountry.formatNumber(address);
        item.handleText = item.chatIdentifier;
    }
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch() - kDate21UnixOffset);
    return item.date >= 1 && quint32(item.date) <= now;
}

void IOS5MessageDb::recycleDeletedMessages(QObject* progress)
{
    RecoveryRun run(iosDbPath, progress, msgRecycleDb);
    RecoveryProgress& reporter = run.progress();

    auto store = [this](const RecycleMsg& item, long long srcRowId) {
        if (!msgRecycleDb.findMessage(&item))
            msgRecycleDb.insertMessage(&item, item.chatIdentifier, item.handleText, srcRowId);
    };
    const CarveLayout full = fullLayout(run.live());
    RecoveryPass pass(run.file(), reporter);
    pass.freeListPhase([&](const _SqliteFileRowData& row) {
        RecycleMsg item;
        if (recoverFetchMessage(full.named(row), item))
            store(item, row.rowid);
    });
    Sqlite3Cursor root = run.live().queryThrow(Sqlite3Sql("select rootpage from sqlite_master where type='table' and name='message'"));
    if (root.moveNext()) {
        pass.addTableLeaves(root.getInt(QStringLiteral("rootpage")));
        // Per page the layouts in order, until one whose rows are all accepted.
        pass.freeSpacePhase(candidateLayouts(full), checkMessageRow, [&](int, const QList<_SqliteFileRowData>& rows) {
            int accepted = 0;
            for (const _SqliteFileRowData& row : rows) {
                RecycleMsg item;
                if (recoverFetchMessage(row, item)) {
                    ++accepted;
                    if (!reporter.cancelled())
                        store(item, item.rowid);
                }
            }
            return !rows.isEmpty() && accepted == rows.size();
        });
    }
    run.commit();
}

void IOS5MessageDb::deletedMessages(MsgData& data)
{
    openCheck();
    // A stale copy of a live row is not listed again: an iMessage by its guid, an SMS by
    // its date, address, text and direction.
    QSet<QString> liveGuids, liveSms;
    requireStoredTablesThrow({QStringLiteral("message")});
    Sqlite3Cursor c = queryThrow(Sqlite3Sql("select address, date, text, flags, country, madrid_guid, is_madrid from message"));
    while (c.moveNext()) {
        if (c.getInt(QStringLiteral("is_madrid")) == 1) {
            liveGuids.insert(c.getText(QStringLiteral("madrid_guid")));
            continue;
        }
        bool found = false;
        const _CountryInfo country = countryLib.infoByCode(c.getText(QStringLiteral("country")), &found);
        liveSms.insert(QStringLiteral("%1|%2|%3|%4")
                           .arg(qint32(quint32(c.getInt(QStringLiteral("date"))) - quint32(kDate21UnixOffset)))
                           .arg(country.formatNumber(c.getText(QStringLiteral("address"))))
                           .arg(c.getInt(QStringLiteral("flags")) == 3 ? 1 : 0)
                           .arg(c.getText(QStringLiteral("text"))));
    }
    QList<RecycleMsg> list = msgRecycleDb.messages();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const RecycleMsg& m) {
                                  return m.service == QLatin1String("iMessage")
                                             ? liveGuids.contains(m.guid)
                                             : liveSms.contains(QStringLiteral("%1|%2|%3|%4")
                                                                    .arg(m.date)
                                                                    .arg(m.handleText)
                                                                    .arg(m.is_from_me)
                                                                    .arg(QString(m.text)));
                              }),
               list.end());
    MessageRecycleDb::mergeMessages(data, list);
}
