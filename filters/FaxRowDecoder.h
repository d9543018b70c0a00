#pragma once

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
    RowDecoder(Source &sourceA, int *codingLineA, int columnsA) : source(sourceA), codingLine(codingLineA), columns(columnsA) { }

    // Index of the last changing element once a row is decoded.
    int lastIndex() const { return a0i; }

    RowStatus decodeTwoDim(const int *refLine)
    {
        start();
        int b1i = 0;
        int black = 0;
        while (codingLine[a0i] < columns && !err) {
            const int mode = source.readModeCode();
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
                    first = readRun(false);
                    second = readRun(true);
                } else {
                    first = readRun(true);
                    second = readRun(false);
                }
                add(codingLine[a0i] + first, black);
                if (codingLine[a0i] < columns) {
                    add(codingLine[a0i] + second, black ^ 1);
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
                if (codingLine[a0i] < columns) {
                    ++b1i;
                    advanceB1(refLine, b1i, mode);
                }
                break;
            case modeVerticalL1:
            case modeVerticalL2:
            case modeVerticalL3:
                addNeg(refLine[b1i] + verticalOffset(mode), black);
                black ^= 1;
                if (codingLine[a0i] < columns) {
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
        if (codingLine[a0i] < columns) {
            // Decoding stopped early: the rest of the row is white.
            add(columns, 0);
        }
        return err ? RowStatus::error : RowStatus::ok;
    }

    RowStatus decodeOneDim()
    {
        start();
        int black = 0;
        while (codingLine[a0i] < columns) {
            add(codingLine[a0i] + readRun(!black), black);
            black ^= 1;
        }
        return err ? RowStatus::error : RowStatus::ok;
    }

private:
    void start()
    {
        codingLine[0] = 0;
        a0i = 0;
        err = false;
    }

    int readRun(bool white)
    {
        int run = 0;
        int code;
        do {
            code = white ? source.readWhiteRun() : source.readBlackRun();
            run += code;
        } while (code >= 64);
        return run;
    }

    void add(int a1, int black)
    {
        if (a1 > codingLine[a0i]) {
            if (a1 > columns) {
                source.rowTooLong(a1);
                err = true;
                a1 = columns;
            }
            if ((a0i & 1) ^ black) {
                ++a0i;
            }
            codingLine[a0i] = a1;
        }
    }

    void addNeg(int a1, int black)
    {
        if (a1 > codingLine[a0i]) {
            add(a1, black);
        } else if (a1 < codingLine[a0i]) {
            if (a1 < 0) {
                source.negativeElement();
                err = true;
                a1 = 0;
            }
            while (a0i > 0 && a1 <= codingLine[a0i - 1]) {
                --a0i;
            }
            codingLine[a0i] = a1;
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
            if (refLine[b1i] > codingLine[a0i] || refLine[b1i] >= columns) {
                return;
            }
            b1i += 2;
        }
    }

    Source &source;
    int *codingLine;
    int columns;
    int a0i = 0;
    bool err = false;
};

// Copies the changing elements of a decoded row into the reference line,
// padding it with columns. Entries at or beyond highWater (initially 0; the
// line starts out filled with columns) are columns already, so a row costs
// only as much as its number of changes.
inline void makeReferenceLine(const int *codingLine, int *refLine, int columns, int &highWater)
{
    int i = 0;
    while (codingLine[i] < columns) {
        refLine[i] = codingLine[i];
        ++i;
    }
    const int end = i + 2;
    for (int j = i; j < highWater; ++j) {
        refLine[j] = columns;
    }
    refLine[i] = columns;
    refLine[i + 1] = columns;
    highWater = end;
}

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
