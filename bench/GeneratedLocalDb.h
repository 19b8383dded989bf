#pragma once

// The generated message databases of the benchmarks that read or export one, and the
// clock that they time with. The files are made empty by IOS6MessageDb (a local
// database) or SmsDbFixture (a device-like file) and filled here with the sqlite3 library.
#include "bench/BenchClock.h"
#include "stores/IOS6MessageDb.h"

#include <sqlite3.h>

#include <QDir>
#include <QString>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace benchdb {

const int kChats = 2000;
const int kAttachmentEvery = 10;

inline void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct Statement {
    Statement(sqlite3* db, const char* sql) : db(db)
    {
        check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    }
    ~Statement() { sqlite3_finalize(stmt); }
    void text(int i, const std::string& s) { sqlite3_bind_text(stmt, i, s.c_str(), int(s.size()), SQLITE_TRANSIENT); }
    void integer(int i, long long v) { sqlite3_bind_int64(stmt, i, v); }
    void blob(int i, const std::string& b) { sqlite3_bind_blob(stmt, i, b.data(), int(b.size()), SQLITE_TRANSIENT); }
    void run()
    {
        check(sqlite3_step(stmt), db, "step");
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
};

inline std::string hex(unsigned long long v, int width)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%0*llX", width, v);
    return buf;
}

inline std::string guid(unsigned long long n)
{
    const std::string h = hex(n * 2654435761ULL, 32);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// Fills the file at `path` with `messages` messages. A device-like file (`device`) has no
// chat._last and no message.logic_hash, and keeps its message dates in nanoseconds.
inline void generate(const QString& path, int messages, bool device)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    {
        Statement handle(db, "insert into handle (id, country, service, uncanonicalized_id) values (?, ?, ?, ?)");
        Statement chat(db, device ? "insert into chat (guid, style, state, chat_identifier, service_name, account_login, "
                                    "display_name, group_id) values (?, ?, 3, ?, ?, 'E:', ?, ?)"
                                  : "insert into chat (guid, style, state, chat_identifier, service_name, account_login, "
                                    "display_name, group_id, _last) values (?, ?, 3, ?, ?, 'E:', ?, ?, ?)");
        Statement chatHandle(db, "insert into chat_handle_join (chat_id, handle_id) values (?, ?)");
        for (int i = 1; i <= kChats; ++i) {
            const bool mail = i % 10 == 0;
            char number[32];
            std::snprintf(number, sizeof number, "(919) 5%02d-%04d", i / 100 % 100, i);
            const std::string id = mail ? "friend" + std::to_string(i) + "@example.com" : std::string(number);
            handle.text(1, id);
            if (i % 3 == 0)
                handle.text(2, "us");
            handle.text(3, mail ? "iMessage" : "SMS");
            handle.text(4, id);
            handle.run();
        }
        for (int i = 1; i <= kChats; ++i) {
            chat.text(1, "SMS;-;" + guid(i));
            chat.integer(2, i % 10 == 5 ? 43 : 45);
            chat.text(3, "chat" + std::to_string(100000000000000000LL + i));
            chat.text(4, i % 10 == 0 ? "iMessage" : "SMS");
            if (i % 10 == 5)
                chat.text(5, "Group " + std::to_string(i));
            chat.text(6, guid(1000000 + i));
            if (!device)
                chat.integer(7, 600000000 + i);
            chat.run();
            chatHandle.integer(1, i);
            chatHandle.integer(2, i);
            chatHandle.run();
            if (i % 10 == 5) {
                chatHandle.integer(1, i);
                chatHandle.integer(2, (i % kChats) + 1);
                chatHandle.run();
            }
        }

        Statement message(db, device ? "insert into message (guid, text, handle_id, service, account, account_guid, "
                                       "attributedBody, date, date_read, date_delivered, is_delivered, is_finished, "
                                       "is_from_me, is_read, is_sent) values (?, ?, ?, 'SMS', 'e:', ?, ?, ?, ?, ?, 1, 1, "
                                       "?, 1, ?)"
                                     : "insert into message (guid, text, handle_id, service, account, account_guid, "
                                       "attributedBody, date, date_read, date_delivered, is_delivered, is_finished, "
                                       "is_from_me, is_read, is_sent, logic_hash) values (?, ?, ?, 'SMS', 'e:', ?, ?, ?, "
                                       "?, ?, 1, 1, ?, 1, ?, ?)");
        const long long unit = device ? 1000000000LL : 1;
        Statement chatMessage(db, "insert into chat_message_join (chat_id, message_id) values (?, ?)");
        Statement attachment(db, device ? "insert into attachment (guid, created_date, filename, uti, mime_type, "
                                          "transfer_state, transfer_name, total_bytes, original_guid) values (?, ?, ?, "
                                          "'public.jpeg', 'image/jpeg', 5, ?, ?, ?1)"
                                        : "insert into attachment (guid, created_date, filename, uti, mime_type, "
                                          "transfer_state, transfer_name, total_bytes) values (?, ?, ?, 'public.jpeg', "
                                          "'image/jpeg', 5, ?, ?)");
        Statement messageAttachment(db, "insert into message_attachment_join (message_id, attachment_id) values (?, ?)");
        const std::string words = "the quick brown fox jumps over the lazy dog and then some more words follow ";
        long long attachments = 0;
        for (int m = 1; m <= messages; ++m) {
            const int chatId = int(static_cast<long long>(m) * 7919 % kChats) + 1;
            const bool fromMe = m % 2 == 0;
            message.text(1, guid(5000000 + m));
            message.text(2, words.substr(0, 20 + m % 57) + std::to_string(m));
            message.integer(3, fromMe ? 0 : chatId);
            message.text(4, guid(9000000 + m % 3));
            message.blob(5, std::string(180 + m % 120, char('a' + m % 26)));
            const long long date = 400000000LL + m * 30LL;
            message.integer(6, date * unit);
            message.integer(7, fromMe ? 0 : (date + 60) * unit);
            message.integer(8, fromMe ? (date + 5) * unit : 0);
            message.integer(9, fromMe ? 1 : 0);
            message.integer(10, fromMe ? 1 : 0);
            if (!device)
                message.text(11, hex(m * 0x9E3779B97F4A7C15ULL, 16) + hex(m, 16));
            message.run();
            chatMessage.integer(1, chatId);
            chatMessage.integer(2, m);
            chatMessage.run();
            if (m % kAttachmentEvery == 0) {
                ++attachments;
                attachment.text(1, guid(20000000 + m));
                attachment.integer(2, 400000000LL + m * 30LL);
                attachment.text(3, "~/Library/SMS/Attachments/" + hex(m % 256, 2) + "/" + hex(m % 16, 2) + "/" +
                                       guid(m) + "/IMG_" + std::to_string(m) + ".JPG");
                attachment.text(4, "IMG_" + std::to_string(m) + ".JPG");
                attachment.integer(5, 100000 + m);
                attachment.run();
                messageAttachment.integer(1, m);
                messageAttachment.integer(2, attachments);
                messageAttachment.run();
            }
        }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// Makes the local database "local" in the folder `work` with the schema script, fills
// it with `messages` messages as above and returns the database's folder.
inline QDir createLocalDb(const QString& work, const _CountryInfo& country, int messages)
{
    const QDir folder(QDir(work).filePath(QStringLiteral("local")));
    {
        IOS6MessageDb create(folder, country, true);
        create.openCheck();
    }
    std::printf("generating a local database of %d messages in %d chats ...\n", messages, kChats);
    generate(AbsIOSMessageDb::smsDbPathIn(folder), messages, false);
    return folder;
}

using benchclock::millis;

}  // namespace benchdb
