#pragma once

#include <QByteArray>
#include <QString>

// Removes the entry `name` of the open folder `dir`, following no link: a file, a link or
// any other non-folder alone, a folder with its whole tree. Hidden entries (names that
// begin with ".") stay, and with them the folders that hold them; the program's own
// temporaries (g_isTemporaryName) go like any other file, except one that a live run
// holds (FileHold), or whose working file it holds (g_temporaryOwner): that stays as a
// hidden entry does. So does a folder's lock file (g_folderLockName) while a run holds
// its lock; it goes otherwise.
//
// However deep the tree, the walk holds a few descriptors (FolderWalk): a tree moved
// elsewhere meanwhile is left where it went. True when the entry is gone (a missing
// entry too); false with the reason in `error` when it stays, with what kept it: a hidden
// entry, a failure, a move.
bool g_removeEntryAt(int dir, const QByteArray& name, QString* error = nullptr);

// Removes the program's own temporaries (g_isTemporaryName) from the whole tree of the
// open folder `folder`, leaving everything else, and those that a live run holds as
// above. False with the reason in `error` when a part of the tree could not be gone
// through or a temporary that no run holds stays.
bool g_removeTemporariesIn(int folder, QString* error = nullptr);

// Removes the program's temporary `name` (a file) of the open folder `folder`, unless a
// live run holds it, or holds the working file it goes with (FileHold). 0 when it is
// gone, EWOULDBLOCK when it stays for a run (or is no file, or no flock on its file
// system can tell), else why it stays.
int g_removeTemporaryAt(int folder, const QByteArray& name);
