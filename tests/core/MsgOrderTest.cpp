#include "core/MsgData.h"
#include "core/MsgHashOrder.h"
#include "core/MsgSort.h"

#include <gtest/gtest.h>

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

_MsgMessage msg(qint64 sortRowId, qint32 date, quint8 recycled = 0)
{
    _MsgMessage m;
    m.rowid = sortRowId;
    m.sortRowId = sortRowId;
    m.date = date;
    m.recycled = recycled;
    return m;
}

bool asc(const _MsgMessage& a, const _MsgMessage& b)
{
    return compareMsgMessageAsc(&a, &b);
}

bool farApart(const _MsgMessage* a, const _MsgMessage* b)
{
    const bool rowWindow = a->sortRowId > 0 && b->sortRowId > 0 && !a->recycled && !b->recycled
        && std::llabs(a->sortRowId - b->sortRowId) <= 20 && std::llabs(qint64(a->date) - b->date) <= 120;
    return !rowWindow;
}

}  // namespace

TEST(MsgOrder, MessagePredicateTable)
{
    // Close in rowid and date: storage order, whatever the dates say.
    EXPECT_TRUE(asc(msg(5, 100), msg(6, 50)));
    EXPECT_FALSE(asc(msg(6, 50), msg(5, 100)));
    // Far in rowid: by date.
    EXPECT_TRUE(asc(msg(30, 50), msg(5, 100)));
    EXPECT_FALSE(asc(msg(5, 100), msg(30, 50)));
    // Far in date: by date.
    EXPECT_TRUE(asc(msg(6, 100), msg(5, 300)));
    EXPECT_FALSE(asc(msg(5, 300), msg(6, 100)));
    // The bounds are inclusive: 20 rows and 120 seconds still use the rowid...
    EXPECT_TRUE(asc(msg(5, 130), msg(25, 10)));
    // ...21 rows or 121 seconds do not.
    EXPECT_FALSE(asc(msg(5, 130), msg(26, 10)));
    EXPECT_FALSE(asc(msg(5, 131), msg(25, 10)));
    // A non-positive key (recycled rows carry the negated rowid) always goes by date.
    EXPECT_FALSE(asc(msg(-7, 100), msg(6, 50)));
    EXPECT_TRUE(asc(msg(6, 50), msg(-7, 100)));
    EXPECT_FALSE(asc(msg(0, 100), msg(1, 50)));
    // So does a message read back from a recycle database, whatever its key.
    EXPECT_FALSE(asc(msg(5, 100, 1), msg(6, 50)));
    EXPECT_TRUE(asc(msg(6, 50), msg(5, 100, 1)));
    // Dates compare signed and their distance cannot overflow.
    EXPECT_TRUE(asc(msg(5, INT32_MIN), msg(6, INT32_MAX)));
    EXPECT_FALSE(asc(msg(5, INT32_MAX), msg(6, INT32_MIN)));

    // The descending predicate is the exact negation, also for equal keys.
    const _MsgMessage pairs[][2] = {{msg(5, 100), msg(6, 50)}, {msg(30, 50), msg(5, 100)},
                                    {msg(-7, 100), msg(6, 50)}, {msg(5, 10, 1), msg(6, 10)}};
    for (const auto& p : pairs) {
        EXPECT_EQ(compareMsgMessageDesc(&p[0], &p[1]), !compareMsgMessageAsc(&p[0], &p[1]));
        EXPECT_EQ(compareMsgMessageDesc(&p[1], &p[0]), !compareMsgMessageAsc(&p[1], &p[0]));
    }
    const _MsgMessage self = msg(5, 100);
    EXPECT_TRUE(compareMsgMessageDesc(&self, &self));
}

TEST(MsgOrder, ChatAndAttachmentPredicates)
{
    _MsgChat a, b;
    a._last = 10;
    b._last = 10;
    EXPECT_TRUE(compareMsgChatLastDesc(&a, &b));
    EXPECT_TRUE(compareMsgChatLastDesc(&b, &a));
    b._last = 11;
    EXPECT_TRUE(compareMsgChatLastDesc(&b, &a));
    EXPECT_FALSE(compareMsgChatLastDesc(&a, &b));

    _MsgChatMerge x, y;
    x.last = 3;
    y.last = 3;
    EXPECT_TRUE(compareMsgChatMergeLastDesc(x, y));
    EXPECT_TRUE(compareMsgChatMergeLastDesc(y, x));
    y.last = 2;
    EXPECT_FALSE(compareMsgChatMergeLastDesc(y, x));

    _MsgAttachment p, q;
    p.rowid = 1;
    q.rowid = 1;
    EXPECT_FALSE(compareMsgAttachmentAsc(&p, &q));
    q.rowid = 2;
    EXPECT_TRUE(compareMsgAttachmentAsc(&p, &q));
    EXPECT_FALSE(compareMsgAttachmentAsc(&q, &p));
}

