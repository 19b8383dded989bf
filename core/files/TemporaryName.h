#pragma once

#include <QByteArray>

// The names of the program's own temporaries: files written beside their destination and
// renamed onto it when whole (an upload from a phone, a copy into the cache). Each is
// hidden, so no listing shows it, and no other file the program makes looks like one, so
// a removal deletes it (other hidden entries stay) and a sweep at the next start finds
// what a run that did not unwind (a kill, a crash) left.

// A new name ".part-<16 hex digits>", drawn at random.
QByteArray g_newTemporaryName();
// Whether `name` is one: the form above (with the ".empty" file or SQLite log that a
// working copy of a database under that name has beside it), or ".upload-<hex>" and
// ".<32 hex>.part", the forms of earlier versions; or a hidden file that a backup's
// change leaves beside its index until it is done: a new index written aside
// (".Manifest-<6>.db" or ".mbdb", with its logs, and the copy of an encrypted one that
// earlier versions wrote aside of it, ".Manifest-<6>.db.<6>"), the pruned copy of the
// index that a transfer to an iPhone writes beside its destination (".Manifest-<6>.tmp",
// with its logs), and the list of stored files a merge replaces (".parvellix-swap-<6>",
// ".parvellix-swap" as earlier versions named it, and the copy of one written aside of
// it, ".parvellix-swap.<6>"). The next change to that
// backup, or its next opening, settles what they tell; a folder that is removed whole or
// swept takes them with it.
bool g_isTemporaryName(const QByteArray& name);
// The working file that the temporary `name` goes with: for a working copy's log or its
// ".empty" file, the copy's own name; empty for any other name.
QByteArray g_temporaryOwner(const QByteArray& name);

// The hidden file by which the program locks a folder for a change to it (an iTunes
// backup's): no temporary, never swept; a removal of the whole folder takes it only when
// no run holds its lock.
extern const char g_folderLockName[];
