#include "recovery/RecoveryRun.h"

RecoveryRun::RecoveryRun(const QString& dbPath, QObject* progress, AbsDb& recycle)
    : m_copy(dbPath), m_file(m_copy.path()), m_progress(progress)
{
    m_live.openThrow(m_copy.path(), Sqlite3DB::ReadOnly);
    m_live.guardOutsideFile(dbPath);
    m_file.open();
    m_edit.emplace(recycle);
}
