#pragma once

// Merges run in child processes, held or stopped at any of their steps, and what the
// backup reads back afterwards: through the program and through an independent reader.

#include "tests/itunes/BackupFixture.h"
#include "tests/itunes/workers/WorkerRun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

// The plaintext that copyFile gives for the item of (domain, path).
inline QByteArray copiedOut(BackupManifest& backup, const QString& domain, const QString& path, const QString& to)
{
    BackupManifest::_FileNode node;
    node.item = MBDBParser::parse(backup).items.value(MBDBParser::getFileHashName(domain, path));
    backup.copyFile(&node, to, nullptr, nullptr);
    return fixture::readAll(to);
}

// What the fixture generator's own reader (Python, not this program's code) finds in an
// encrypted backup: by "domain-path", the plaintext's SHA-1 and the stored key.
inline QJsonObject readIndependently(const BackupManifest& backup, const QString& password)
{
    QProcess python;
    python.start("python3", {PARVELLIX_FIXTURES_DIR "/../../tools/itunes_backup.py", "--read", backup.dir.absolutePath(), password});
    python.waitForFinished(60000);
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The lists of merges in `folder`: each merge's own (".parvellix-swap-<6>"), or as an
// earlier version named it.
inline QStringList mergeListsIn(const QString& folder)
{
    return QDir(folder).entryList({".parvellix-swap", ".parvellix-swap-??????"}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Runs a merge of `items` into `backup`: the form's result, 1 after success.
using MergeRun = std::function<int(BackupManifest& backup, const QList<MergeItem>& items)>;

// Starts a merge of "first merge's sms.db" and a new attachment in a child, which `step`
// may stop or hold; the child exits with 0 when the merge succeeded. `setUp` runs first
// in the child (a data folder of its own, say); `run` runs the merge (runMerge when empty).
inline pid_t startMergeInChild(const QString& name, const QString& folder, QTemporaryDir& temp,
                               const std::function<void(int)>& step, const std::function<void()>& setUp = {},
                               const MergeRun& run = {})
{
    const pid_t child = fork();
    if (child == 0) {
        if (setUp)
            setUp();
        int n = 0;
        detail::setMergeCommitStepForTest([&] { step(n++); });
        BackupManifest backup(folder);
        fixture::openUnlocked(backup, name);
        const MergeRun merge = run ? run : [](BackupManifest& b, const QList<MergeItem>& items) { return runMerge(b, items); };
        const int merged = merge(backup, {MergeItem("HomeDomain", fixture::writeFile(temp.filePath("s"), "first merge's sms.db"), "Library/SMS/sms.db", true, true),
                                             MergeItem("MediaDomain", fixture::writeFile(temp.filePath("n"), QByteArray(5000, 'n')), "Library/SMS/Attachments/ef/01/n.jpg", false, false)});
        _exit(merged == 1 ? 0 : 1);
    }
    return child;
}

inline int waitFor(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Runs the merge of startMergeInChild, holds it at its step `holdAt` while `whileHeld`
// runs here, then lets it finish; true when it succeeded.
inline bool whileMergeHeld(const QString& name, const QString& folder, QTemporaryDir& temp, int holdAt,
                           const std::function<void()>& whileHeld, const std::function<void()>& setUp = {},
                           const MergeRun& run = {})
{
    int held[2], release[2];
    if (pipe(held) != 0 || pipe(release) != 0)
        return false;
    const pid_t child = startMergeInChild(name, folder, temp, [&](int step) {
        char c = 'h';
        if (step == 0) {
            close(held[0]);
            close(release[1]);
        }
        if (step == holdAt && (write(held[1], &c, 1) != 1 || read(release[0], &c, 1) != 1))
            _exit(2);
    }, setUp, run);
    // Each side keeps only its own ends, so that either one's end shows to the other.
    close(held[1]);
    close(release[0]);
    char c = 0;
    const bool reached = read(held[0], &c, 1) == 1;
    if (reached)
        whileHeld();
    const bool released = reached && write(release[1], &c, 1) == 1;
    close(release[1]);
    close(held[0]);
    const int status = waitFor(child);
    return released && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
