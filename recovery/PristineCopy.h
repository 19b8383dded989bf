#pragma once

#include <QString>
#include <QTemporaryDir>

// A private copy of an SQLite file with its -wal and -shm, taken before the recovery
// opens anything: whatever a connection to the original would write (a checkpoint of its
// log, emptied tables) can then never overwrite the free space that is to be carved,
// and the original is only read. A store in WAL mode keeps its current pages in the log,
// so the copy's log is checkpointed into the copy: the carving then reads the pages that
// a connection to the copy names. The copy goes with the object.
class PristineCopy {
public:
    // Throws std::runtime_error when the file cannot be copied. A log that cannot be
    // checkpointed is logged and left; the copy's main file is carved as it is.
    explicit PristineCopy(const QString& path);
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};
