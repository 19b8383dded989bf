// Writing 100,000 messages with their chats, handles and attachments into a new local
// message database through IOS6MessageDb::writeMessages (every record looked up before
// it is inserted, as a backup does), against inserting the same rows with plain sqlite3
// prepared statements, reused, in one transaction.
#include "core/country/CountryLibDb.h"
#include "bench/BenchClock.h"
#include "bench/BenchRecords.h"
#include "stores/IOS6MessageDb.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace benchrecords;
using benchclock::millis;

const int kRuns = 3;

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct Statement {
    Statement(sqlite3* db, const char* sql) : db(db) { check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql); }
    ~Statement() { sqlite3_finalize(stmt); }
    int i = 0;
    Statement& text(const QString& s)
    {
        const QByteArray b = s.toUtf8();
        sqlite3_bind_text(stmt, ++i, b.constData(), b.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(long long v)
    {
        sqlite3_bind_int64(stmt, ++i, v);
        return *this;
    }
    Statement& blob(const QByteArray& b)
    {
        sqlite3_bind_blob(stmt, ++i, b.constData(), b.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& null()
    {
        sqlite3_bind_null(stmt, ++i);
        return *this;
    }
    void run()
    {
        check(sqlite3_step(stmt), db, "step");
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        i = 0;
    }
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
};

// The same rows as the writer makes, inserted in rowid order by reused statements.
void writePlain(const QString& path, const MsgData& data)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    {
        Statement handle(db, "insert into handle (id, country, service, uncanonicalized_id, _ct_name, _photo) "
                             "values (?, ?, ?, ?, ?, ?)");
        Statement chat(db, "insert into chat (guid, style, state, chat_identifier, service_name, account_login, "
                           "is_archived, display_name, group_id, last_addressed_handle) values (?,?,?,?,?,?,?,?,?,?)");
        Statement chatHandle(db, "insert into chat_handle_join (chat_id, handle_id) values (?, ?)");
        Statement message(db,
                          "insert into message (guid, text, replace, handle_id, attributedBody, version, type, service, "
                          "account, account_guid, error, date, date_read, date_delivered, is_delivered, is_finished, "
                          "is_emote, is_from_me, is_empty, is_delayed, is_auto_reply, is_prepared, is_read, "
                          "is_system_message, is_sent, has_dd_results, is_service_message, is_forward, was_downgraded, "
                          "is_archive, cache_has_attachments, cache_roomnames, was_data_detected, was_deduplicated, "
                          "is_audio_message, is_played, date_played, item_type, group_action_type, share_status, "
                          "share_direction, is_expirable, expire_state, message_action_type, logic_hash) values "
                          "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        Statement chatMessage(db, "insert into chat_message_join (chat_id, message_id) values (?, ?)");
        Statement last(db, "update chat set _last=? where rowid=? and _last < ?");
        Statement attachment(db, "insert into attachment (guid, created_date, start_date, filename, uti, mime_type, "
                                 "transfer_state, is_outgoing, transfer_name, total_bytes) values (?,?,?,?,?,?,?,?,?,?)");
        Statement messageAttachment(db, "insert into message_attachment_join (message_id, attachment_id) values (?, ?)");
        for (const _MsgHandle* h : data.p()->handles)
            handle.text(h->id).text(h->country).text(h->service).text(h->uncanonicalized_id).text(h->_ct_name)
                .blob(h->_photo).run();
        for (const _MsgChat* c : data.chats()) {
            chat.text(c->guid).integer(c->style).integer(c->state).text(c->chat_identifier).text(c->service_name)
                .text(c->account_login).integer(c->is_archived).text(c->display_name)
                .text(c->group_id.isEmpty() ? hashUUID(c->guid.toUtf8()) : c->group_id);
            if (c->group_id.isEmpty())
                chat.text(c->chat_identifier);
            else
                chat.null();
            chat.run();
            for (const _MsgHandle* h : c->handles)
                chatHandle.integer(c->rowid).integer(h->rowid).run();
        }
        long long attachments = 0;
        for (const _MsgMessage* m : data.messages()) {
            message.text(m->guid).text(m->text).integer(m->replace).integer(m->handle ? m->handle->rowid : 0);
            if (m->attas.isEmpty())
                message.null();
            else
                message.blob(m->attributedBody);
            message.integer(m->version).integer(m->type).text(m->service).text(m->account).text(m->account_guid)
                .integer(m->error).integer(m->date).integer(m->date_read).integer(m->date_delivered)
                .integer(m->is_delivered).integer(m->is_finished).integer(m->is_emote).integer(m->is_from_me)
                .integer(m->is_empty).integer(m->is_delayed).integer(m->is_auto_reply).integer(m->is_prepared)
                .integer(m->is_read).integer(m->is_system_message).integer(m->is_sent).integer(m->has_dd_results)
                .integer(m->is_service_message).integer(m->is_forward).integer(m->was_downgraded)
                .integer(m->is_archive).integer(m->cache_has_attachments).text(m->cache_roomnames)
                .integer(m->was_data_detected).integer(m->was_deduplicated).integer(m->is_audio_message)
                .integer(m->is_played).integer(m->date_played).integer(m->item_type).integer(m->group_action_type)
                .integer(m->share_status).integer(m->share_direction).integer(m->is_expirable)
                .integer(m->expire_state).integer(m->message_action_type).text(m->logicalHash()).run();
            const long long rowid = sqlite3_last_insert_rowid(db);
            chatMessage.integer(m->chat->rowid).integer(rowid).run();
            last.integer(m->date).integer(m->chat->rowid).integer(m->date).run();
            for (const _MsgAttachment* a : m->attachments()) {
                attachment.text(a->guid).integer(a->created_date).integer(a->start_date).text(a->filename).text(a->uti)
                    .text(a->mime_type).integer(a->transfer_state).integer(a->is_outgoing)
                    .text(a->localPath.mid(a->localPath.lastIndexOf('/') + 1)).integer(a->total_bytes).run();
                messageAttachment.integer(rowid).integer(++attachments).run();
            }
        }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    MsgData data;
    makeRecords(data, [](int n) { return QStringLiteral("/x/IMG_%1.JPG").arg(n * kAttachmentEvery); });
    const QList<_MsgMessage*> messages = data.messages();
    std::printf("writing %d messages in %d chats (every %dth a group, every %dth message with an attachment)\n",
                kMessages, kChats, kGroupEvery, kAttachmentEvery);

    double writer = 1e300, plain = 1e300;
    QTemporaryDir work;
    for (int run = 1; run <= kRuns; ++run) {
        const QDir storeDir(work.filePath(QStringLiteral("store%1").arg(run)));
        const QDir plainDir(work.filePath(QStringLiteral("plain%1").arg(run)));
        for (const QDir& d : {storeDir, plainDir})
            IOS6MessageDb(d, _CountryInfo(), true).openCheck();  // new, empty, from the schema script
        writer = std::min(writer, millis([&] {
            IOS6MessageDb db(storeDir, _CountryInfo(), false);
            if (db.writeMessages(messages, IOS6MessageDb::MessageLookup::HashThenGuid) != kMessages)
                throw std::runtime_error("the writer skipped messages");
        }));
        plain = std::min(plain, millis([&] {
            writePlain(AbsIOSMessageDb::smsDbPathIn(plainDir), data);
        }));
        for (const char* table : {"chat", "handle", "message", "attachment", "chat_handle_join", "chat_message_join",
                                  "message_attachment_join"}) {
            if (rowCount(storeDir, table) != rowCount(plainDir, table))
                throw std::runtime_error(std::string("the two files differ in ") + table);
        }
    }
    std::printf("best of %d runs, ms\n", kRuns);
    std::printf("IOS6MessageDb::writeMessages   %9.1f\n", writer);
    std::printf("plain prepared statements      %9.1f\n", plain);
    std::printf("ratio (goal: at most 2.00)     %9.2f\n", writer / plain);
    return 0;
}
