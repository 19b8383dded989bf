#pragma once

#include "platform/sqlite/Sqlite3Cursor.h"

#include <QHash>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class Sqlite3DB;
struct _MsgAttachment;
struct _MsgChat;
struct _MsgHandle;
struct _MsgMessage;
struct __MsgData;

// The rows of the tables that the sms.db of iOS 6 and later and the Mac's chat.db share
// (chat, handle, message, attachment), copied onto the records column by column by name.
// A column that the row lacks, or NULL, gives 0 or an empty value.
namespace chatdbrows {

// The 50 message columns that a message record carries, in the order of its fields, by
// position in kMessageColumnNames.
namespace messagecolumn {
enum Column {
    rowid, guid, text, replace, service_center, handle_id, subject, country, attributedBody, version, type, service,
    account, account_guid, error, date, date_read, date_delivered, is_delivered, is_finished, is_emote, is_from_me,
    is_empty, is_delayed, is_auto_reply, is_prepared, is_read, is_system_message, is_sent, has_dd_results,
    is_service_message, is_forward, was_downgraded, is_archive, cache_has_attachments, cache_roomnames,
    was_data_detected, was_deduplicated, is_audio_message, is_played, date_played, item_type, other_handle,
    group_title, group_action_type, share_status, share_direction, is_expirable, expire_state, message_action_type,
    columnCount
};
}  // namespace messagecolumn
extern const char* const kMessageColumnNames[messagecolumn::columnCount];

// The tables that reading the conversations with their handles needs, and those that
// reading the messages with their attachments needs besides.
QStringList chatTables();
QStringList messageTables();

// Every chat of the file that the store does not hold yet, each column copied, `_last`
// included (a file without that column gives 0).
void readChats(Sqlite3DB& db, __MsgData* store);
// Every handle joined to a chat. A handle the store does not hold yet is filled from its
// row (id, country, service, uncanonicalized_id and the stored contact name and photo),
// passed to `complete` and only then entered in the store, so that a failure there
// leaves no half-made handle behind. Each row then enters the handle in its chat's
// handle hash under its rowid in decimal, when the store holds that chat.
void readHandles(Sqlite3DB& db, __MsgData* store, const std::function<void(_MsgHandle& fresh)>& complete);
// Every attachment column as stored.
void readAttachment(const Sqlite3Cursor& row, _MsgAttachment& atta);

// The 50 message columns, resolved to their positions in one query's result once.
class MessageColumns {
public:
    explicit MessageColumns(const Sqlite3Cursor& query);
    int rowidColumn() const;
    int itemTypeColumn() const;
    int dateColumn() const;

    // Copies the current row onto `msg`. date, date_read and date_delivered pass through
    // `date` (the stored 64-bit value to seconds since 2001); date_played is taken as
    // stored. A message whose text is NULL or empty takes it from its attributedBody
    // archive, as current iPhones and Macs store it; an archive that gives none leaves it
    // empty, one cut short gives the part that is there (each logged for the first such
    // message of the read). sortRowId, the links and the
    // attachments are left alone.
    void fill(const Sqlite3Cursor& row, _MsgMessage& msg, qint32 (*date)(qint64 stored)) const;

private:
    QString bodyText(const _MsgMessage& msg) const;

    mutable bool bodyFaultLogged = false;
    int at[50];
    // The texts that repeat from message to message (service, account, country ...),
    // shared between the records instead of allocated for each.
    mutable Sqlite3Cursor::TextRepeat repeats[8];
};

// Links a message to what the store holds: its handle (whose country it takes when it
// has none), its other handle (when other_handle is above 0) and the chat `chatId`, in
// whose message hash it is entered. What the store lacks stays unlinked.
void linkMessage(__MsgData* store, _MsgMessage* msg, qint64 chatId);

// The messages joined to chat `chatRowId` (every chat when it is 0 or below), skipping
// every row whose item_type is not 0 (`itemTypeColumn`: the message table has that
// column, and rows of type 4 are left out by the query). A message already in the store
// is not filled again; every row links its message again. `date` is the date rule.
// `newest`, when given, gets the greatest stored date of each chat's rows (skipped rows,
// location-sharing items among them, included).
void readMessages(Sqlite3DB& db, __MsgData* store, qint64 chatRowId, bool itemTypeColumn, qint32 (*date)(qint64),
                  QHash<qint64, qint64>* newest = nullptr);

// The attachments of the messages of chat `chatRowId` (every chat when it is 0 or
// below). A new record is filled from its row and entered in the store; then `place`
// runs for the record (`created` true for a new one), and it is entered in its message's
// attachment hash when the store holds that message.
void readAttachments(Sqlite3DB& db, __MsgData* store, qint64 chatRowId,
                     const std::function<void(_MsgAttachment& atta, bool created)>& place);

}  // namespace chatdbrows
