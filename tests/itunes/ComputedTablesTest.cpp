// Files from outside whose tables compute their values when read (a generated column, a
// view where a table is expected) or hand out a long DEFAULT for each older row end,
// and property lists whose references repeat their bytes, through every reader, in an
// error that names the file, in a child process whose memory is bounded.
#include "core/country/CountryLibDb.h"
#include "core/records/MsgData.h"
#include "itunes/BackupManifest.h"
#include "stores/IOS5MessageDb.h"
#include "stores/IOS6MessageDb.h"
#include "stores/IOSContactsMemDb.h"
#include "stores/MacMessagingDb.h"

#include "tests/core/plist/BinaryPlistBytes.h"
#include "tests/itunes/BackupFixture.h"
#include "tests/support/ChatDbFixture.h"
#include "tests/support/Ios5SmsDbFixture.h"
#include "tests/support/SmsDbFixture.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <numeric>

#if defined(__SANITIZE_ADDRESS__)
#define PARVELLIX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARVELLIX_ASAN 1
#endif
#endif

using namespace testfixture;

namespace {

_CountryInfo us() { return CountryLibDb(QString()).infoByCode(QStringLiteral("US"), nullptr); }

// Runs `read` in a child process whose address space may grow by 512 MiB at most (not
// under ASan, which reserves terabytes of shadow memory), for 30 s at most: what it
// threw, "no error", or how the child ended, and how far its memory grew beyond 256 MiB
// (so that an allocation refused and passed over quietly still shows). A reading that
// runs away takes hundreds of MiB at once; a bounded one a few.
QString outcomeInChild(const std::function<void()>& read)
{
    int fds[2];
    if (pipe(fds) != 0)
        return QStringLiteral("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
#ifndef PARVELLIX_ASAN
        QFile statm(QStringLiteral("/proc/self/statm"));  // the pages of the address space first
        const rlim_t bound = statm.open(QIODevice::ReadOnly)
                                 ? rlim_t(statm.readAll().split(' ').value(0).toLong() * sysconf(_SC_PAGESIZE) + (512L << 20))
                                 : RLIM_INFINITY;
        const rlimit limit{bound, bound};
        setrlimit(RLIMIT_AS, &limit);
#endif
        QByteArray outcome = "no error";
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long startKiB = usage.ru_maxrss;
        try {
            read();
        } catch (const std::exception& e) {
            outcome = QByteArray(e.what()).left(4000);  // one write into the pipe
        }
        getrusage(RUSAGE_SELF, &usage);
        if (usage.ru_maxrss - startKiB > (256L << 10))
            outcome += "\nits memory grew by " + QByteArray::number(qint64(usage.ru_maxrss - startKiB) >> 10) + " MiB";
        _exit(write(fds[1], outcome.constData(), size_t(outcome.size())) == outcome.size() ? 0 : 1);
    }
    close(fds[1]);
    QByteArray outcome(4096, '\0');
    outcome.truncate(int(qMax<ssize_t>(0, ::read(fds[0], outcome.data(), size_t(outcome.size())))));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        outcome += QByteArray("\nended by signal ") + QByteArray::number(WTERMSIG(status));
    return QString::fromUtf8(outcome);
}

// Replaces a stored column by a generated one of the same name.
QString generated(const QString& table, const QString& column, const QString& expression)
{
    return QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO stored_%2; ALTER TABLE %1 ADD COLUMN %2 AS (%3);")
        .arg(table, column, expression.arg(QStringLiteral("stored_") + column));
}

const QString kHugeText = QStringLiteral("hex(zeroblob(200000000)) || %1");

// 3,000 rows of `table` made by `insert` from their number i in k, then the column
// `column` renamed and added again with a DEFAULT literal of 200,000 bytes, which every
// one of those rows reads (600 MB from a file of some hundred KB).
QString olderRowsWithLongDefault(const QString& table, const QString& insert, const QString& column)
{
    return QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000) %2;"
                          "ALTER TABLE %1 RENAME COLUMN %3 TO stored_%3;"
                          "ALTER TABLE %1 ADD COLUMN %3 TEXT DEFAULT 'zzdefaultzz';"
                          "PRAGMA writable_schema=ON;"
                          "UPDATE sqlite_master SET sql = replace(sql, '''zzdefaultzz''',"
                          " '''' || printf('%.*c', 200000, 'L') || '''') WHERE name = '%1';"
                          "PRAGMA writable_schema=OFF;")
        .arg(table, insert, column);
}

