// Merging a new sms.db of 100 MB (with its two empty logs and 20 attachments) into an
// unencrypted backup whose Manifest.db holds 200,000 rows, about 197,000 of them stored
// files, through IOSMergeWAFiles2iTunesBKThread under a ProgressForm (offscreen, never
// shown), against plain copies of the bytes that a merge has to write: the new sms.db
// and the index, each read and written whole in blocks of 1 MiB and flushed. Reading the
// index (MBDBParser::parse) and ordering its records for writing are also timed apart.
// Every figure is the median of the measured rounds, after one round that warms up.
#include "bench/GeneratedLocalDb.h"
#include "core/widgets/ProgressForm.h"
#include "itunes/BackupManifest.h"
#include "itunes/MBDBParser.h"
#include "itunes/workers/IOSMergeWAFiles2iTunesBKThread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using benchdb::Statement;
using benchdb::check;

const int kRows = 200000;
const qint64 kSmsDbBytes = 100LL << 20;
const int kAttachments = 20;
const int kRounds = 4;
const QString kHome = QStringLiteral("HomeDomain");
const QString kMedia = QStringLiteral("MediaDomain");

[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Writes `size` bytes of a simple pseudo-random sequence to `path`.
void writeBytes(const QString& path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write ") + path);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        for (int i = 0; i + 8 <= block.size(); i += 8) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            std::memcpy(block.data() + i, &seed, 8);
        }
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            fail(QStringLiteral("cannot write ") + path);
        left -= n;
    }
}

// The domain and path of the n-th stored file: attachments, camera roll, apps' documents
// (some with names outside ASCII), caches and preferences, in nested folders.
void nthFile(int n, QString& domain, QString& path)
{
    switch (n % 10) {
    case 0: case 1: case 2: case 3: case 4:
        domain = kMedia;
        path = QString::asprintf("Library/SMS/Attachments/%02x/%02x/IMG_%d.jpg", (n / 7) % 256, (n / 3) % 16, n);
        break;
    case 5: case 6:
        domain = QStringLiteral("CameraRollDomain");
        path = QString::asprintf("Media/DCIM/%03dAPPLE/IMG_%05d.JPG", 100 + n / 4000, n);
        break;
    case 7:
        domain = QStringLiteral("AppDomain-com.example.app%1").arg(n % 60);
        path = n % 20 == 7 ? QStringLiteral("Documents/Notizen/Brief – %1 für Zoë.pdf").arg(n)
                           : QStringLiteral("Documents/Notes/note %1.txt").arg(n);
        break;
    case 8:
        domain = kHome;
        path = QString::asprintf("Library/Caches/com.apple.cache%d/%d.cache", n % 90, n);
        break;
    default:
        domain = QStringLiteral("AppDomainGroup-group.example.shared%1").arg(n % 25);
        path = QString::asprintf("Library/Preferences/pref%d.plist", n);
        break;
    }
}

MBDBParser::_MBDBItem newItem(const QString& domain, const QString& path, bool folder, qint64 size, int inode)
{
    MBDBParser::_MBDBItem item;
    item.domain.setVal(domain.toUtf8());
    item.path.setVal(path.toUtf8());
    item.mode = folder ? 0x41ED : 0x81A4;
    item.inode = quint64(inode);
    item.userId = item.groupId = 501;
    item.lastModified = item.lastStatusChange = item.birth = 1600000000u + quint32(inode);
    item.size = folder ? 0 : size;
    item.protectionClass = folder ? 0 : 3;
    return item;
}

