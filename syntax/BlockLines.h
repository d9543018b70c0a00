#pragma once

#include <algorithm>
#include <cstring>

// One line out of a buffer that refill() empties and fills again (false
// when nothing is left), read as Stream::getLine reads it: at most size - 1
// bytes, the line end (LF, CR or CR LF) consumed but not stored. Null when
// the data had ended before the call.
template <typename Refill>
char *getLineFromBlocks(char *&next, char *&end, Refill refill, char *buffer, int size)
{
    if (size < 1 || (next >= end && !refill())) {
        return nullptr;
    }
    int i = 0;
    while (i < size - 1 && (next < end || refill())) {
        const int n = static_cast<int>(std::min<long long>(size - 1 - i, end - next));
        char *stop = next;
        while (stop < next + n && *stop != '\n' && *stop != '\r') {
            ++stop;
        }
        const int k = static_cast<int>(stop - next);
        std::memcpy(buffer + i, next, static_cast<size_t>(k));
        i += k;
        if (k == n) {
            next += k;
            continue;
        }
        next = stop + 1;
        if (*stop == '\r' && (next < end || refill()) && *next == '\n') {
            ++next;
        }
        break;
    }
    buffer[i] = '\0';
    return buffer;
}
