// Files from outside crafted to make a reader compute or copy without bound, each against
// an ordinary file of the same shape and size read in the same run: the time to the end
// of the reading (a result or an error) and the memory it takes. Each reading runs in a
// child process of its own, so that its peak resident size is its own.
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

_CountryInfo us() { return CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr); }

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

struct Outcome {
    double ms = 0;
    double peakMb = 0;
    char text[200] = {};
};

// Runs `read` in a child: its wall time, the growth of its peak resident size, and the
// start of what it threw.
Outcome inChild(const std::function<void()>& read)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));  // the peak starts from here
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const long startKb = statusKb("VmRSS:");
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        try {
            read();
            qstrncpy(outcome.text, "read", sizeof outcome.text);
        } catch (const std::exception& e) {
            qstrncpy(outcome.text, e.what(), sizeof outcome.text);
        }
        outcome.ms = double(clock.nsecsElapsed()) / 1e6;
        outcome.peakMb = (statusKb("VmHWM:") - startKb) / 1024.0;
        if (write(fds[1], &outcome, sizeof outcome) != sizeof outcome)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Outcome outcome;
    if (::read(fds[0], &outcome, sizeof outcome) != sizeof outcome)
        qstrncpy(outcome.text, "the child ended without a result", sizeof outcome.text);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return outcome;
}


// An sms.db of one conversation: `joins` links of chat 1 to message 1, whose text is
// `text` (an expression of the stored column t).
void smsDb(const QDir& folder, int joins, const QString& text, const QString& attributedBody)
{
    const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
    {
        testfixture::SmsDbFixture f(path, testfixture::SmsDbLayout::device());
        const long long handle = f.addHandle(QStringLiteral("+12025550123"));
        f.addChat(QStringLiteral("+12025550123"), {handle});
    }
    // The file's own link table, which lets one link repeat.
    testfixture::SmsDbFixture::runScript(path, QStringLiteral("DROP TABLE chat_message_join;"
                              "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER);"
                              "ALTER TABLE message RENAME COLUMN text TO t;"
                              "ALTER TABLE message ADD COLUMN text %1;"
                              "INSERT INTO message (rowid, guid, t, handle_id, service, attributedBody)"
                              " VALUES (1, 'g', 'hello', 1, 'SMS', %2);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT %3)"
                              " INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, 1 FROM n;")
                   .arg(text, attributedBody)
                   .arg(joins));
}

// The sms.db of smsDb with one row in sync_deleted_messages, whose deletion (each
// opening of a device's file empties the table) fires a trigger selecting 60 times `value`.
void syncTrigger(const QDir& folder, const QString& value)
{
    smsDb(folder, 1, QString(), QStringLiteral("NULL"));
    QStringList values;
    for (int i = 0; i < 60; ++i)
        values << value;
    testfixture::SmsDbFixture::runScript(testfixture::SmsDbFixture::smsDbPath(folder),
         QStringLiteral("INSERT INTO sync_deleted_messages (guid) VALUES ('x');"
                        "CREATE TRIGGER storm AFTER DELETE ON sync_deleted_messages BEGIN SELECT %1; END;")
             .arg(values.join(QStringLiteral(", "))));
}

// An sms.db of one chat of 3,000 messages, whose column text was added after them with a
// DEFAULT literal of `bytes` bytes, which each of them reads.
void olderMessagesDefault(const QDir& folder, int bytes)
{
    const QString path = testfixture::SmsDbFixture::smsDbPath(folder);
    {
        testfixture::SmsDbFixture f(path, testfixture::SmsDbLayout::device());
        const long long handle = f.addHandle(QStringLiteral("+12025550123"));
        f.addChat(QStringLiteral("+12025550123"), {handle});
    }
    testfixture::SmsDbFixture::runScript(path, QStringLiteral(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000)"
        " INSERT INTO message (guid, handle_id, date, text, service) SELECT 'old' || i, 1, i, 'x', 'SMS' FROM k;"
        "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, ROWID FROM message;"
        "ALTER TABLE message RENAME COLUMN text TO stored_text;"
        "ALTER TABLE message ADD COLUMN text TEXT DEFAULT 'zz';"
        "PRAGMA writable_schema=ON;"
        "UPDATE sqlite_master SET sql = replace(sql, '''zz''', '''' || printf('%.*c', %1, 'L') || '''')"
        " WHERE name = 'message';"
        "PRAGMA writable_schema=OFF;").arg(bytes));
}

