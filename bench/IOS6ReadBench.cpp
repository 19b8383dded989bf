// Reading a whole message database with IOS6MessageDb (chats() + messages(data, 0))
// against the same columns read with plain sqlite3 calls into plain structs: a generated
// local database of 100,000 messages in 2,000 chats, and device-like files (the layout of
// a current iPhone, without the conversations' last dates) of 100,000 and 1,000,000.
#include "core/country/CountryLibDb.h"
#include "bench/GeneratedLocalDb.h"
#include "core/records/MsgData.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace benchdb;

// The plain baseline: the same queries and columns into plain structs.
struct PlainChat {
    long long rowid;
    std::string guid, account_id, chat_identifier, service_name, room_name, account_login, last_addressed_handle,
        display_name, group_id;
    int style, state, is_archived, last;
    std::vector<unsigned char> properties;
};
struct PlainHandle {
    long long chat_id, rowid;
    std::string id, country, service, uncanonicalized_id, ct_name;
    std::vector<unsigned char> photo;
};
struct PlainMessage {
    long long chat_id;
    long long int64s[2];  // rowid, handle_id
    std::string texts[10];
    std::vector<unsigned char> attributedBody;
    int ints[37];
};
struct PlainAttachment {
    long long message_id, attachment_id, chat_id, rowid, total_bytes;
    std::string guid, filename, uti, mime_type, transfer_name;
    int created_date, start_date, transfer_state, is_outgoing;
    std::vector<unsigned char> user_info;
};
struct PlainData {
    std::vector<PlainChat> chats;
    std::vector<PlainHandle> handles;
    std::vector<PlainMessage> messages;
    std::vector<PlainAttachment> attachments;
};

std::string text(sqlite3_stmt* s, int i)
{
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

std::vector<unsigned char> blob(sqlite3_stmt* s, int i)
{
    const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
    return b ? std::vector<unsigned char>(b, b + sqlite3_column_bytes(s, i)) : std::vector<unsigned char>();
}

int column(sqlite3_stmt* s, const char* name)
{
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (sqlite3_stricmp(sqlite3_column_name(s, i), name) == 0)
            return i;
    }
    return -1;
}

// Runs `sql`; `row` gets the statement and the indexes of `names`, resolved once.
void query(sqlite3* db, const char* sql, const std::vector<const char*>& names,
           const std::function<void(sqlite3_stmt*, const std::vector<int>&)>& row)
{
    Statement s(db, sql);
    std::vector<int> index;
    for (const char* name : names)
        index.push_back(column(s.stmt, name));
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
        row(s.stmt, index);
    check(rc, db, sql);
}

