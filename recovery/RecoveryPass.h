#pragma once

#include "recovery/CarveLayout.h"
#include "recovery/RecoveryProgress.h"
#include "recovery/Sqlite3File.h"

#include <QList>
#include <QSet>

#include <functional>

class AbsDb;

// The course that every recovery run over one table of an sms.db takes, on a mapped file:
//   free-list phase   the trunk chain (each trunk once); the pages it lists are collected,
//                     and every cell of a table leaf among or under them is decoded whole;
//   table leaves      the leaves of the table's b-tree are collected after them;
//   free-space phase  every collected page (each once) is carved with each candidate
//                     layout in order, one progress report per page.
// A cancelled progress ends the phase it is in; the caller commits what it stored.
class RecoveryPass {
public:
    RecoveryPass(const Sqlite3File& file, RecoveryProgress& progress) : m_file(file), m_progress(progress) {}

    // `wholeRow` gets every decoded cell; its rowid is the cell's key.
    void freeListPhase(const std::function<void(const _SqliteFileRowData&)>& wholeRow);
    void addTableLeaves(int rootPage);
    // `layoutRows(layout index, rows)` gets the rows each layout carved on one page, in
    // layout order; returning true skips the page's remaining layouts. The filter and
    // `layoutRows` see the rows by the layout's names (CarveLayout::named).
    void freeSpacePhase(const QList<CarveLayout>& layouts, const SqliteRowFilter& filter,
                        const std::function<bool(int, const QList<_SqliteFileRowData>&)>& layoutRows);

    const QList<int>& pageList() const { return m_pages; }

private:
    void addPage(int pageNo);

    const Sqlite3File& m_file;
    RecoveryProgress& m_progress;
    QList<int> m_pages;
    QSet<int> m_listed;
};

// One transaction of a recycle database for a whole run: begun when built, committed by
// commit(), rolled back when the run leaves by an exception, so that no edit stays open.
class RecycleEdit {
public:
    explicit RecycleEdit(AbsDb& db);
    ~RecycleEdit();
    RecycleEdit(const RecycleEdit&) = delete;
    RecycleEdit& operator=(const RecycleEdit&) = delete;
    void commit();

private:
    AbsDb& m_db;
    bool m_done = false;
};
