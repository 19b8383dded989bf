#include "recovery/RecoveryPass.h"

#include "core/files/AbsDb.h"

#include <QtDebug>

void RecoveryPass::addPage(int pageNo)
{
    if (!m_listed.contains(pageNo)) {
        m_listed.insert(pageNo);
        m_pages.append(pageNo);
    }
}

void RecoveryPass::freeListPhase(const std::function<void(const _SqliteFileRowData&)>& wholeRow)
{
    for (const _SqliteFreeTrunkPage& trunk : m_file.freeTrunkChain()) {
        if (m_progress.cancelled())
            return;
        addPage(trunk.pageNo);
        for (int leafNo : trunk.leafPages) {
            if (m_progress.cancelled())
                break;
            const _SqliteBtreePage page = m_file.btreePage(leafNo);
            if (!page.isBtreePage()) {
                addPage(leafNo);
                continue;
            }
            for (const _SqliteBtreePage& leaf : m_file.leafs(page)) {
                if (m_progress.cancelled())
                    break;
                const bool known = m_listed.contains(leaf.pageNo);
                addPage(leaf.pageNo);
                if (leaf.type != 13 || known)
                    continue;
                for (const char* cell : leaf.cells)
                    wholeRow(m_file.cellRowData(m_file.pageCellRow(leaf, cell)));
            }
        }
    }
}

void RecoveryPass::addTableLeaves(int rootPage)
{
    for (const _SqliteBtreePage& leaf : m_file.leafs(m_file.btreePage(rootPage)))
        addPage(leaf.pageNo);
}

void RecoveryPass::freeSpacePhase(const QList<CarveLayout>& layouts, const SqliteRowFilter& filter,
                                  const std::function<bool(int, const QList<_SqliteFileRowData>&)>& layoutRows)
{
    const int total = m_pages.size();
    for (int k = 0; k < total; ++k) {
        if (m_progress.cancelled())
            return;
        m_progress.page(k + 1, total);
        const int no = m_pages[k];
        const _SqliteBtreePage page = m_file.btreePage(no);
        for (int i = 0; i < layouts.size(); ++i) {
            const CarveLayout& layout = layouts[i];
            SqliteRowFilter namedFilter;
            if (filter)
                namedFilter = [&](const _SqliteFileRowData& row) { return filter(layout.named(row)); };
            QList<_SqliteFileRowData> rows = page.isBtreePage()
                                                 ? m_file.recoverFreeBlockRows(layout.columns(), 0, page, namedFilter)
                                                 : m_file.recoverFreeBlockRowsRaw(layout.columns(), 0, no, 0, namedFilter);
            for (_SqliteFileRowData& row : rows)
                row = layout.named(row);
            if (layoutRows(i, rows))
                break;
        }
    }
}

RecycleEdit::RecycleEdit(AbsDb& db) : m_db(db)
{
    m_db.beginEdit();
}

RecycleEdit::~RecycleEdit()
{
    if (m_done)
        return;
    try {
        m_db.endEdit(false);
    } catch (const std::exception& e) {
        qWarning("recycle database rollback failed: %s", e.what());
    }
}

void RecycleEdit::commit()
{
    m_db.endEdit(true);
    m_done = true;
}
