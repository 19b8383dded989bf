#pragma once

#include <QDir>
#include <QString>

// The absolute, cleaned form of `path` (relative paths are taken under `root`) when it
// names something strictly inside `root`, or an empty text when it does not: when it
// climbs out with "..", is an absolute path elsewhere, or passes through a symbolic link
// (also a dangling one) that leads outside. Paths that come from a database are checked
// here before a file is read or written at them. `root` must exist; otherwise nothing
// is inside it.
QString confinedPath(const QDir& root, const QString& path);
