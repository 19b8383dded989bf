#pragma once

#include <QByteArray>

// The names of the program's own temporaries: files written beside their destination and
// renamed onto it when whole (an upload from a phone, a copy into the cache). Each is
// hidden, so no listing shows it, and no other file the program makes looks like one, so
// a removal deletes it (other hidden entries stay) and a sweep at the next start finds
// what a run that did not unwind (a kill, a crash) left.

// A new name ".part-<16 hex digits>", drawn at random.
QByteArray g_newTemporaryName();
// Whether `name` is one: the form above, or ".upload-<hex>" and ".<32 hex>.part", the
// forms of earlier versions.
bool g_isTemporaryName(const QByteArray& name);
