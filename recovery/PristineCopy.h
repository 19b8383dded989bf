#pragma once

#include <QString>
#include <QTemporaryDir>

// A private copy of an SQLite file with its -wal and -shm, taken before the recovery
// opens anything: whatever a connection to the original would write (a checkpoint of its
// log, emptied tables) can then never overwrite the free space that is to be carved,
// and the original is only read. The copy goes with the object.
class PristineCopy {
public:
    // Throws std::runtime_error when the file cannot be copied.
    explicit PristineCopy(const QString& path);
    const QString& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};
