#pragma once

#include <QByteArray>
#include <QString>

// Removes the entry `name` of the open folder `dir`, following no link: a file, a link or
// any other non-folder alone, a folder with its whole tree. Hidden entries (names that
// begin with ".") stay, and with them the folders that hold them.
//
// However deep the tree, the walk holds a few descriptors: it goes down from a folder
// into one of its folders, and back up through "..", which must be the folder it came
// from; a tree moved meanwhile is left where it went. True when all but those hidden
// entries is gone (a missing entry too); false with the reason in `error` when something
// else stays.
bool g_removeEntryAt(int dir, const QByteArray& name, QString* error = nullptr);
