#include "recovery/Sqlite3File.h"

#include "recovery/SqliteFileReaders.h"

#include <vector>

_SqliteBtreePage Sqlite3File::btreePage(int pageNo) const
{
    _SqliteBtreePage page;
    if (pageNo < 1 || !mapBegin)
        return page;
    page.pageNo = pageNo;
    page.pageStart = pageAddress(pageNo);
    page.header = pageNo == 1 ? page.pageStart + 100 : page.pageStart;
    if (page.header >= mapEnd)
        return page;
    page.type = quint8(*page.header);
    if (!page.isBtreePage())
        return page;

    const char* h = page.header;
    page.firstFreeblock = quint16(sqlitefile_int16(h + 1, mapEnd));
    int cellCount = quint16(sqlitefile_int16(h + 3, mapEnd));
    if (mapEnd - h >= 8) {
        page.cellContentStart = quint16(sqlitefile_int16(h + 5, mapEnd));
        page.fragmented = quint8(h[7]);
    }
    const int headerLen = page.isLeaf() ? 8 : 12;
    if (!page.isLeaf())
        page.rightChild = sqlitefile_int32(h + 8, mapEnd);

    // No more cell pointers than the page can hold after its headers.
    const int pointerRoom = int(pageSize - (h - page.pageStart) - headerLen) / 2;
    cellCount = qBound(0, cellCount, qMax(0, pointerRoom));
    page.cells.reserve(cellCount);
    const char* pointers = h + headerLen;
    for (int i = 0; i < cellCount; ++i)
        page.cells.append(page.pageStart + quint16(sqlitefile_int16(pointers + 2 * i, mapEnd)));

    // Free blocks lie in ascending order of offset; a chain that does not ascend ends.
    for (int offset = page.firstFreeblock; offset > 0;) {
        page.freeBlocks.append(page.pageStart + offset);
        if (offset + 2 > pageSize || page.pageStart + offset + 2 > mapEnd)
            break;
        const int next = quint16(sqlitefile_int16(page.pageStart + offset, mapEnd));
        if (next <= offset)
            break;
        offset = next;
    }
    return page;
}

_SqliteFreeTrunkPage Sqlite3File::freeTrunkPage(int pageNo) const
{
    _SqliteFreeTrunkPage trunk;
    if (pageNo < 1 || !mapBegin)
        return trunk;
    trunk.pageNo = pageNo;
    trunk.pageStart = pageAddress(pageNo);
    trunk.nextTrunk = sqlitefile_int32(trunk.pageStart, mapEnd);
    const int count = sqlitefile_int32(trunk.pageStart + 4, mapEnd);
    // No more entries than a trunk page holds.
    const int k = qMin(count, (pageSize - 8) / 4);
    if (k <= 0)
        return trunk;
    trunk.leafPages.reserve(k);
    for (int i = 0; i < k; ++i)
        trunk.leafPages.append(sqlitefile_int32(trunk.pageStart + 8 + 4 * i, mapEnd));
    return trunk;
}

QList<_SqliteFreeTrunkPage> Sqlite3File::freeTrunkChain() const
{
    QList<_SqliteFreeTrunkPage> chain;
    std::vector<bool> seen(size_t(pages()) + 1, false);
    for (int no = firstFreeTrunkPage(); no >= 1 && no <= pages() && !seen[size_t(no)];) {
        seen[size_t(no)] = true;
        chain.append(freeTrunkPage(no));
        no = chain.last().nextTrunk;
    }
    return chain;
}

int Sqlite3File::leftChildOf(const _SqliteBtreePage& page, const char* cell) const
{
    return page.isLeaf() ? 0 : sqlitefile_int32(cell, mapEnd);
}

// Depth-first walk under `root` with an explicit stack, so that a deep chain of pages
// cannot exhaust the call stack, and one visited set, so that every page is entered at
// most once however the child numbers point back into the tree. `visit(page)`
// is called once for each page entered; children are taken in cell order, the right-most
// child last. Only interior pages (leaf bit clear) have children.
template <typename Visit>
void Sqlite3File::walkTree(const _SqliteBtreePage& root, Visit visit) const
{
    struct Frame {
        _SqliteBtreePage page;
        int next = 0;  // index of the next child to enter; cells.size() stands for the right child
    };
    const int last = pages();
    std::vector<bool> seen(size_t(last) + 1, false);
    if (root.pageNo >= 1 && root.pageNo <= last)
        seen[size_t(root.pageNo)] = true;
    std::vector<Frame> stack;
    visit(root);
    if (!root.isLeaf())
        stack.push_back(Frame{root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const int cellCount = top.page.cells.size();
        if (top.next > cellCount) {
            stack.pop_back();
            continue;
        }
        const int child = top.next < cellCount ? leftChildOf(top.page, top.page.cells[top.next]) : top.page.rightChild;
        ++top.next;
        if (child < 1 || child > last || seen[size_t(child)])
            continue;
        seen[size_t(child)] = true;
        _SqliteBtreePage page = btreePage(child);
        visit(page);
        if (!page.isLeaf())
            stack.push_back(Frame{std::move(page), 0});
    }
}

QList<_SqliteBtreePage> Sqlite3File::leafs(const _SqliteBtreePage& page) const
{
    QList<_SqliteBtreePage> result;
    walkTree(page, [&result](const _SqliteBtreePage& p) {
        if (p.isLeaf())
            result.append(p);
    });
    return result;
}

QList<_SqliteBtreePage> Sqlite3File::allBTreePages(const _SqliteBtreePage& page) const
{
    QList<_SqliteBtreePage> result;
    walkTree(page, [&result](const _SqliteBtreePage& p) { result.append(p); });
    return result;
}