// For an sms.db or a chat.db of one chat (1) and handle (1): its messages' text.
const QString kOlderMessagesLongText = olderRowsWithLongDefault(
    QStringLiteral("message"),
    QStringLiteral("INSERT INTO message (guid, handle_id, date, text) SELECT 'old' || i, 1, i, 'x' FROM k;"
                   "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, ROWID FROM message WHERE guid LIKE 'old%'"),
    QStringLiteral("text"));


QString hostileScript(const char* name)
{
    return QString::fromUtf8(fixture::readAll(testenv::sharedDir() + QStringLiteral("/hostile-inputs/") + name));
}

template <class Store>
void readMessages(Store&& store)
{
    MsgData data;
    store.messages(data, 0);
}

void ios6Messages(const QString& path, const QString& change)
{
    SmsDbFixture f(path, SmsDbLayout::device());
    const long long handle = f.addHandle(QStringLiteral("+12025550123"));
    const long long chat = f.addChat(QStringLiteral("+12025550123"), {handle});
    f.addMessage(chat, handle, QStringLiteral("hello"), 600000000, {{QStringLiteral("attributedBody"), QByteArray("x")}});
    f.exec(change);
}

struct Crafted {
    const char* name;
    const char* table;  // the error names it and the file
    QString file;       // the file's name in the error
    std::function<void(const QDir& dir)> build;
    std::function<void(const QDir& dir)> read;
};

