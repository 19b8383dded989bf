#pragma once

#include <QByteArray>
#include <QString>

// Paths the tests share: the public real-world files beside the repository, and a
// helper that copies one of them into a writable temporary place before it is opened
// (SQLite writes -wal/-shm files beside a database, and the shared folder is read-only).
namespace testenv {

// The shared folder (PARVELLIX_SHARED_DIR, or ../shared beside the source tree).
QString sharedDir();

// A file or folder under shared/realdata.
QString realData(const QString& relative);

// The bytes of a real attributedBody blob (imessage-exporter-blobs/streamtyped/`name`).
QByteArray streamtypedBlob(const QString& name);

// Copies the file at `source` into `folder` (created when missing) and returns the
// copy's path; throws std::runtime_error when the copy fails.
QString copyInto(const QString& source, const QString& folder);

// The test's home folder (set by the test main to a fresh temporary folder).
QString home();

}  // namespace testenv
