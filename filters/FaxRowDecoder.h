#pragma once

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/Memory.h"
#include "filters/CCITTCodeTables.h"

// Decoding of one row of T.4/T.6 coded data into changing elements, shared by
// the CCITT fax decoder and the JBIG2 MMR decoder.
//
// A row is held as its changing elements: codingLine[i] is the position where
// run i ends, run 0 being white and starting at 0, the colours alternating,
// and the last element equal to columns. The reference line holds the
// previous row in the same form, followed by columns at least twice.
namespace ccitt {

enum class RowStatus
{
    ok,
    // A changing element was clamped or the reference line ran out.
    error,
    // No mode code could be read; the rest of the row is white.
    noModeCode
};

// Source supplies readModeCode() (a TwoDimMode or -1), readWhiteRun() and
// readBlackRun() (one code value, make-up codes included), and reports
// rowTooLong(position), negativeElement() and badReference(code).
template<class Source>
class RowDecoder
{
public:
    RowDecoder(Source &sourceA, int columnsA) : source(sourceA), columns(columnsA) { }

    // Index of the last changing element once a row is decoded.
    int lastIndex() const { return a0i; }
    // The highest index written while the row was decoded.
    int highestIndex() const { return top; }

    RowStatus decodeTwoDim(int *codingLineA, const int *refLine)
    {
        start(codingLineA);
        int b1i = 0;
        int black = 0;
        while (a0 < columns && !err) {
            const int mode = source.readModeCode();
            if (mode == modeVertical0) {
                // The most frequent code by far.
                add(refLine[b1i], black);
                black ^= 1;
                if (a0 < columns) {
                    ++b1i;
                    advanceB1(refLine, b1i, mode);
                }
                continue;
            }
            switch (mode) {
            case modePass:
                if (b1i + 1 <= columns + 1) {
                    add(refLine[b1i + 1], black);
                    if (refLine[b1i + 1] < columns) {
                        b1i += 2;
                    }
                }
                break;
            case modeHorizontal: {
                int first = 0;
                int second = 0;
                if (black) {
                    first = readRun<false>();
                    second = readRun<true>();
                } else {
                    first = readRun<true>();
                    second = readRun<false>();
                }
                add(a0 + first, black);
                if (a0 < columns) {
                    add(a0 + second, black ^ 1);
                }
                advanceB1(refLine, b1i, first);
                break;
            }
            case modeVertical0:
            case modeVerticalR1:
            case modeVerticalR2:
            case modeVerticalR3:
                add(refLine[b1i] + verticalOffset(mode), black);
                black ^= 1;
                if (a0 < columns) {
                    ++b1i;
                    advanceB1(refLine, b1i, mode);
                }
                break;
            case modeVerticalL1:
            case modeVerticalL2:
            case modeVerticalL3:
                addNeg(refLine[b1i] + verticalOffset(mode), black);
                black ^= 1;
                if (a0 < columns) {
                    if (b1i > 0) {
                        --b1i;
                    } else {
                        ++b1i;
                    }
                    advanceB1(refLine, b1i, mode);
                }
                break;
            default:
                add(columns, 0);
                return RowStatus::noModeCode;
            }
        }
        if (a0 < columns) {
            // Decoding stopped early: the rest of the row is white.
            add(columns, 0);
        }
        return err ? RowStatus::error : RowStatus::ok;
    }

    RowStatus decodeOneDim(int *codingLineA)
    {
        start(codingLineA);
        while (a0 < columns) {
            add(a0 + readRun<true>(), 0);
            if (a0 >= columns) {
                break;
            }
            add(a0 + readRun<false>(), 1);
        }
        return err ? RowStatus::error : RowStatus::ok;
    }

private:
    void start(int *codingLineA)
    {
        codingLine = codingLineA;
        codingLine[0] = 0;
        a0i = 0;
        a0 = 0;
        top = 0;
        err = false;
    }

    // A run: make-up codes (64 and above) add up until a terminating code.
    template<bool White>
    int readRun()
    {
        int run = 0;
        int code;
        do {
            code = White ? source.readWhiteRun() : source.readBlackRun();
            run += code;
        } while (code >= 64);
        return run;
    }