TEST(ComputedTablesTest, EveryReaderRefusesTablesThatComputeTheirValues)
{
    const Crafted cases[] = {
        {"iOS 6 sms.db, generated message.text", "message", "sms.db",
         [](const QDir& dir) { ios6Messages(SmsDbFixture::smsDbPath(dir), generated("message", "text", kHugeText)); },
         [](const QDir& dir) { readMessages(IOS6MessageDb(dir, us(), false)); }},
        {"iOS 6 sms.db, virtual attributedBody", "message", "sms.db",
         [](const QDir& dir) {
             ios6Messages(SmsDbFixture::smsDbPath(dir),
                          generated("message", "attributedBody", QStringLiteral("zeroblob(400000000) || %1")));
         },
         [](const QDir& dir) { readMessages(IOS6MessageDb(dir, us(), false)); }},
        {"iOS 5 sms.db, generated message.text", "message", "sms.db",
         [](const QDir& dir) {
             Ios5SmsDbFixture f(Ios5SmsDbFixture::smsDbPath(dir));
             f.addSms(f.addGroup(1), QStringLiteral("+19198027080"), QStringLiteral("hi"), 1357000000, 2);
             f.exec(generated("message", "text", kHugeText));
         },
         [](const QDir& dir) { readMessages(IOS5MessageDb(dir, us())); }},
        {"chat.db, generated handle.id", "handle", "chat.db",
         [](const QDir& dir) {
             ChatDbFixture f(ChatDbFixture::chatDbPath(dir), {true, true, false});
             f.addChat(QStringLiteral("a@b.example"), {f.addHandle(QStringLiteral("a@b.example"))});
             f.exec(generated("handle", "id", kHugeText));
         },
         [](const QDir& dir) { readMessages(MacMessagingDb(dir)); }},
        {"Manifest.db, generated Files.relativePath", "Files", "Manifest.db",
         [](const QDir& dir) {
             fixture::copyTree(fixture::dir(QStringLiteral("b-plain-db")), dir.absolutePath());
             QFile::remove(dir.absoluteFilePath(QStringLiteral("Manifest.db")));
             SmsDbFixture::runScript(dir.absoluteFilePath(QStringLiteral("Manifest.db")), hostileScript("manifest-generated-column.sql"));
         },
         [](const QDir& dir) { BackupManifest(dir.absolutePath()).parseInfo(); }},
        {"AddressBook, generated ABPerson.First", "ABPerson", "AddressBook.sqlitedb",
         [](const QDir& dir) {
             SmsDbFixture::runScript(dir.absoluteFilePath(IOSContactsMemDb::addressBookFile),
                       QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                                      "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, value TEXT);"
                                      "INSERT INTO ABPerson VALUES (1, 'a', 'b', NULL), (2, 'c', 'd', NULL);") +
                           generated("ABPerson", "First", kHugeText));
         },
         [](const QDir& dir) { IOSContactsMemDb(dir, us()).openCheck(); }},
        {"recovery's live rows, generated message.guid", "message", "sms.db",
         [](const QDir& dir) {
             SmsDbFixture::runScript(SmsDbFixture::smsDbPath(dir), hostileScript("recovery-message-generated-guid.sql"));
         },
         [](const QDir& dir) { IOS6MessageDb(dir, us(), false).recycleDeletedMessages({}, nullptr); }},
        {"recovery's live rows, message a view", "message", "sms.db",
         [](const QDir& dir) {
             SmsDbFixture::runScript(SmsDbFixture::smsDbPath(dir),
                       QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, service TEXT,"
                                      " uncanonicalized_id TEXT);"
                                      "CREATE VIEW message AS SELECT hex(zeroblob(200000000)) || n AS guid"
                                      " FROM (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3);"));
         },
         [](const QDir& dir) { IOS6MessageDb(dir, us(), false).recycleDeletedMessages({}, nullptr); }},
        {"iOS 6 sms.db, a long DEFAULT of message.text", "message", "sms.db",
         [](const QDir& dir) { ios6Messages(SmsDbFixture::smsDbPath(dir), kOlderMessagesLongText); },
         [](const QDir& dir) { readMessages(IOS6MessageDb(dir, us(), false)); }},
        {"iOS 5 sms.db, a long DEFAULT of message.text", "message", "sms.db",
         [](const QDir& dir) {
             QDir().mkpath(QFileInfo(Ios5SmsDbFixture::smsDbPath(dir)).absolutePath());
             SmsDbFixture::runScript(Ios5SmsDbFixture::smsDbPath(dir), hostileScript("ios5-default-literal.sql"));
         },
         [](const QDir& dir) { readMessages(IOS5MessageDb(dir, us())); }},
        {"chat.db, a long DEFAULT of message.text", "message", "chat.db",
         [](const QDir& dir) {
             ChatDbFixture f(ChatDbFixture::chatDbPath(dir), {true, true, false});
             f.addChat(QStringLiteral("a@b.example"), {f.addHandle(QStringLiteral("a@b.example"))});
             f.exec(kOlderMessagesLongText);
         },
         [](const QDir& dir) { readMessages(MacMessagingDb(dir)); }},
        {"Manifest.db, a long DEFAULT of Files.relativePath", "Files", "Manifest.db",
         [](const QDir& dir) {
             fixture::copyTree(fixture::dir(QStringLiteral("b-plain-db")), dir.absolutePath());
             SmsDbFixture::runScript(dir.absoluteFilePath(QStringLiteral("Manifest.db")),
                                     olderRowsWithLongDefault(QStringLiteral("Files"),
                                                              QStringLiteral("INSERT INTO Files SELECT 'f' || i, "
                                                                             "'HomeDomain', 'p' || i, 1, NULL FROM k"),
                                                              QStringLiteral("relativePath")));
         },
         [](const QDir& dir) { BackupManifest(dir.absolutePath()).parseInfo(); }},
        {"AddressBook, a long DEFAULT of ABPerson.First", "ABPerson", "AddressBook.sqlitedb",
         [](const QDir& dir) {
             SmsDbFixture::runScript(
                 dir.absoluteFilePath(IOSContactsMemDb::addressBookFile),
                 QStringLiteral("CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                                "CREATE TABLE ABMultiValue (record_id INTEGER, property INTEGER, value TEXT);") +
                     olderRowsWithLongDefault(QStringLiteral("ABPerson"),
                                              QStringLiteral("INSERT INTO ABPerson (First, Last) SELECT 'a', 'b' || i FROM k"),
                                              QStringLiteral("First")));
         },
         [](const QDir& dir) { IOSContactsMemDb(dir, us()).openCheck(); }},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QDir dir(tmp.path());
        c.build(dir);
        const QByteArray before = SmsDbFixture::fileHash(SmsDbFixture::smsDbPath(dir));
        const QString outcome = outcomeInChild([&] { c.read(dir); });
        EXPECT_TRUE(outcome.contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.table))) &&
                    outcome.contains(c.file) &&
                    (outcome.contains(QLatin1String("generated")) || outcome.contains(QLatin1String("view")) ||
                     outcome.contains(QLatin1String("default"))))
            << outcome.toStdString();
        EXPECT_EQ(SmsDbFixture::fileHash(SmsDbFixture::smsDbPath(dir)), before);  // nothing written
    }
}