// 50,000 messages with clustered rowids and dates, many of them inside each other's
// window, some recycled: the sort must stay inside its memory (checked by the sanitizer
// build), keep every message, stay within n*ceil(log2 n) comparisons, and leave every
// adjacent pair that is far apart in date order.
TEST(MsgOrder, LargeRandomSortIsSafeAndLocallyOrdered)
{
    const int n = 50000;
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> jitter(-200, 200);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<std::unique_ptr<_MsgMessage>> store;
    QList<_MsgMessage*> list;
    qint32 date = 1000;
    for (int i = 1; i <= n; ++i) {
        date += std::uniform_int_distribution<int>(0, 90)(rng);
        const int k = kind(rng);
        auto m = std::make_unique<_MsgMessage>(msg(i, date + jitter(rng)));
        if (k == 0)
            m->sortRowId = -i;  // merged in from a recycle database
        else if (k == 1)
            m->recycled = 1;
        else if (k == 2)
            m->date = date - 100000;  // an old message stored late
        list.append(m.get());
        store.push_back(std::move(m));
    }
    std::shuffle(list.begin(), list.end(), rng);

    const int bound = n * int(std::ceil(std::log2(double(n))));
    for (bool ascending : {true, false}) {
        QList<_MsgMessage*> sorted = list;
        long comparisons = 0;
        msgSort(sorted, [&](const _MsgMessage* a, const _MsgMessage* b) {
            ++comparisons;
            return ascending ? compareMsgMessageAsc(a, b) : compareMsgMessageDesc(a, b);
        });
        EXPECT_LE(comparisons, bound);

        QList<_MsgMessage*> a = sorted, b = list;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << "the sort lost or duplicated messages";

        int farPairs = 0, badPairs = 0;
        for (int i = 0; i + 1 < sorted.size(); ++i) {
            const _MsgMessage* x = sorted[i];
            const _MsgMessage* y = sorted[i + 1];
            if (farApart(x, y)) {
                ++farPairs;
                if (ascending ? x->date > y->date : x->date < y->date)
                    ++badPairs;
            } else if (ascending ? x->sortRowId > y->sortRowId : x->sortRowId < y->sortRowId) {
                ++badPairs;
            }
        }
        EXPECT_GT(farPairs, n / 10);
        EXPECT_EQ(badPairs, 0) << (ascending ? "ascending" : "descending");
    }
}

TEST(MsgOrder, SortIsStableAndHandlesEdgeSizes)
{
    QList<int> empty;
    msgSort(empty, [](int a, int b) { return a < b; });
    EXPECT_TRUE(empty.isEmpty());

    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < 37; ++i)
        v.emplace_back(i % 5, i);
    msgSort(v, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < v.size(); ++i) {
        ASSERT_LE(v[i - 1].first, v[i].first);
        if (v[i - 1].first == v[i].first) {
            EXPECT_LT(v[i - 1].second, v[i].second) << "equal keys changed order";
        }
    }

    // A predicate that answers true for everything is harmless as well.
    QList<int> all{3, 1, 2, 5, 4, 9, 0};
    msgSort(all, [](int, int) { return true; });
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (QList<int>{0, 1, 2, 3, 4, 5, 9}));

    // Conversations newest first, as the tree sorts them.
    QList<_MsgChatMerge> groups;
    for (int last : {5, 50, 20}) {
        _MsgChatMerge g;
        g.last = last;
        groups.append(g);
    }
    msgSort(groups, compareMsgChatMergeLastDesc);
    EXPECT_EQ(groups[0].last, 50);
    EXPECT_EQ(groups[1].last, 20);
    EXPECT_EQ(groups[2].last, 5);
}

TEST(MsgOrder, HashValuesByKey)
{
    int values[6] = {};
    QHash<QString, int*> byText;
    byText.insert("10", &values[0]);
    byText.insert("9", &values[1]);
    byText.insert("-3", &values[2]);
    byText.insert("B5F0-GUID", &values[3]);
    byText.insert("A1", &values[4]);
    byText.insert("09", &values[5]);
    EXPECT_EQ(msgValuesByKey(byText),
              (QList<int*>{&values[2], &values[5], &values[1], &values[0], &values[4], &values[3]}));

    QHash<qint64, int*> byRowid;
    byRowid.insert(100, &values[0]);
    byRowid.insert(-1, &values[1]);
    byRowid.insert(7, &values[2]);
    EXPECT_EQ(msgValuesByKey(byRowid), (QList<int*>{&values[1], &values[2], &values[0]}));
}
