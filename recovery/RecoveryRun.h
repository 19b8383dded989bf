#pragma once

#include "platform/sqlite/Sqlite3DB.h"
#include "recovery/PristineCopy.h"
#include "recovery/RecoveryPass.h"
#include "recovery/RecoveryProgress.h"
#include "recovery/Sqlite3File.h"

#include <optional>

class AbsDb;

// What every recovery run over an sms.db sets up before it reads a row: a private copy of
// the file, a read-only connection to the copy for its live state, the copy mapped as raw
// bytes, the progress report and one edit of the recycle database. The edit begins only
// once the copy is open and mapped; commit() keeps what the run stored, and leaving
// without it (an exception) rolls it back. Everything goes with the object.
class RecoveryRun {
public:
    // Throws std::runtime_error when the file cannot be copied, opened or mapped.
    RecoveryRun(const QString& dbPath, QObject* progress, AbsDb& recycle);

    Sqlite3DB& live() { return m_live; }
    const Sqlite3File& file() const { return m_file; }
    RecoveryProgress& progress() { return m_progress; }
    void commit() { m_edit->commit(); }

private:
    PristineCopy m_copy;
    Sqlite3DB m_live;
    Sqlite3File m_file;
    RecoveryProgress m_progress;
    std::optional<RecycleEdit> m_edit;
};