// How many files a backup's index names, `more` of them added, and how many it describes.
QString describedFiles(BackupManifest& backup, int more = 0)
{
    const MBDBParser::MBDBItemMap map = MBDBParser::parse(backup);
    int described = 0;
    for (const auto& item : map.items)
        described += item.mode != 0;
    return QStringLiteral("%1 files, %2 described").arg(map.items.size() + more).arg(described);
}

// 60 KB that refer 20,000 times to one 40,000-byte data object (800 MB as libplist copies
// them), as a backup's Manifest.plist, as a file's description in its index and as an
// iOS 5 conversation's participants, before 2,000 more lists of 120 bytes that each
// expand into 65,535 values (alone within the limits, a minute of work together): an
// error that names the file, or the rest read.
TEST(ComputedTablesTest, PropertyListsThatRepeatTheirBytesAreRefusedInWords)
{
    const QByteArray hostile = fixture::readAll(testenv::sharedDir() + "/hostile-inputs/plist-refs-expand.bplist");
    bplist::Writer w;
    w.refSize = 1;
    QVector<QByteArray> chain{QByteArray(1, '\x09')};
    for (int i = 15; i > 0; --i)
        chain.prepend(w.array({quint64(i), quint64(i)}));

    QTemporaryDir tmp;
    BackupManifest backup(fixture::copyOf("b-plain-db", tmp));
    const QString clean = describedFiles(backup, 2001);
    const QString plist = backup.dir.absoluteFilePath("Manifest.plist");
    fixture::writeFile(plist, hostile);
    EXPECT_EQ(outcomeInChild([&] { backup.readManifestInfo(); }),
              "Cannot read " + plist + ": its 60052 bytes refer to their strings and data so often that reading "
                                       "them would take more than 1026368 bytes.");

    const QString twoThousand = QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000)");
    const QString chainHex = QString::fromLatin1(w.assemble(chain).toHex());
    const QString rows = QStringLiteral(
        "CREATE TEMP TABLE own AS SELECT * FROM Files; DELETE FROM Files;"
        "INSERT INTO Files VALUES ('h', 'HomeDomain', 'crafted', 1, X'%1');"
        "%2 INSERT INTO Files SELECT i, 'HomeDomain', 'crafted' || i, 1, X'%3' FROM k;"
        "INSERT INTO Files SELECT * FROM own;");  // the index's own rows after the crafted ones
    SmsDbFixture::runScript(backup.dir.absoluteFilePath("Manifest.db"),
                            rows.arg(QString::fromLatin1(hostile.toHex()), twoThousand, chainHex));
    // The figures are thrown to carry them out of the child.
    EXPECT_EQ(outcomeInChild([&] { throw std::runtime_error(describedFiles(backup).toStdString()); }), clean);

    // The same as the participants of the iMessage conversations of an iOS 5 sms.db.
    const QDir messages(tmp.filePath("ios5"));
    {
        Ios5SmsDbFixture f(Ios5SmsDbFixture::smsDbPath(messages));
        f.addMadridChat("h", hostile);
        f.exec(twoThousand + " INSERT INTO madrid_chat (chat_identifier, participants) SELECT i, X'" + chainHex + "' FROM k");
    }
    EXPECT_EQ(outcomeInChild([&] { readMessages(IOS5MessageDb(messages, us())); }), "no error");
}

}  // namespace

