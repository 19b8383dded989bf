#pragma once

#include <QHash>
#include <QtGlobal>

#include <functional>

// Hands out ids that no record holds, each the highest free one at or below a wanted id,
// in time linear in the ids passed over: a run of taken ids is skipped in one step the
// next time (the next-free link of each id passed over points past the run).
class FreeIdsBelow {
public:
    // `taken` tells whether a record holds an id already; the ids handed out here count
    // as taken from then on without it.
    explicit FreeIdsBelow(std::function<bool(qint64)> taken);

    // The highest free id at or below `wanted`, now taken; false when none is left down
    // to the lowest 64-bit value.
    bool take(qint64 wanted, qint64* id);

private:
    std::function<bool(qint64)> m_taken;
    QHash<qint64, qint64> m_below;  // an id passed over -> the id to try next, below it
    bool m_noneLeft = false;        // every id at or below m_noneFrom is taken
    qint64 m_noneFrom = 0;
};
