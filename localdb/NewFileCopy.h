#pragma once

#include <QString>

#include <functional>

// Copies the file `source` to `target`, which must not exist yet: the target is created
// exclusively, so nothing already there (a file, or a link that would lead elsewhere) is
// ever replaced or written through. The copy gets the source's modification and access
// times (when the file system takes them). A target left incomplete by a failure is
// removed.
// False on any failure, with the reason in `error` when given. Unlike QFile::copy it
// does not flush every copy to the disk, which costs milliseconds per file when
// thousands of attachment files are copied in one run. `cancelled`, when given, is asked
// between chunks: once it says true the copy stops, removes the target and fails.
// `copied`, when given, gets the bytes copied so far after each chunk.
bool g_copyToNewFile(const QString& source, const QString& target, QString* error = nullptr,
                     const std::function<bool()>& cancelled = {}, const std::function<void(qint64)>& copied = {});
