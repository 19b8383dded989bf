#include "itunes/BackupUndo.h"

#include "core/files/DataFolder.h"
#include "core/files/RenameOver.h"
#include "itunes/MBDBParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>

#include <stdexcept>

#include <unistd.h>

namespace {

// The list of what was kept; its presence means a change is undecided.
const char kList[] = "kept";
// Present once only deleting the folder settles the change: it may have left the folder,
// or putting it back failed.
const char kDiscardOnly[] = "discard-only";

// The index in either layout, with the files SQLite may leave beside it.
const QStringList& indexNames()
{
    static const QStringList names{QStringLiteral("Manifest.db"), QStringLiteral("Manifest.db-journal"),
                                   QStringLiteral("Manifest.db-wal"), QStringLiteral("Manifest.db-shm"),
                                   QStringLiteral("Manifest.mbdb")};
    return names;
}

// A second name for the file where the file system has hard links, else a copy.
bool keepCopy(const QString& from, const QString& to, bool mayLink)
{
    if (mayLink && ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

}  // namespace

BackupUndo::BackupUndo(const QDir& backupFolder)
    : folder(backupFolder.absolutePath()), undo(backupFolder.absolutePath() + QStringLiteral(".undo"))
{
}

bool BackupUndo::pending() const
{
    return undo.exists(QLatin1String(kList));
}

void BackupUndo::keepThrow(const QStringList& fileIds, const QStringList& temporaryNames)
{
    // Whatever an earlier run left is settled before anything new is kept.
    if (undo.exists())
        recover(folder);
    if (!folder.exists())
        throw std::runtime_error(QStringLiteral("%1 is gone").arg(folder.path()).toUtf8().toStdString());
    QStringList names = indexNames();
    for (const QString& id : fileIds)
        names << folder.relativeFilePath(MBDBParser::getBKFilePath(folder, id, false));
    names.removeDuplicates();

    const auto fail = [this](const QString& text) {
        removeKept();
        throw std::runtime_error(text.toUtf8().toStdString());
    };
    if (!g_mkPrivatePath(undo.path()))
        fail(QStringLiteral("cannot create %1").arg(undo.path()));
    // A line's number names the copy kept for it.
    QByteArray list;
    int line = 0;
    for (const QString& name : names) {
        const QString path = folder.absoluteFilePath(name);
        const bool had = QFileInfo(path).isFile();
        // The index is rewritten in place: only a copy keeps it.
        if (had && !keepCopy(path, undo.absoluteFilePath(QString::number(line)), !indexNames().contains(name)))
            fail(QStringLiteral("cannot keep a copy of %1 in %2").arg(path, undo.path()));
        list += (had ? "+ " : "- ") + name.toUtf8() + '\n';
        ++line;
    }
    for (const QString& name : temporaryNames)
        list += "- " + name.toUtf8() + '\n';
    QSaveFile file(undo.absoluteFilePath(QLatin1String(kList)));
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size() || !file.commit())
        fail(QStringLiteral("cannot write %1. %2").arg(file.fileName(), file.errorString()));
}

void BackupUndo::markDiscardOnly()
{
    QFile mark(undo.absoluteFilePath(QLatin1String(kDiscardOnly)));
    if (!mark.open(QIODevice::WriteOnly))
        qWarning() << "BackupUndo: cannot write" << mark.fileName() << mark.errorString();
}

void BackupUndo::drop()
{
    removeKept();
}

QList<BackupUndo::Entry> BackupUndo::readEntries() const
{
    QFile file(undo.absoluteFilePath(QLatin1String(kList)));
    QList<Entry> entries;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QString name = QString::fromUtf8(line.mid(2));
        // A list that names anything outside the folder is not ours to follow.
        if (line.size() < 3 || (line[0] != '+' && line[0] != '-') || QDir::isAbsolutePath(name)
            || QDir::cleanPath(name).startsWith(QLatin1String("..")))
            throw std::runtime_error("unreadable list of kept files");
        entries.append({line[0] == '+', name});
    }
    return entries;
}

bool BackupUndo::putBack()
{
    if (!pending() || !folder.exists())
        return removeKept();
    bool whole = true;
    try {
        const QList<Entry> entries = readEntries();
        for (int n = 0; n < entries.size(); ++n) {
            const QString path = folder.absoluteFilePath(entries[n].name);
            const QString kept = undo.absoluteFilePath(QString::number(n));
            // A kept copy that is gone was put back by a put-back that was cut short.
            if (entries[n].had && QFileInfo::exists(kept))
                whole &= QDir().mkpath(QFileInfo(path).path()) && g_renameOver(kept, path);
            else if (!entries[n].had && QFileInfo::exists(path))
                whole &= QFile::remove(path);
        }
    } catch (const std::exception& e) {
        qWarning() << "BackupUndo:" << undo.path() << e.what();
        whole = false;
    }
    if (whole)
        return removeKept();
    qWarning() << "BackupUndo: cannot put back" << folder.path() << "; it is deleted";
    markDiscardOnly();  // half put back: from now on only deleting it settles it
    discard();
    return false;
}

bool BackupUndo::discard()
{
    QString error;
    if (!g_delDirCascade(folder.path(), &error)) {
        // Kept, so that the next attempt tries again.
        qWarning() << "BackupUndo: cannot delete" << folder.path() << error;
        return false;
    }
    return removeKept();
}

bool BackupUndo::removeKept()
{
    // The list goes first: without it the rest is nothing undecided.
    QFile::remove(undo.absoluteFilePath(QLatin1String(kList)));
    return !undo.exists() || g_delDirCascade(undo.path());
}

void BackupUndo::recover(const QDir& backupFolder)
{
    BackupUndo left(backupFolder);
    if (!left.pending())
        left.removeKept();
    else if (left.undo.exists(QLatin1String(kDiscardOnly)))
        left.discard();
    else
        left.putBack();
}