// A Manifest.db of four folders, whose relativePath is declared by `relativePath` (an
// expression of the stored column rp0).
void manifestDb(const QDir& folder, const QString& relativePath)
{
    testfixture::SmsDbFixture::runScript(folder.absoluteFilePath(QStringLiteral("Manifest.db")),
         QStringLiteral("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT %1, flags INTEGER,"
                        " file BLOB, rp0 TEXT);"
                        "INSERT INTO Files(fileID, domain, flags, rp0) VALUES ('a','HomeDomain',2,'a'),"
                        "('b','HomeDomain',2,'b'), ('c','HomeDomain',2,'c'), ('d','HomeDomain',2,'d');%2")
             .arg(relativePath,
                  relativePath.isEmpty() ? QStringLiteral("UPDATE Files SET relativePath = rp0;") : QString()));
}

void readChat(const QDir& folder)
{
    MsgData data;
    IOS6MessageDb(folder, us(), false).messages(data, 1);
}

struct Case {
    const char* name;
    std::function<void(const QDir&)> crafted, ordinary, read;
};

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const Case cases[] = {
        {"sms.db, message.text generated (400 MB a row)",
         [](const QDir& d) { smsDb(d, 4, QStringLiteral("AS (hex(zeroblob(200000000)) || t)"), QStringLiteral("NULL")); },
         [](const QDir& d) { smsDb(d, 4, QString(), QStringLiteral("NULL")); }, readChat},
        {"sms.db, a 30 MB attributedBody joined 20,000 times",
         [](const QDir& d) { smsDb(d, 20000, QString(), QStringLiteral("zeroblob(30000000)")); },
         [](const QDir& d) { smsDb(d, 1, QString(), QStringLiteral("zeroblob(30000000)")); }, readChat},
        {"sms.db, a trigger of its own making 60 values of 32 MB when opening empties a sync table",
         [](const QDir& d) { syncTrigger(d, QStringLiteral("hex(zeroblob(16000000 + length(old.guid)))")); },
         [](const QDir& d) { syncTrigger(d, QStringLiteral("length(old.guid)")); }, readChat},
        {"sms.db, 3,000 messages older than their text column, whose DEFAULT is 200,000 bytes",
         [](const QDir& d) { olderMessagesDefault(d, 200000); }, [](const QDir& d) { olderMessagesDefault(d, 1); },
         readChat},
        {"Manifest.db, Files.relativePath generated (400 MB a row)",
         [](const QDir& d) { manifestDb(d, QStringLiteral("AS (hex(zeroblob(200000000)) || rp0)")); },
         [](const QDir& d) { manifestDb(d, QString()); },
         [](const QDir& d) {
             BackupManifest backup(d.absolutePath());
             MBDBParser::parse(backup);
         }},
    };
    for (const Case& c : cases) {
        QTemporaryDir crafted, ordinary;
        c.crafted(QDir(crafted.path()));
        c.ordinary(QDir(ordinary.path()));
        auto size = [](const QTemporaryDir& dir) {
            qint64 bytes = 0;
            for (const QString& name : {QStringLiteral("Manifest.db"),
                                        QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db")})
                bytes += QFileInfo(QDir(dir.path()).absoluteFilePath(name)).size();
            return bytes / 1048576.0;
        };
        for (int run = 0; run < 2; ++run) {
            const Outcome a = inChild([&] { c.read(QDir(crafted.path())); });
            const Outcome b = inChild([&] { c.read(QDir(ordinary.path())); });
            std::printf("%s, run %d\n  crafted  %6.1f MB file: %9.1f ms, peak +%7.1f MB: %.110s\n"
                        "  ordinary %6.1f MB file: %9.1f ms, peak +%7.1f MB: %.110s\n",
                        c.name, run + 1, size(crafted), a.ms, a.peakMb, a.text, size(ordinary), b.ms, b.peakMb,
                        b.text);
            std::fflush(stdout);
        }
    }
    return 0;
}