void readPlain(const QString& path, PlainData& d)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    query(db, "select * from chat",
          {"rowid", "guid", "style", "state", "account_id", "properties", "chat_identifier", "service_name",
           "room_name", "account_login", "is_archived", "last_addressed_handle", "display_name", "_last", "group_id"},
          [&](sqlite3_stmt* s, const std::vector<int>& i) {
              PlainChat c;
              c.rowid = sqlite3_column_int64(s, i[0]);
              c.guid = text(s, i[1]);
              c.style = sqlite3_column_int(s, i[2]);
              c.state = sqlite3_column_int(s, i[3]);
              c.account_id = text(s, i[4]);
              c.properties = blob(s, i[5]);
              c.chat_identifier = text(s, i[6]);
              c.service_name = text(s, i[7]);
              c.room_name = text(s, i[8]);
              c.account_login = text(s, i[9]);
              c.is_archived = sqlite3_column_int(s, i[10]);
              c.last_addressed_handle = text(s, i[11]);
              c.display_name = text(s, i[12]);
              c.last = sqlite3_column_int(s, i[13]);
              c.group_id = text(s, i[14]);
              d.chats.push_back(std::move(c));
          });
    query(db, "select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid",
          {"chat_id", "rowid", "id", "country", "service", "uncanonicalized_id", "_ct_name", "_photo"},
          [&](sqlite3_stmt* s, const std::vector<int>& i) {
              PlainHandle h;
              h.chat_id = sqlite3_column_int64(s, i[0]);
              h.rowid = sqlite3_column_int64(s, i[1]);
              h.id = text(s, i[2]);
              h.country = text(s, i[3]);
              h.service = text(s, i[4]);
              h.uncanonicalized_id = text(s, i[5]);
              h.ct_name = text(s, i[6]);
              h.photo = blob(s, i[7]);
              d.handles.push_back(std::move(h));
          });
    // The 50 message columns: 2 wide integers, 10 texts, 1 blob, 37 integers.
    const std::vector<const char*> names = {
        "chat_id", "rowid", "handle_id", "attributedBody",
        "guid", "text", "service_center", "subject", "country", "service", "account", "account_guid",
        "cache_roomnames", "group_title",
        "replace", "version", "type", "error", "date", "date_read", "date_delivered", "is_delivered", "is_finished",
        "is_emote", "is_from_me", "is_empty", "is_delayed", "is_auto_reply", "is_prepared", "is_read",
        "is_system_message", "is_sent", "has_dd_results", "is_service_message", "is_forward", "was_downgraded",
        "is_archive", "cache_has_attachments", "was_data_detected", "was_deduplicated", "is_audio_message",
        "is_played", "date_played", "item_type", "other_handle", "group_action_type", "share_status",
        "share_direction", "is_expirable", "expire_state", "message_action_type"};
    query(db, "select j.chat_id, m.* from chat_message_join as j inner join message as m on j.message_id = m.rowid "
              "and m.item_type <> 4",
          names, [&](sqlite3_stmt* s, const std::vector<int>& i) {
              PlainMessage m;
              m.chat_id = sqlite3_column_int64(s, i[0]);
              m.int64s[0] = sqlite3_column_int64(s, i[1]);
              m.int64s[1] = sqlite3_column_int64(s, i[2]);
              m.attributedBody = blob(s, i[3]);
              for (int t = 0; t < 10; ++t)
                  m.texts[t] = text(s, i[4 + t]);
              for (int n = 0; n < 37; ++n)
                  m.ints[n] = sqlite3_column_int(s, i[14 + n]);
              d.messages.push_back(std::move(m));
          });
    query(db, "select ma.message_id, ma.attachment_id, cm.chat_id, a.* from message_attachment_join as ma inner join "
              "attachment as a on ma.attachment_id=a.rowid inner join chat_message_join as cm on "
              "ma.message_id=cm.message_id",
          {"message_id", "attachment_id", "chat_id", "rowid", "guid", "created_date", "start_date", "filename", "uti",
           "mime_type", "transfer_state", "is_outgoing", "user_info", "transfer_name", "total_bytes"},
          [&](sqlite3_stmt* s, const std::vector<int>& i) {
              PlainAttachment a;
              a.message_id = sqlite3_column_int64(s, i[0]);
              a.attachment_id = sqlite3_column_int64(s, i[1]);
              a.chat_id = sqlite3_column_int64(s, i[2]);
              a.rowid = sqlite3_column_int64(s, i[3]);
              a.guid = text(s, i[4]);
              a.created_date = sqlite3_column_int(s, i[5]);
              a.start_date = sqlite3_column_int(s, i[6]);
              a.filename = text(s, i[7]);
              a.uti = text(s, i[8]);
              a.mime_type = text(s, i[9]);
              a.transfer_state = sqlite3_column_int(s, i[10]);
              a.is_outgoing = sqlite3_column_int(s, i[11]);
              a.user_info = blob(s, i[12]);
              a.transfer_name = text(s, i[13]);
              a.total_bytes = sqlite3_column_int64(s, i[14]);
              d.attachments.push_back(std::move(a));
          });
    sqlite3_close(db);
}

// Bytes held by the heap now (glibc): in the heap's own pages, and besides them in
// blocks that the allocator mapped on their own (large arrays: the plain structs'
// vectors, the hashes' bucket tables).
size_t heapBytes()
{
    return mallinfo2().uordblks;
}
size_t mappedBytes()
{
    return mallinfo2().hblkhd;
}

// Reads the file of `folder` `runs` times (after one run that warms the file cache) with
// the store and with plain sqlite3, and prints the best figures of each.
void measure(const char* name, const QDir& folder, const _CountryInfo& country, int runs)
{
    const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
    double storeRead = 1e300, storeFree = 1e300, plainRead = 1e300, plainFree = 1e300;
    size_t counts[4] = {0, 0, 0, 0};
    double storeBytes = 0, plainBytes = 0, storeMapped = 0, plainMapped = 0;
    for (int run = 0; run <= runs; ++run) {
        const size_t heap0 = heapBytes(), mapped0 = mappedBytes();
        auto* data = new MsgData;
        const double sr = millis([&] {
            IOS6MessageDb db(folder, country, false);
            db.chats(*data);
            db.messages(*data, 0);
        });
        counts[0] = size_t(data->p()->chats.size());
        counts[1] = size_t(data->p()->handles.size());
        counts[2] = size_t(data->p()->messages.size());
        counts[3] = size_t(data->p()->attachments.size());
        storeBytes = double(heapBytes() - heap0) / double(counts[2]);
        storeMapped = double(mappedBytes() - mapped0) / double(counts[2]);
        const double sf = millis([&] { delete data; });

        const size_t heap1 = heapBytes(), mapped1 = mappedBytes();
        auto* plainData = new PlainData;
        const double pr = millis([&] { readPlain(path, *plainData); });
        plainBytes = double(heapBytes() - heap1) / double(plainData->messages.size());
        plainMapped = double(mappedBytes() - mapped1) / double(plainData->messages.size());
        const double pf = millis([&] { delete plainData; });
        if (run > 0) {
            storeRead = std::min(storeRead, sr);
            storeFree = std::min(storeFree, sf);
            plainRead = std::min(plainRead, pr);
            plainFree = std::min(plainFree, pf);
        }
    }
    std::printf("\n%s: %zu chats, %zu handles, %zu messages, %zu attachments; best of %d runs\n", name, counts[0],
                counts[1], counts[2], counts[3], runs);
    std::printf("ms                                          read     free    total  bytes/message  +mapped\n");
    std::printf("IOS6MessageDb chats() + messages(data, 0) %8.1f %8.1f %8.1f %8.0f %8.0f\n", storeRead, storeFree,
                storeRead + storeFree, storeBytes, storeBytes + storeMapped);
    std::printf("plain sqlite3 into structs                %8.1f %8.1f %8.1f %8.0f %8.0f\n", plainRead, plainFree,
                plainRead + plainFree, plainBytes, plainBytes + plainMapped);
    std::printf("ratio                                     %8.2f %8.2f %8.2f %8.2f %8.2f\n", storeRead / plainRead,
                storeFree / plainFree, (storeRead + storeFree) / (plainRead + plainFree), storeBytes / plainBytes,
                (storeBytes + storeMapped) / (plainBytes + plainMapped));
}

