#pragma once

#include <vector>

#include "base/CharTypes.h"
#include "base/UTF.h"

// The runs in which a line's characters (in device order) are written: on a
// left-to-right page, a right-to-left character starts a reversed run that
// reaches to the next left-to-right or number character; on a right-to-left
// page the text is taken from its end, runs that are neither left-to-right
// nor numbers reversed, the runs between them kept in order.
struct BidiRun
{
    int start;
    int end; // exclusive
    bool reversed;
    Unicode embedding; // 0, or the control that opens the run (U+202A, U+202B)
};

inline std::vector<BidiRun> bidiRuns(const Unicode *text, int len, bool primaryLR)
{
    std::vector<BidiRun> runs;
    if (primaryLR) {
        int i = 0;
        while (i < len) {
            int j = i;
            if (!isRightToLeftChar(text[i])) {
                while (j < len && !isRightToLeftChar(text[j])) {
                    ++j;
                }
                runs.push_back(BidiRun { i, j, false, 0 });
            } else {
                ++j;
                while (j < len && !isLeftToRightChar(text[j]) && !isNumberChar(text[j])) {
                    ++j;
                }
                runs.push_back(BidiRun { i, j, true, 0x202b });
            }
            i = j;
        }
        return runs;
    }
    int i = len;
    while (i > 0) {
        int j = i;
        while (j > 0 && !isLeftToRightChar(text[j - 1]) && !isNumberChar(text[j - 1])) {
            --j;
        }
        if (j < i) {
            runs.push_back(BidiRun { j, i, true, 0 });
        }
        i = j;
        if (i > 0) {
            int k = i;
            while (k > 0 && !isRightToLeftChar(text[k - 1])) {
                --k;
            }
            runs.push_back(BidiRun { k, i, false, 0x202a });
            i = k;
        }
    }
    return runs;
}
