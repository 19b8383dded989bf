#pragma once

#include "platform/sqlite/Sqlite3DB.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Builds an sms.db in the layout of iOS 5 for tests: SMS conversations in msg_group with
// their addresses in group_member, messages in message (SMS, MMS and iMessage rows), MMS
// parts in msg_pieces, iMessage conversations in madrid_chat and iMessage attachments in
// madrid_attachment. Every column that a call does not name takes the table's default.
namespace testfixture {

class Ios5SmsDbFixture {
public:
    // Creates a new file at `path` (with its folder).
    explicit Ios5SmsDbFixture(const QString& path);

    // "file-relay/var/mobile/Library/SMS/sms.db" under a database folder.
    static QString smsDbPath(const QDir& folder);

    // A participants value as the device keeps it: an XML property list holding an array
    // of the addresses.
    static QByteArray participantsXml(const QStringList& addresses);

    Sqlite3DB& db() { return m_db; }
    const QString& path() const { return m_path; }
    // Closes the connection; an add after it opens the file again.
    void close();

    // Each add returns the new rowid; `more` sets further columns or overrides defaults.

    // A msg_group row. Its newest_message follows the SMS rows added to it.
    long long addGroup(long long hash, const QVariantMap& more = {});
    long long addMember(long long group, const QString& address, const QString& country,
                        const QVariantMap& more = {});
    // An SMS row of `group` (0 for none) dated `unixDate` (Unix time, as the layout keeps
    // SMS dates); flags 3 is a sent message, 2 a received one. Makes it the group's
    // newest message when it is the newest so far.
    long long addSms(long long group, const QString& address, const QString& text, long long unixDate, int flags,
                     const QVariantMap& more = {});
    // An MMS part of `message`.
    long long addPiece(long long message, int partId, const QString& contentType, const QString& contentLoc,
                       const QByteArray& data, const QVariantMap& more = {});
    long long addMadridChat(const QString& chatIdentifier, const QByteArray& participants, const QVariantMap& more = {});
    // An iMessage row dated `date` (seconds since 2001, as the layout keeps them). `room`
    // names a group conversation, `handle` the other party.
    long long addIMessage(const QString& handle, const QString& room, const QString& text, long long date,
                          const QVariantMap& more = {});
    long long addMadridAttachment(const QString& guid, const QString& filename, const QVariantMap& more = {});

    // Any row of any table; the new rowid.
    long long insert(const QString& table, const QVariantMap& values);
    // The first column of the first row of `sql` as an integer (0 without a row).
    long long scalar(const QString& sql);
    void exec(const QString& sql);

private:
    void openIfClosed();

    QString m_path;
    Sqlite3DB m_db;
};

}  // namespace testfixture