    void add(int a1, int black)
    {
        if (a1 > a0) {
            if (a1 > columns) {
                source.rowTooLong(a1);
                err = true;
                a1 = columns;
            }
            if ((a0i & 1) ^ black) {
                ++a0i;
                top = a0i > top ? a0i : top;
            }
            codingLine[a0i] = a1;
            a0 = a1;
        }
    }

    void addNeg(int a1, int black)
    {
        if (a1 > a0) {
            add(a1, black);
        } else if (a1 < a0) {
            if (a1 < 0) {
                source.negativeElement();
                err = true;
                a1 = 0;
            }
            while (a0i > 0 && a1 <= codingLine[a0i - 1]) {
                --a0i;
            }
            codingLine[a0i] = a1;
            a0 = a1;
        }
    }

    // Moves b1 past the coding position, in steps of two.
    void advanceB1(const int *refLine, int &b1i, int code)
    {
        for (;;) {
            if (b1i > columns + 1) {
                source.badReference(code);
                err = true;
                b1i = columns + 1;
                return;
            }
            if (refLine[b1i] > a0 || refLine[b1i] >= columns) {
                return;
            }
            b1i += 2;
        }
    }

    Source &source;
    int *codingLine = nullptr;
    int columns;
    int a0i = 0;
    // The coding position, codingLine[a0i], kept out of memory.
    int a0 = 0;
    int top = 0;
    bool err = false;
};

// The changing elements of the row being decoded and of the row before it.
// The two arrays swap roles after each row instead of being copied. Every
// entry after a row's last changing element reads as columns, which the
// decoder relies on when it looks past the end of the reference row.
class RowLines
{
public:
    // Two arrays of columns + 2 entries; false when they cannot be had (the
    // allocator has reported it).
    bool allocate(int columnsA)
    {
        columns = columnsA;
        for (auto &line : lines) {
            line.reset(columns <= INT_MAX - 2 ? static_cast<int *>(gmallocnChecked(columns + 2, sizeof(int), true)) : nullptr);
            if (!line) {
                return false;
            }
            std::fill_n(line.get(), static_cast<size_t>(columns) + 2, columns);
        }
        extent[0] = extent[1] = 0;
        return true;
    }

    int *coding() { return lines[current].get(); }
    const int *reference() const { return lines[current ^ 1].get(); }

    // The row before the first is white.
    void resetReference()
    {
        int *ref = lines[current ^ 1].get();
        std::fill_n(ref, extent[current ^ 1], columns);
        extent[current ^ 1] = 0;
    }

    // Makes the row just decoded the reference of the next one: last is the
    // index of its last changing element, highest the highest index written.
    void advance(int last, int highest)
    {
        int *line = lines[current].get();
        const int written = std::max(extent[current], highest + 1);
        for (int i = last + 1; i < written; ++i) {
            line[i] = columns;
        }
        extent[current] = last + 1;
        current ^= 1;
    }

private:
    struct Free
    {
        void operator()(int *p) const { std::free(p); }
    };

    std::unique_ptr<int[], Free> lines[2];
    // Entries from here on hold columns.
    int extent[2] = { 0, 0 };
    int current = 0;
    int columns = 0;
};

// Sets the bits of pixels x0 to x1 - 1 of a row (most significant bit first).
inline void fillRun(unsigned char *row, int x0, int x1)
{
    if (x0 >= x1) {
        return;
    }
    int first = x0 >> 3;
    const int last = (x1 - 1) >> 3;
    const auto headMask = static_cast<unsigned char>(0xff >> (x0 & 7));
    const auto tailMask = static_cast<unsigned char>(0xff << (7 - ((x1 - 1) & 7)));
    if (first == last) {
        row[first] |= headMask & tailMask;
        return;
    }
    row[first++] |= headMask;
    for (; first < last; ++first) {
        row[first] = 0xff;
    }
    row[last] |= tailMask;
}

} // namespace ccitt
