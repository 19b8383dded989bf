#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// The data folder and the file helpers that every subsystem uses. None of these throws:
// failures fall back silently as each comment says.

// The product identifier that names the data folder and the redirect file.
extern const char* const g_productId;

// "Library/Application Support" under the home folder.
QDir g_osAppDir();
// "QuorVallent" in g_osAppDir().
QString g_defaultSaveDirPath();
// The base folder named by the redirect file when that path exists, else empty.
QString g_dataSaveDirLink();
void g_setDataSaveDirLink(const QString& path);
// The data folder (computed once per run, re-created whenever it is missing). It holds
// message data, so it is readable by this user only (0700), made so again at the first
// call of a run when someone has widened it.
QDir g_dataSaveDir();
// The same folder (made when missing), its mode left as it is: for the start's claim of
// the folder, before which nothing of a folder that another run holds may change.
QDir g_dataSaveDirAsFound();
// "local_databases" in the data folder, created when missing.
QDir g_localDbDir();

// Message data in the data folder is kept from the machine's other users, whatever the
// umask: every folder the program makes there is made by g_mkPrivatePath, and every file
// it writes there is made private by g_makeFilePrivate as soon as it exists (the folders
// above it already shut others out, so nothing is readable meanwhile). SQLite gives a
// database's journal and log files the database file's mode. Exports and extracted
// files go where the user chose, with the user's umask.
//
// Makes `path` and every missing folder above it, each created with mode 0700. False
// when a folder could not be made.
bool g_mkPrivatePath(const QString& path);
// Gives the file at `path` mode 0600 (readable and writable by this user only).
void g_makeFilePrivate(const QString& path);

// Deletes a folder with its content (g_removeEntryAt: hidden entries but the program's
// own temporaries stay, and with them their folders). Symbolic links are removed as
// links, never followed, so nothing outside the folder is touched; a file that is no
// link is left. False with the reason in `error` when anything of it stays.
bool g_delDirCascade(const QString& path, QString* error = nullptr);
// Removes the program's own temporaries that runs which did not unwind left anywhere in
// the folder tree at `path` (g_removeTemporariesIn); one that a live run of this or
// another process holds (FileHold) stays. A missing folder holds none.
bool g_delTemporaries(const QString& path, QString* error = nullptr);
// The path itself when nothing is there, else the first free "name(n).suffix".
QString g_getValidFilePath(const QString& path);
// The name without the characters \ / : * ? " < > | LF CR TAB, trimmed.
QString g_formatFileName(const QString& name);
// The most bytes a file system takes in one file name (one path component), in UTF-8.
const int kMaxFileNameBytes = 255;
// The longest start of `text` that takes at most `bytes` bytes of UTF-8, never cutting
// a character (nor a surrogate pair) in two.
QString g_cutToUtf8Bytes(const QString& text, int bytes);
// Opens a file, folder or link with its default application (never through a shell).
void g_openFileOrFolder(const QString& path);
void g_openLink(const QString& link);

// 32 lower-case hexadecimal digits of the MD5 of the UTF-8 bytes.
QString g_pathHash(const QString& text);
QString g_md5(const QString& text);
// MD5 of the bytes in lower-case hexadecimal, as 8-4-4-4-12 groups when `dashed`.
QString g_md5(const QByteArray& bytes, bool dashed);

namespace detail {
// Forgets the data folder computed so far, so that the next g_dataSaveDir() reads the
// redirect file again. For tests that change HOME or the redirect within one process.
void resetDataSaveDirForTest();
}  // namespace detail
