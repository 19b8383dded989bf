// Backing up 100,000 messages with 10,000 attachment files of 4 KB into a new local
// database through BackupSMSThread under a ProgressForm (offscreen, its boxes answered at
// once), against writing the same records into another new database with
// IOS6MessageDb::writeMessages alone (no progress, no file copies). The copying is also
// measured apart: AttachmentFileCopy alone into a new folder, and the worker once more
// with the attachment files moved away (each is then looked for and skipped).
#include "bench/BenchClock.h"
#include "bench/BenchRecords.h"
#include "core/widgets/ProgressForm.h"
#include "core/widgets/Tips.h"
#include "localdb/AttachmentFileCopy.h"
#include "localdb/BackupSMSThread.h"
#include "stores/IOS6MessageDb.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace benchrecords;
using benchclock::millis;

const int kRuns = 3;
const int kFileBytes = 4096;

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_setMessageBoxHook([](QMessageBox&) { return int(QMessageBox::Ok); });

    QTemporaryDir sources;
    const QByteArray bytes(kFileBytes, 'j');
    MsgData data;
    makeRecords(data, [&](int n) {
        const QString path = sources.filePath(QStringLiteral("IMG_%1.JPG").arg(n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kFileBytes)
            throw std::runtime_error("cannot write the source files");
        return path;
    });
    const QList<_MsgMessage*> messages = data.messages();
    std::printf("backing up %d messages in %d chats, %d attachment files of %d bytes\n", kMessages, kChats,
                kMessages / kAttachmentEvery, kFileBytes);

    double worker = 1e300, writer = 1e300, copies = 1e300, withoutFiles = 1e300;
    QTemporaryDir work;
    auto backup = [&](const QDir& folder) {
        return millis([&] {
            ProgressForm form(QString(), nullptr);
            BackupSMSThread thread(messages, folder, _CountryInfo(), form, nullptr);
            thread.start();
            if (form.exec() != QDialog::Accepted)
                throw std::runtime_error("the backup failed");
            form.waitForThread(thread, true);
        });
    };
    const QString away = sources.path() + QStringLiteral("-away");
    for (int run = 1; run <= kRuns; ++run) {
        const QDir backupDir(work.filePath(QStringLiteral("backup%1").arg(run)));
        const QDir storeDir(work.filePath(QStringLiteral("store%1").arg(run)));
        worker = std::min(worker, backup(backupDir));
        copies = std::min(copies, millis([&] {
            AttachmentFileCopy files(QDir(work.filePath(QStringLiteral("copies%1").arg(run))));
            if (files.copy(messages) != kMessages / kAttachmentEvery)
                throw std::runtime_error("the copy missed files");
        }));
        if (!QDir().rename(sources.path(), away))
            throw std::runtime_error("cannot move the source files away");
        // Every missing file is logged; the log is not what this line measures.
        const QtMessageHandler logger = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        withoutFiles = std::min(withoutFiles, backup(QDir(work.filePath(QStringLiteral("nofiles%1").arg(run)))));
        qInstallMessageHandler(logger);
        if (!QDir().rename(away, sources.path()))
            throw std::runtime_error("cannot move the source files back");
        writer = std::min(writer, millis([&] {
            IOS6MessageDb db(storeDir, _CountryInfo(), true);
            db.writeMessages(messages, IOS6MessageDb::MessageLookup::HashThenGuid);
        }));
        if (rowCount(backupDir, "message") != kMessages || rowCount(storeDir, "message") != kMessages)
            throw std::runtime_error("a database misses messages");
        const QString oneCopy = backupDir.absoluteFilePath(
            QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments"));
        if (!QDir(oneCopy).exists())
            throw std::runtime_error("the backup copied no file");
    }
    std::printf("best of %d runs, ms\n", kRuns);
    std::printf("BackupSMSThread (with file copies)    %9.1f\n", worker);
    std::printf("BackupSMSThread (files missing)       %9.1f\n", withoutFiles);
    std::printf("AttachmentFileCopy alone              %9.1f\n", copies);
    std::printf("IOS6MessageDb::writeMessages          %9.1f\n", writer);
    std::printf("ratio, files missing (goal <= 1.30)   %9.2f\n", withoutFiles / writer);
    std::printf("ratio, with copies / (writer + copies)%9.2f\n", worker / (writer + copies));
    std::printf("ratio, with copies / writer           %9.2f\n", worker / writer);
    return 0;
}
