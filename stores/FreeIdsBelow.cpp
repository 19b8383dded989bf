#include "stores/FreeIdsBelow.h"

#include <QVector>

#include <limits>

FreeIdsBelow::FreeIdsBelow(std::function<bool(qint64)> taken) : m_taken(std::move(taken)) {}

bool FreeIdsBelow::take(qint64 wanted, qint64* id)
{
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    auto noneFrom = [this, wanted] {
        m_noneFrom = m_noneLeft ? qMax(m_noneFrom, wanted) : wanted;
        m_noneLeft = true;
    };
    QVector<qint64> passed;
    qint64 candidate = wanted;
    for (;;) {
        if (m_noneLeft && candidate <= m_noneFrom) {
            noneFrom();
            return false;
        }
        const auto link = m_below.constFind(candidate);
        if (link != m_below.constEnd()) {
            passed.append(candidate);
            candidate = *link;  // always below
        } else if (m_taken(candidate)) {
            if (candidate == lowest) {
                noneFrom();
                return false;
            }
            passed.append(candidate);
            --candidate;
        } else {
            break;
        }
    }
    // Every id passed over, and the one handed out, now leads straight below it.
    if (candidate == lowest) {
        noneFrom();
    } else {
        for (qint64 p : passed)
            m_below.insert(p, candidate - 1);
        m_below.insert(candidate, candidate - 1);
    }
    *id = candidate;
    return true;
}