// The backup folder: the plain fixture's property lists, a Manifest.db of kRows rows
// (each file with its folders) and a stored file for each file row.
void makeBackup(const QString& folder, const QString& fixture)
{
    QDir().mkpath(folder);
    for (const char* name : {"Manifest.plist", "Status.plist"})
        if (!QFile::copy(fixture + QLatin1Char('/') + name, folder + QLatin1Char('/') + name))
            fail(QStringLiteral("cannot copy the fixture's ") + name);
    const QString index = folder + QStringLiteral("/Manifest.db");
    sqlite3* db = nullptr;
    check(sqlite3_open(index.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db,
                       "create table Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, "
                       "file BLOB); create index FilesDomainIdx on Files(domain); "
                       "create table Properties (key TEXT PRIMARY KEY, value BLOB); begin",
                       nullptr, nullptr, nullptr),
          db, "schema");
    {
        Statement insert(db, "insert into Files(fileID,domain,relativePath,flags,file) values(?,?,?,?,?)");
        QSet<QString> folders;
        int rows = 0;
        const QByteArray stored(32, 's');
        auto add = [&](const QString& domain, const QString& path, bool isFolder, qint64 size) {
            const QString id = MBDBParser::getFileHashName(domain, path);
            const QByteArray plist = MBDBParser::mbFilePlist(newItem(domain, path, isFolder, size, ++rows));
            insert.text(1, id.toStdString());
            insert.text(2, domain.toStdString());
            insert.text(3, path.toStdString());
            insert.integer(4, isFolder ? 2 : 1);
            insert.blob(5, plist.toStdString());
            insert.run();
            if (isFolder || size > stored.size())
                return;
            const QString sub = folder + QLatin1Char('/') + id.left(2);
            QDir().mkpath(sub);
            const int fd = ::open(QFile::encodeName(sub + QLatin1Char('/') + id), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, stored.constData(), size_t(size)) != size || ::close(fd) != 0)
                fail(QStringLiteral("cannot write a stored file"));
        };
        auto addWithFolders = [&](const QString& domain, const QString& path, qint64 size) {
            for (int i = path.indexOf(QLatin1Char('/')); i > 0; i = path.indexOf(QLatin1Char('/'), i + 1)) {
                const QString parent = path.left(i);
                if (!folders.contains(domain + QLatin1Char('-') + parent)) {
                    folders.insert(domain + QLatin1Char('-') + parent);
                    add(domain, parent, true, 0);
                }
            }
            add(domain, path, false, size);
        };
        addWithFolders(kHome, QStringLiteral("Library/SMS/sms.db"), 0);
        for (int n = 0; rows < kRows; ++n) {
            QString domain, path;
            nthFile(n, domain, path);
            addWithFolders(domain, path, 32);
        }
    }
    check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    const QString sms = MBDBParser::getFileHashName(kHome, QStringLiteral("Library/SMS/sms.db"));
    writeBytes(folder + QLatin1Char('/') + sms.left(2) + QLatin1Char('/') + sms, kSmsDbBytes, 1);
}

// Copies `from` to `to` in blocks of 1 MiB and flushes it to the disk.
void plainCopy(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from), O_RDONLY);
    const int out = ::open(QFile::encodeName(to), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1 << 20);
    ssize_t got = 0;
    while (in >= 0 && out >= 0 && (got = ::read(in, block.data(), block.size())) > 0)
        if (::write(out, block.data(), size_t(got)) != got)
            got = -1;
    const bool whole = in >= 0 && out >= 0 && got == 0 && ::fsync(out) == 0;
    ::close(in);
    if (::close(out) != 0 || !whole)
        fail(QStringLiteral("cannot copy ") + from);
}

struct Times {
    double wall = 0;
    double cpu = 0;
};

