#pragma once

#include "platform/sqlite/Sqlite3DB.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

// Builds message databases in the iOS 6 and later layout for tests: the sms.db of an
// iPhone of a chosen generation, an older local database, or a new local database from
// the program's own schema script. Rows are added with a few calls; every column that a
// call does not name takes the table's default.
namespace testfixture {

// Which columns, tables and triggers a new file gets.
struct SmsDbLayout {
    // chat.group_id, message.is_audio_message .. message_action_type and
    // attachment.user_info, transfer_name, total_bytes (later device generations).
    bool newerColumns = true;
    // The CloudKit generation: message.ck_record_id (message dates in nanoseconds),
    // chat_message_join.message_date, chat.original_group_id, is_filtered,
    // successful_query, attachment.original_guid and a few more columns no reader uses.
    bool cloudKit = true;
    // With cloudKit: the message table of a later device generation instead, whose
    // columns after message_action_type run from message_source to
    // thread_originator_part in the device's order (74 columns in all).
    bool laterMessageColumns = false;
    // sync_deleted_messages, sync_deleted_chats, sync_deleted_attachments and
    // deleted_messages, filled by delete triggers as a device fills them.
    bool syncTables = true;
    // Delete triggers that call delete_attachment_path, before_delete_attachment_path and
    // after_delete_message_plugin, functions that only the device itself defines.
    bool functionTriggers = true;
    // The columns of local databases: chat._last, handle._ct_name and _photo, and, with
    // newerColumns, message.logic_hash. Such a file gets the local triggers too, in the
    // form older local databases have (the orphaned-message trigger sweeps the table).
    bool ownColumns = false;
    // The program's own schema script, nothing else (all flags above are ignored).
    bool localScript = false;

    static SmsDbLayout device();              // a current iPhone
    static SmsDbLayout deviceIOS6();
    static SmsDbLayout deviceLater();         // a device of the 74-column message table          // the first generation of the layout
    static SmsDbLayout localBeforeUpgrade();  // a local database older than the newer columns
    static SmsDbLayout local();               // a new local database
};

class SmsDbFixture {
public:
    // Creates a new file at `path` (with its folder) in `layout`.
    SmsDbFixture(const QString& path, const SmsDbLayout& layout);
    // Opens an existing file (for example one that a store created) to add rows.
    explicit SmsDbFixture(const QString& path);

    // "file-relay/var/mobile/Library/SMS/sms.db" under a database folder.
    static QString smsDbPath(const QDir& folder);
    // The text of the program's schema script.
    static QString localScript();
    // A digest of the file's bytes (empty when it cannot be read): equal digests before
    // and after an operation show that it did not write the file.
    static QByteArray fileHash(const QString& path);
    // Runs `script` on the database at `path`, made with its folder when missing.
    static void runScript(const QString& path, const QString& script);

    Sqlite3DB& db() { return m_db; }
    const QString& path() const { return m_path; }
    // Closes the connection; an add after it opens the file again.
    void close();

    // Whether the file keeps message dates in nanoseconds (its message table has
    // ck_record_id), as the add calls store them.
    bool nanosecondDates();
    bool hasColumn(const QString& table, const QString& column);

    // Each add returns the new rowid. `more` sets further columns, or overrides the
    // defaults, with values stored exactly as given (dates there are not scaled).
    long long addHandle(const QString& id, const QString& service = QStringLiteral("SMS"),
                        const QVariantMap& more = {});
    // A chat joined to `handles`; its guid is made from the identifier unless `more` sets one.
    long long addChat(const QString& chatIdentifier, const QList<long long>& handles = {},
                      const QVariantMap& more = {});
    // A message of `handle` (0 for none) in `chat` (0 leaves it without a conversation),
    // dated `date` seconds since 2001 and stored in the file's unit.
    long long addMessage(long long chat, long long handle, const QString& text, long long date,
                         const QVariantMap& more = {});
    // An attachment row linked to `message` (0 for none).
    long long addAttachment(long long message, const QString& filename, const QVariantMap& more = {});

    void joinChatHandle(long long chat, long long handle);
    // With message_date (the message's stored date) where the table has that column.
    void joinChatMessage(long long chat, long long message);
    void joinMessageAttachment(long long message, long long attachment);

    // The first column of the first row of `sql` as an integer (0 without a row).
    long long scalar(const QString& sql);
    void exec(const QString& sql);

private:
    void openIfClosed();
    long long insert(const QString& table, const QVariantMap& defaults, const QVariantMap& more);
    QString uniqueGuid(const QString& base);

    QString m_path;
    Sqlite3DB m_db;
    QHash<QString, QSet<QString>> m_columns;
    QSet<QString> m_guids;
    int m_counter = 0;
};

}  // namespace testfixture