// A write-ahead log of one commit, the file's page 1, that says the file holds 2^31 pages.
QByteArray inflatingWal(const QString& db)
{
    // Magic, version 3007000, pages of 4 KiB; then page 1 and the pages after the commit.
    QByteArray log = QByteArray::fromHex("377f0682002de21800001000").leftJustified(32, '\0');
    QByteArray frame = QByteArray::fromHex("000000017ffffff0").leftJustified(24, '\0');
    QByteArray page = fixture::readAll(db).left(4096);
    page[18] = page[19] = 2;  // in WAL mode
    quint32 sums[2] = {0, 0};  // over native (little-endian) words, each part on from the one before
    const auto sum = [&sums](const QByteArray& bytes, int size, char* into) {
        for (int i = 0; i < size; i += 8) {
            sums[0] += qFromLittleEndian<quint32>(bytes.constData() + i) + sums[1];
            sums[1] += qFromLittleEndian<quint32>(bytes.constData() + i + 4) + sums[0];
        }
        if (into)
            qToBigEndian(sums[0], into), qToBigEndian(sums[1], into + 4);
    };
    sum(log, 24, log.data() + 24), sum(frame, 8, nullptr), sum(page, 4096, frame.data() + 16);
    return log + frame + page;
}

// Logs SQLite would take unchecked: a journal that says the file held 8.8 TB, one that
// names another file (which SQLite deletes), a log of 2^31 pages. Each reader, in place
// or through a private copy, ends in words that name the file; no file grows or goes.
TEST(ComputedTablesTest, JournalsWhoseUndoCannotBeCheckedAreRefused)
{
    QTemporaryDir tmp;
    const QByteArray victim = fixture::writeFile(tmp.filePath("victim"), "kept").toUtf8();
    const QByteArray inflating = fixture::readAll(testenv::sharedDir() + "/hostile-inputs/journal-inflates-file.db-journal");
    QByteArray namesVictim = inflating;
    namesVictim.replace(16, 4, QByteArray("\0\0\0\1", 4));  // one page before the change
    QByteArray ending(8, '\0');  // the name's length and checksum, then the header's magic
    qToBigEndian<quint32>(quint32(victim.size()), ending.data());
    qToBigEndian<quint32>(std::accumulate(victim.begin(), victim.end(), 0u), ending.data() + 4);
    namesVictim += QByteArray("\0\0\0\1", 4) + victim + ending + inflating.left(8);
    const Crafted cases[] = {
        {"iOS 6 sms.db read in place", "", "sms.db", [](const QDir& dir) { ios6Messages(SmsDbFixture::smsDbPath(dir), ""); },
         [](const QDir& dir) { readMessages(IOS6MessageDb(dir, us(), false)); }},
        {"chat.db read through a copy", "", "chat.db",
         [](const QDir& dir) { ChatDbFixture(ChatDbFixture::chatDbPath(dir), {true, false, false}); },
         [](const QDir& dir) { readMessages(MacMessagingDb(dir)); }},
        {"Manifest.db read through a copy", "", "Manifest.db",
         [](const QDir& dir) { fixture::copyTree(fixture::dir("b-plain-db"), dir.absolutePath()); },
         [](const QDir& dir) { BackupManifest(dir.absolutePath()).parseInfo(); }},
    };
    for (const Crafted& c : cases) {
        for (const char* kind : {"journal", "journal naming", "write-ahead log"}) {
            SCOPED_TRACE(c.name);
            QTemporaryDir folder;
            const QDir dir(folder.path());
            c.build(dir);
            const QString db = QDirIterator(dir.absolutePath(), {c.file}, QDir::Files, QDirIterator::Subdirectories).next();
            const bool wal = kind[0] == 'w', naming = QByteArray(kind).endsWith("naming");
            const QString log = fixture::writeFile(db + (wal ? "-wal" : "-journal"),
                                                   wal ? inflatingWal(db) : naming ? namesVictim : inflating);
            const qint64 before = QFileInfo(log).size() + QFileInfo(db).size();
            const QString outcome = outcomeInChild([&] { c.read(dir); });
            EXPECT_TRUE(outcome.contains(c.file) && outcome.contains(QString(kind).left(wal ? 15 : 7))) << outcome.toStdString();
            EXPECT_LE(QFileInfo(db).size() + QFileInfo(log).size(), before);
            EXPECT_TRUE(QFileInfo::exists(victim));
        }
    }
}
