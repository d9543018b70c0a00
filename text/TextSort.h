#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A stable bottom-up merge sort that stays inside the array whatever the
// comparator answers: the text layout compares with tolerances and column
// overlaps, which are no strict weak order, and std::sort may then run past
// the ends.
template<typename T, typename Less>
void safeStableSort(std::vector<T> &v, Less less)
{
    const size_t n = v.size();
    if (n < 2) {
        return;
    }
    std::vector<T> buf(n);
    std::vector<T> *src = &v, *dst = &buf;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // Take from the right run only when it is strictly first.
                if (less((*src)[j], (*src)[i])) {
                    (*dst)[k++] = (*src)[j++];
                } else {
                    (*dst)[k++] = (*src)[i++];
                }
            }
            while (i < mid) {
                (*dst)[k++] = (*src)[i++];
            }
            while (j < hi) {
                (*dst)[k++] = (*src)[j++];
            }
        }
        std::swap(src, dst);
    }
    if (src != &v) {
        v.swap(*src);
    }
}
