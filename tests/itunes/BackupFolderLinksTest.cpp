#include "BackupFixture.h"

#include "itunes/BackupUndo.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using fixture::folderState;
using fixture::writeFile;

namespace {

const QString kSmsId = QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28");

// What opening the backup at `folder` (its index read, what a merge left settled) says,
// run in a child so that a wait on a file fails the test instead of holding it: empty
// when it opened, "no end" when it did not end within 20 seconds.
QString openInChild(const QString& folder)
{
    int words[2];
    if (pipe(words) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(words[0]);
        alarm(20);
        QByteArray said;
        try {
            BackupManifest backup(folder);
            backup.readManifestInfo();
            backup.parseInfo();
        } catch (const std::exception& e) {
            said = e.what();
        }
        _exit(write(words[1], said.constData(), size_t(said.size())) == said.size() ? 0 : 1);
    }
    close(words[1]);
    QByteArray said;
    char chunk[4096];
    for (ssize_t n; (n = read(words[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, int(n));
    close(words[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(said) : QStringLiteral("no end");
}

}  // namespace

// A received backup whose subfolder is a link into the user's own, with a list of a merge
// naming a file through it, or whose list is a pipe, a link or larger than any merge
// writes: opening it is refused in words within seconds, and the own backup stays as it
// was to the byte.
TEST(BackupFolderLinks, OpeningAReceivedBackupNeverReachesOutOfItNorWaitsOnAFile)
{
    enum List { ThroughTheLink, Pipe, Link, Huge };
    for (const List list : {ThroughTheLink, Pipe, Link, Huge}) {
        SCOPED_TRACE(list);
        QTemporaryDir temp;
        QString own;
        const QString received = fixture::receivedBesideOwn("b-plain-db", temp, own);
        const auto ownBefore = folderState(own);
        const QString path = received + "/.parvellix-swap";
        if (list == ThroughTheLink)
            writeFile(path, "- 3d/" + kSmsId.toLatin1() + "\n");
        if (list == Pipe) {
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (list == Link) {
            ASSERT_TRUE(QFile::link(own + "/3d/" + kSmsId, path));
        }
        if (list == Huge) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30));
        }

        const QString said = openInChild(received);
        const QString expected = list == ThroughTheLink ? received + "/3d is a link or not a folder"
                                 : list == Pipe         ? "can not read " + path + ": it is a named pipe"
                                 : list == Link         ? "can not read " + path + ": it is a link"
                                                        : "can not read " + path + ": it is larger than the";
        EXPECT_TRUE(said.contains(expected)) << said.toStdString();
        EXPECT_EQ(folderState(own), ownBefore);
    }
}

// Without a list it opens, but a stored file of it is not read through the link, nor
// kept for a transfer's undo.
TEST(BackupFolderLinks, AStoredFileInALinkedSubfolderIsNeitherCopiedOutNorKept)
{
    QTemporaryDir temp;
    QString own;
    const QString received = fixture::receivedBesideOwn("b-plain-db", temp, own);
    BackupManifest backup(received);
    backup.readManifestInfo();
    backup.parseInfo();
    BackupManifest::_FileNode node;
    node.item = MBDBParser::parse(backup).items.value(kSmsId);
    try {
        backup.copyFile(&node, temp.filePath("out"), nullptr, nullptr);
        ADD_FAILURE() << "copied through the link";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString(e.what()).contains(received + "/3d is a link or not a folder")) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("out")));

    BackupUndo undo(backup.dir);
    try {
        undo.keepThrow({kSmsId}, {});
        ADD_FAILURE() << "kept through the link";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString(e.what()).contains(received + "/3d is a link or not a folder")) << e.what();
    }
    EXPECT_FALSE(undo.pending());
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(own + "/3d/" + kSmsId).constData(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);  // no second name for it was made
}
