#include "itunes/StoredFileSwap.h"

#include "core/files/FileSha256.h"
#include "core/files/RenameOver.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

namespace {

const char kList[] = ".parvellix-swap";
const char kStagedSuffix[] = ".parvellix-new";
const char kKeptSuffix[] = ".parvellix-old";

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// A stored file's name relative to the folder: its id, in its subfolder in new folders.
bool isStoredName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^([0-9a-f]{2}/)?[0-9a-f]{40}$"));
    return form.match(name).hasMatch();
}

bool removeIfThere(const QString& path)
{
    return !QFileInfo(path).isFile() || QFile::remove(path);
}

// "<mark> <name> <size> <SHA-256 hex>" of the file `path`; empty when it cannot be read.
QByteArray indexLine(const QString& path, const QString& name, const char* mark = "= ")
{
    QFile file(path);
    const QByteArray sha = file.open(QIODevice::ReadOnly) ? g_fileSha256(file) : QByteArray();
    if (sha.isEmpty())
        return QByteArray();
    return mark + name.toUtf8() + ' ' + QByteArray::number(file.size()) + ' '
           + sha.toHex();
}

// Whether the index that `line` records ("= " or "< ") is the one in `folder` now.
bool isIndexNow(const QDir& folder, const QByteArray& line)
{
    const QList<QByteArray> recorded = line.split(' ');
    return recorded.size() == 4 && (recorded[1] == "Manifest.db" || recorded[1] == "Manifest.mbdb")
           && indexLine(folder.absoluteFilePath(QString::fromLatin1(recorded[1])), QString::fromLatin1(recorded[1]),
                        line.left(2).constData())
                  == line;
}

}  // namespace

StoredFileSwap::StoredFileSwap(const QDir& backupFolder) : folder(backupFolder.absolutePath())
{
}

QString StoredFileSwap::stagedName(const QString& stored)
{
    return stored + QLatin1String(kStagedSuffix);
}

QString StoredFileSwap::keptName(const QString& stored)
{
    return stored + QLatin1String(kKeptSuffix);
}

void StoredFileSwap::writeListThrow() const
{
    QByteArray list;
    for (const Entry& entry : entries)
        list += (entry.had ? "+ " : "- ") + entry.name.toUtf8() + '\n';
    list += before + '\n';
    if (!index.isEmpty())
        list += index + '\n';
    QSaveFile file(folder.absoluteFilePath(QLatin1String(kList)));
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size() || !file.commit())
        failWith(QStringLiteral("can not write %1. %2").arg(file.fileName(), file.errorString()));
}

void StoredFileSwap::beginThrow(const QStringList& storedFiles)
{
    entries.clear();
    index.clear();
    before.clear();
    for (const QString& name : {QStringLiteral("Manifest.db"), QStringLiteral("Manifest.mbdb")}) {
        if (before.isEmpty() && folder.exists(name))
            before = indexLine(folder.absoluteFilePath(name), name, "< ");
    }
    for (const QString& stored : storedFiles)
        entries.append({QFileInfo(stored).isFile(), folder.relativeFilePath(stored)});
    writeListThrow();
}

void StoredFileSwap::recordIndexThrow(const QString& copy, const QString& indexFile)
{
    index = indexLine(copy, QFileInfo(indexFile).fileName());
    if (index.isEmpty())
        failWith(QStringLiteral("can not read %1").arg(copy));
    writeListThrow();
}

void StoredFileSwap::finishThrow()
{
    settleListThrow(Forward);
}

void StoredFileSwap::undoThrow()
{
    settleListThrow(Back);
}

void StoredFileSwap::settleListThrow(Way way)
{
    const bool forward = way != Back;
    for (const Entry& entry : entries) {
        const QString stored = folder.absoluteFilePath(entry.name);
        const QString kept = keptName(stored);
        bool done = removeIfThere(stagedName(stored));
        if (way != Back)
            done &= removeIfThere(kept);
        else if (QFileInfo(kept).isFile())
            done &= g_renameOver(kept, stored);
        else if (!entry.had)
            done &= removeIfThere(stored);
        if (!done)
            failWith(QStringLiteral("can not settle the change to %1 left unfinished: %2 can not be %3.")
                         .arg(folder.path(), stored, forward ? QStringLiteral("kept") : QStringLiteral("put back")));
    }
    if (!QFile::remove(folder.absoluteFilePath(QLatin1String(kList))) && folder.exists(QLatin1String(kList)))
        failWith(QStringLiteral("can not remove %1").arg(folder.absoluteFilePath(QLatin1String(kList))));
    entries.clear();
}

void StoredFileSwap::sweepThrow() const
{
    const QStringList forms{QLatin1String("*") + QLatin1String(kStagedSuffix), QLatin1String("*") + QLatin1String(kKeptSuffix)};
    for (QDirIterator it(folder.path(), forms, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString left = it.next();
        const QString stored = left.chopped(int(qstrlen(kKeptSuffix)));  // both suffixes are as long
        if (!isStoredName(folder.relativeFilePath(stored)))
            continue;
        const bool done = left.endsWith(QLatin1String(kStagedSuffix)) ? QFile::remove(left)
                                                                       : QFileInfo(stored).isFile() || g_renameOver(left, stored);
        if (!done)
            failWith(QStringLiteral("can not remove or put back %1").arg(left));
    }
}

void StoredFileSwap::settleThrow(const QDir& backupFolder)
{
    StoredFileSwap swap(backupFolder);
    QFile list(swap.folder.absoluteFilePath(QLatin1String(kList)));
    if (list.exists()) {
        if (!list.open(QIODevice::ReadOnly))
            failWith(QStringLiteral("can not read %1. %2").arg(list.fileName(), list.errorString()));
        for (const QByteArray& line : list.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QString name = QString::fromUtf8(line.mid(2));
            if (line.startsWith("= ") || line.startsWith("< ")) {
                (line[0] == '=' ? swap.index : swap.before) = line;
                continue;
            }
            // The list is written whole: a line naming anything but a stored file is not
            // the program's, and is not followed.
            if ((line.startsWith("+ ") || line.startsWith("- ")) && isStoredName(name))
                swap.entries.append({line[0] == '+', name});
        }
        // An index that is neither the old one nor the new one was written since by
        // another (a phone's backup, iTunes): its stored files are its own, and stay.
        Way way = Back;
        if (isIndexNow(swap.folder, swap.index))
            way = Forward;
        else if (!swap.before.isEmpty() && !isIndexNow(swap.folder, swap.before))
            way = Drop;
        swap.settleListThrow(way);
    }
    swap.sweepThrow();
}
