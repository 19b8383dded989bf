#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

// The one sort of the program's records.
//
// The message predicates (compareMsgMessageAsc/Desc) are not strict weak orderings: two
// messages close in rowid and date go by rowid while a third one far from both goes by
// date, and the descending predicates answer true for equal keys. std::sort reads past
// the ends of its range with such a predicate. This bottom-up merge sort never indexes
// outside its buffers, whatever the predicate answers, and always makes at most
// n * ceil(log2 n) comparisons.
//
// It is stable: an element is taken from the right-hand run only when less(right, left)
// is true. Every adjacent pair (x, y) of the result satisfies !less(y, x), so messages
// far apart in rowid or date always end up in date order next to each other.

template <class RandomIt, class Less>
void msgSort(RandomIt first, RandomIt last, Less less)
{
    using Value = typename std::iterator_traits<RandomIt>::value_type;
    const std::size_t n = static_cast<std::size_t>(std::distance(first, last));
    if (n < 2)
        return;

    std::vector<Value> src;
    src.reserve(n);
    for (RandomIt it = first; it != last; ++it)
        src.push_back(std::move(*it));
    std::vector<Value> dst;
    dst.reserve(n);

    for (std::size_t width = 1; width < n; width *= 2) {
        // Each pass writes its output front to back, so dst grows by push_back.
        dst.clear();
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = (n - lo > width) ? lo + width : n;
            const std::size_t hi = (n - mid > width) ? mid + width : n;
            std::size_t i = lo, j = mid;
            while (i < mid && j < hi) {
                if (less(static_cast<const Value&>(src[j]), static_cast<const Value&>(src[i])))
                    dst.push_back(std::move(src[j++]));
                else
                    dst.push_back(std::move(src[i++]));
            }
            while (i < mid)
                dst.push_back(std::move(src[i++]));
            while (j < hi)
                dst.push_back(std::move(src[j++]));
        }
        src.swap(dst);
    }

    RandomIt out = first;
    for (std::size_t k = 0; k < n; ++k, ++out)
        *out = std::move(src[k]);
}

// Sorts a whole container (QList, QVector, std::vector).
template <class Container, class Less>
void msgSort(Container& list, Less less)
{
    msgSort(list.begin(), list.end(), less);
}