Times measure(const std::function<void()>& work)
{
    benchclock::Stopwatch clock;
    work();
    return {clock.wall() * 1000, clock.cpu() * 1000};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The worker logs each file it merges; the log is not what this measures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QString fixture = QStringLiteral(PARVELLIX_SOURCE_DIR "/tests/fixtures/itunes/b-plain-db");
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("backup"));
    std::printf("making a backup of %d index rows and a new sms.db of %lld MB in %s ...\n", kRows,
                kSmsDbBytes >> 20, qPrintable(work.path()));
    makeBackup(folder, fixture);
    const QString smsDb = work.filePath(QStringLiteral("sms.db"));
    const QString empty = work.filePath(QStringLiteral("empty"));
    writeBytes(smsDb, kSmsDbBytes, 2);
    writeBytes(empty, 0, 0);
    using Item = IOSMergeWAFiles2iTunesBKThread::_Item;
    QList<Item> items{Item(kHome, smsDb, QStringLiteral("Library/SMS/sms.db"), true, true),
                      Item(kHome, empty, QStringLiteral("Library/SMS/sms.db-wal"), true, true),
                      Item(kHome, empty, QStringLiteral("Library/SMS/sms.db-shm"), true, true)};
    for (int n = 0; n < kAttachments; ++n) {
        const QString file = work.filePath(QStringLiteral("attachment%1.jpg").arg(n));
        writeBytes(file, 64 << 10, quint64(n) + 3);
        items.append(Item(kMedia, file, QString::asprintf("Library/SMS/Attachments/f0/%02d/new_%d.jpg", n, n), false,
                          true));
    }

    BackupManifest backup(folder);
    backup.readManifestInfo();
    const QString index = folder + QStringLiteral("/Manifest.db");
    std::printf("Manifest.db: %.1f MB\n\n", QFile(index).size() / 1048576.0);
    std::vector<double> merge, mergeCpu, plain, plainCpu, parse, sort;
    std::printf("| round | merge, ms | plain copies, ms | ratio |\n|---|---|---|---|\n");
    for (int round = 0; round <= kRounds; ++round) {
        const Times merged = measure([&] {
            ProgressForm form{QString()};
            IOSMergeWAFiles2iTunesBKThread thread(backup, items, form);
            thread.start();
            thread.wait();
            QCoreApplication::processEvents();
            if (form.result() != 1)
                fail(QStringLiteral("the merge failed"));
        });
        const Times copied = measure([&] {
            plainCopy(smsDb, folder + QStringLiteral("/plain-sms.db"));
            plainCopy(index, folder + QStringLiteral("/plain-Manifest.db"));
        });
        QFile::remove(folder + QStringLiteral("/plain-sms.db"));
        QFile::remove(folder + QStringLiteral("/plain-Manifest.db"));
        QList<MBDBParser::_MBDBItem> records;
        const Times parsed = measure([&] { records = MBDBParser::parse(backup).items.values(); });
        if (records.size() < kRows)
            fail(QStringLiteral("the index lost rows"));
        const Times sorted = measure([&] { sortMBDBItems(records); });
        std::printf("| %d%s | %.0f (%.0f cpu) | %.0f (%.0f cpu) | %.2f |\n", round, round ? "" : " (warm-up)",
                    merged.wall, merged.cpu, copied.wall, copied.cpu, merged.wall / copied.wall);
        if (round == 0)
            continue;
        merge.push_back(merged.wall);
        mergeCpu.push_back(merged.cpu);
        plain.push_back(copied.wall);
        plainCpu.push_back(copied.cpu);
        parse.push_back(parsed.wall);
        sort.push_back(sorted.wall);
    }
    std::printf("\nmedian of %d rounds, ms (processor time in brackets)\n", kRounds);
    std::printf("merge (IOSMergeWAFiles2iTunesBKThread)  %8.0f (%.0f)\n", median(merge), median(mergeCpu));
    std::printf("plain copies of sms.db and the index    %8.0f (%.0f)\n", median(plain), median(plainCpu));
    std::printf("ratio                                   %8.2f (%.2f)\n", median(merge) / median(plain),
                median(mergeCpu) / median(plainCpu));
    std::printf("apart: MBDBParser::parse                %8.0f\n", median(parse));
    std::printf("apart: sorting all records (Manifest.mbdb) %5.0f\n", median(sort));
    return 0;
}