// An attributed string archived as Messages stores a plain text: the text as UTF-8 after
// its length (one byte, or 81 and two bytes low first), then one attribute run.
std::string textArchive(const std::string& text)
{
    std::string length(1, char(text.size()));
    if (text.size() >= 0x80)
        length = std::string("\x81") + char(text.size() & 0xFF) + char(text.size() >> 8);
    const QByteArray head = QByteArray::fromHex(
        "040B73747265616D747970656481E803840140848484194E534D757461626C6541747472696275746564537472696E670084841"
        "24E5341747472696275746564537472696E67008484084E534F626A656374008592848484" "0F4E534D757461626C6553747269"
        "6E67018484084E53537472696E67019584012B");
    const QByteArray tail = QByteArray::fromHex(
        "86840269490101928484840C4E5344696374696F6E61727900958401690192849898" "1D5F5F6B494D4D6573736167655061727441"
        "74747269627574654E616D658692848484084E534E756D626572008484074E5356616C7565009584012A849B9B00868686");
    return head.toStdString() + length + text + tail.toStdString();
}

// Moves the text of every `every`-th message into an archive in attributedBody, leaving
// text NULL, as current iPhones and Macs store many messages.
void moveTextsIntoArchives(const QString& path, int every)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    {
        Statement update(db, "update message set text=NULL, attributedBody=? where rowid=?");
        query(db, ("select rowid, text from message where rowid % " + std::to_string(every) + " = 0").c_str(),
              {"rowid", "text"}, [&](sqlite3_stmt* s, const std::vector<int>& i) {
                  update.blob(1, textArchive(text(s, i[1])));
                  update.integer(2, sqlite3_column_int64(s, i[0]));
                  update.run();
              });
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    // The country table is copied into the data folder under HOME: keep it out of the
    // user's own folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    _CountryInfo country = CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr);

    struct Case {
        const char* name;
        int messages;
        bool device;
        int runs;
    } const cases[] = {
        {"local database, 100k", 100000, false, 9},
        {"device-like sms.db, 100k", 100000, true, 9},
        {"device-like sms.db, 1M", 1000000, true, 3},
    };
    const QByteArray only = qgetenv("PARVELLIX_BENCH_CASE");  // a case's number, to run it alone
    for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i) {
        if (!only.isEmpty() && only.toInt() != i)
            continue;
        const Case& c = cases[i];
        QTemporaryDir work;
        const QDir folder(work.filePath("db"));
        const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
        if (c.device) {
            testfixture::SmsDbFixture(path, testfixture::SmsDbLayout::device()).close();
        } else {
            IOS6MessageDb create(folder, country, true);
            create.openCheck();
        }
        std::printf("generating %s ...\n", c.name);
        std::fflush(stdout);
        generate(path, c.messages, c.device);
        measure(c.name, folder, country, c.runs);
        std::fflush(stdout);
    }
    // Case 3: the device-like 100k file with a quarter of the texts only in attributedBody.
    if (only.isEmpty() || only.toInt() == 3) {
        QTemporaryDir work;
        const QDir folder(work.filePath("db"));
        const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
        testfixture::SmsDbFixture(path, testfixture::SmsDbLayout::device()).close();
        generate(path, 100000, true);
        moveTextsIntoArchives(path, 4);
        measure("device-like sms.db, 100k, a quarter of the texts in attributedBody", folder, country, 9);
    }
    return 0;
}
