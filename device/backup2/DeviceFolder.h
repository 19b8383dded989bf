#pragma once

#include "core/files/BackupFolderLock.h"
#include "core/files/Fd.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>

// The device's folder <root>/<UDID> for one mobilebackup2 run. It is opened once, never
// through a symbolic link, and held as a descriptor. Every operation resolves its path
// against that descriptor when it runs, and the kernel keeps the resolution inside the
// folder: openat2 with RESOLVE_BENEATH (a link may lead only to another place inside),
// or, where the kernel has no openat2, a walk one folder at a time that follows no link
// at all. Nothing is judged in advance or remembered between operations, so a folder
// that turns into a link between two operations is not followed out.
//
// Paths are relative to the folder ("Snapshot/ab/abcdef"); the empty path is the folder
// itself, which may be listed but is never created, replaced, moved, copied or removed.
// A path of PATH_MAX bytes or more is refused, by the walk as by openat2.
// A link that is itself the entry an operation acts on is never followed: it is removed,
// moved or replaced as a link, and it is neither listed, read nor copied.
//
// While open (openThrow) it holds the folder's BackupFolderLock, so that no other run of
// the program changes the folder meanwhile, nor sweeps what this run writes there.
class DeviceFolder {
public:
    // One folder entry: its own name, 1 a file or 2 a folder, its size and last change.
    struct Entry {
        QString name;
        int type = 1;
        qint64 size = 0;
        QDateTime mtime;
    };

    // What an operation answers when its path would lead out of the folder (through a
    // link, or "..", or an absolute path), or names the folder itself: no QFile error
    // number has this value.
    static constexpr int Refused = 1000;

    DeviceFolder() = default;
    ~DeviceFolder();
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    // Opens <root>/<udid>, with `create` making it (and the root) first when missing, and
    // holds its lock: `held`, the caller's lock on that folder, when given (a second lock
    // of one folder refuses itself), else one of its own until close(). Missing without
    // `create`, the folder stays closed and holds nothing. Throws std::runtime_error when
    // <udid> is a link or anything else but a folder, or is not a plain name, and with
    // the lock's refusalText when another run holds the folder or it cannot be locked.
    void openThrow(const QDir& root, const QString& udid, bool create, const BackupFolderLock* held = nullptr);
    // Opens it as openThrow does, but without its lock, for reading only: nothing is
    // changed through it.
    void openUnlockedThrow(const QDir& root, const QString& udid);
    void close();
    bool isOpen() const { return fd >= 0; }
    QString udid() const { return name; }
    // The local path of `path`, for messages only: every access goes through the
    // descriptor.
    QString displayPath(const QString& path) const;

    // The path below this folder that a path of the device names ("<UDID>/Snapshot/x"),
    // cleaned of "." and ".." by its text. False when that path is empty, absolute,
    // holds a NUL, does not lie in the folder, or is the folder itself and `itself` is
    // false.
    bool relativeOf(const QString& devicePath, bool itself, QString& path) const;

    // The path of a file of the program's own beside the folder, "<root>/<udid><suffix>":
    // outside the folder, where no device message reaches. Throws std::logic_error before
    // openThrow.
    QString besidePath(const QString& suffix) const;

    // A file being received, written under a temporary name (g_newTemporaryName) in its
    // folder and renamed into its place by finish(): what was there (a link, a file with
    // other names too) is replaced, never written through, and stays whole until then.
    // One that goes unfinished is removed, by its destructor or by the next run's sweep
    // (removeTemporaries). Opened otherwise (not by openToWrite), it is a plain QFile.
    class Upload : public QFile {
    public:
        Upload() = default;
        ~Upload() override;
        // Closes the file and puts it in its place: 0, or QFile::RenameError with the
        // reason in `error`.
        int finish(QString& error);

    private:
        friend class DeviceFolder;
        Fd dir;
        QByteArray temporary;
        QByteArray name;
    };

    // The operations. Those answering int give 0, Refused, or a QFile error number with
    // the reason in `error`.
    // The files and folders in the folder at `path` (no hidden ones, no links); a missing
    // folder lists nothing.
    int list(const QString& path, QList<Entry>& entries) const;
    // What is at `path` (a link is reported as what it is, a file of type 1); false when
    // nothing is.
    bool info(const QString& path, Entry& entry) const;
    // Makes the folder with the missing folders above it; an existing entry is left.
    int makeFolder(const QString& path) const;
    // Opens `file` on a new file for `path`, making the folders above it (a folder at
    // `path` is an error).
    int openToWrite(const QString& path, Upload& file, QString& error) const;
    // Opens `file` on the regular file at `path`; 0 with `file` closed when there is none
    // (missing, a folder, a link).
    int openToRead(const QString& path, QFile& file, QString& error) const;
    // Renames `from` onto `to`, which is removed first (a folder with its tree); a missing
    // source changes nothing. A folder is never moved into itself.
    int move(const QString& from, const QString& to, QString& error) const;
    // Copies a file or a folder tree, however deep, holding a few descriptors; a link in
    // the source is not copied, one at the destination is replaced. A missing source
    // creates nothing.
    int copy(const QString& from, const QString& to, QString& error) const;
    // Removes a file, a link or a folder tree, however deep (g_removeEntryAt: hidden
    // entries but the program's own temporaries stay, and with them the folders that hold
    // them). A missing path is no failure; anything that stays is QFile::RemoveError with
    // the reason in `error`.
    int remove(const QString& path, QString& error) const;
    // Removes the temporaries that uploads of earlier runs left when they ended without
    // unwinding (a kill, a crash), anywhere in the folder. False with the reason in
    // `error` when some may stay.
    bool removeTemporaries(QString& error) const;

    // Tests: resolve by the walk, as on a kernel without openat2; false asks the kernel
    // for openat2 again.
    static void setWalkOnly(bool walk);

private:
    void openFolderThrow(const QDir& root, const QString& udid, bool create);
    // Before a step that writes: whether the lock still holds the folder (confirmThrow),
    // else false with why in `error`.
    bool confirmed(QString& error) const;

    int fd = -1;
    std::unique_ptr<BackupFolderLock> own;
    const BackupFolderLock* lock = nullptr;  // own, or the caller's; none when opened unlocked
    QString name;
    QString path;
};
