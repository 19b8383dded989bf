#pragma once

#include "core/files/Fd.h"
#include "core/files/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// An open folder whose entries are reached only inside it, as a folder that someone else
// may have filled (a backup received from another computer) must be: each part of an
// entry's name ("3d/3d0d7e...", parts joined by "/") is opened from the open folder
// without following a link (openat with O_NOFOLLOW, O_DIRECTORY for a subfolder), and an
// entry is created, renamed and removed relative to the open folder that holds it
// (renameat, unlinkat). The folder itself may be reached through a link when it is opened
// (a folder moved to another disk and linked back); nothing inside it is followed.
//
// A link, or anything but a folder, where a subfolder should be, and a link or a special
// file where a file should be, is refused: the calls that end in "Throw" throw
// std::runtime_error in words that name the entry, and nothing outside the folder is
// read or changed.
class ConfinedFolder {
public:
    // Opens the folder at `path`.
    explicit ConfinedFolder(const QString& path);
    // The folder already open as `fd` (a folder that a lock holds), named `path` in words;
    // a copy of the descriptor is held.
    ConfinedFolder(const QString& path, int fd);

    bool ok() const { return top.ok(); }
    int fd() const { return top.get(); }
    const QString& path() const { return folderPath; }
    // The entry's path, for words.
    QString pathOf(const QString& name) const;
    // The name of the entry at `path` (absolute, or relative to the folder); throws when
    // it lies outside the folder.
    QString nameOfThrow(const QString& path) const;

    enum Kind { Missing, File, Folder, Other };
    // What `name` is, its last part not followed (a link is Other); Missing also when a
    // folder on the way is missing. `info` gets its status when it is there.
    Kind kindThrow(const QString& name, struct stat* info = nullptr) const;
    // The open folder that holds `name`, its missing folders made (0755) when `make`;
    // `base` gets the last part. Not open when a folder on the way is missing.
    Fd parentThrow(const QString& name, bool make, QByteArray& base) const;
    // The regular file `name`, open for reading; missing() when nothing is at its name (nor
    // a folder on the way). A pipe, a device or a link there throws, without waiting on it.
    RegularFile openFileThrow(const QString& name) const;
    // A new regular file `name`, open for writing, its folders made; whatever file was at
    // its name goes first.
    Fd createFileThrow(const QString& name, mode_t mode = 0644) const;
    // Writes `bytes` to the disk as the file `name`: whole beside it under a temporary
    // name (`aside`, by default g_newTemporaryName), then renamed over it.
    void replaceFileThrow(const QString& name, const QByteArray& bytes, const QByteArray& aside = QByteArray()) const;
    // Renames the file `from` over `to`, in one step.
    void renameThrow(const QString& from, const QString& to) const;
    // Removes the file (or link) `name`; false when nothing was there.
    bool removeThrow(const QString& name) const;
    // Flushes the folder's own entries to the disk.
    void sync() const;
    // The path that reaches the open file `fd` itself, whatever its name leads to
    // meanwhile, for a reader that takes a path.
    static QString pathOfOpen(int fd);
    // The path that reaches the entry `name` (the folder itself when empty) through this
    // open folder, whatever the folder's own path names meanwhile.
    QString reach(const QString& name = QString()) const;
    // Refuses the entry `name`, found to be no `expected` ("file", "folder"), in words.
    [[noreturn]] void refuseThrow(const QString& name, const char* expected) const;

private:
    [[noreturn]] void failThrow(const QString& name, const char* expected, int error) const;

    QString folderPath;
    Fd top;
};
