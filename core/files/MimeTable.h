#pragma once

#include <QString>

// A fixed table between MIME types and file-name extensions (without the dot), held in an
// SQLite database in memory that is built on the first lookup. A type has one extension;
// an extension may belong to several types (mp4: audio/mpeg, then video/mp4). Lookups
// compare exactly; nothing throws: a failure gives the empty string.

// The extension stored for the type, or the empty string.
QString mimetype2ext(const QString& mt);

// The type stored for the extension, limited to types that begin with `prefix` (a LIKE
// pattern, ASCII letters in either case) when it is not empty. The type inserted first
// wins when several match; the empty string when none does.
QString ext2mimetype(const QString& ext, const QString& prefix);
