#include "platform/iphone/SimManifestDb.h"
#include "tests/platform/iphone/SimTools.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

namespace {

// libimobiledevice's own tools against the program parvellix-simulated-iphone serving
// each sample: pairing, values, a full backup, its info and list, and a restore, all over
// TLS lockdown sessions, and every content file round-trips byte for byte.
TEST(ToolsE2eTest, LibimobiledeviceToolsWorkAgainstTheProgramOverTls)
{
    for (const QString sample : {"plain", "encrypted"}) {
        QTemporaryDir dir;
        const QString content = dir.filePath("content"), root = dir.filePath("backups");
        ASSERT_EQ(QProcess::execute("cp", {"-r", SIM_SAMPLES "/" + sample, content}), 0);
        QDir().mkpath(root);
        QProcess program;
        program.start(SIM_PROGRAM, {content});
        QByteArray said;
        while (!said.contains("attached ") && program.waitForReadyRead(20000))
            said += program.readAll();
        const QString address = QString::fromUtf8(said).section('\n', 0, 0).trimmed();
        const QString udid = QString::fromUtf8(said).section("attached ", 1).trimmed();
        const QStringList password = sample == "encrypted" ? QStringList{"--password", "sample-password"} : QStringList();

        const struct {
            QString tool;
            QStringList args;
            QString said;
        } steps[] = {
            {"idevicepair", {"pair"}, "SUCCESS: Paired with device " + udid},
            {"idevicepair", {"validate"}, "SUCCESS: Validated pairing"},
            {"ideviceinfo", {"-k", "DeviceName"}, "Test iPhone"},
            {"idevicebackup2", {"backup", "--full", root}, "Backup Successful"},
            {"idevicebackup2", {"info", root}, "<key>Target Identifier</key>"},
            {"idevicebackup2", {"list", root}, "Domain,Path,Size,FileID\r\nHomeDomain,Library/SMS/sms.db,"},
            {"idevicebackup2", QStringList{"restore", "--system", "--no-reboot"} + password + QStringList{root},
             "Restore Successful"},
        };
        QString list;
        for (const auto& step : steps) {
            const ToolRun run = runTool(address, step.tool, QStringList{"-u", udid} + step.args);
            EXPECT_TRUE(run.output.contains(step.said)) << sample.toStdString() << "\n" << run.output.toStdString();
            list = step.args[0] == "list" ? run.output : list;
        }
        // Python's csv reader takes the list: a header and six files of four fields each.
        const ToolRun csv = runTool(address, "python3",
                                    {"-c", "import csv, sys; rows = list(csv.reader(sys.stdin)); "
                                           "print(len(rows), sorted({len(r) for r in rows}))"},
                                    list.toUtf8());
        EXPECT_EQ(csv.output.trimmed(), "7 [4]") << list.toStdString();
        int files = 0;
        for (QDirIterator it(SIM_SAMPLES "/" + sample, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString name = it.next().section('/', -2);
            files += simmanifest::isFileId(name.section('/', -1))
                     && fileBytes(root + "/" + udid + "/" + name) == fileBytes(it.filePath())
                     && fileBytes(content + "/" + name) == fileBytes(it.filePath());
        }
        EXPECT_EQ(files, 6);

        // Seen from the device: every lockdown session switched to TLS after StartSession.
        program.write("log\n");
        said.clear();
        while (!said.contains("\nlog " + udid.toUtf8()) && program.waitForReadyRead(20000))
            said += program.readAll();
        const int sessions = said.count(" lockdownd StartSession "), tls = said.count(" lockdownd TLS TLSv1.2 ");
        EXPECT_GE(sessions, 7);
        EXPECT_EQ(tls, sessions);
        EXPECT_FALSE(said.contains("TLSRefused"));
        program.write("quit\n");
        EXPECT_TRUE(program.waitForFinished(20000));
    }
}

}  // namespace
