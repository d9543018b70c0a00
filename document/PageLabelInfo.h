#pragma once

#include <string_view>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"

class Dict;
class Object;
class RefRecursionChecker;

// The catalog's PageLabels number tree: converts between 0-based page indexes
// and page labels in both directions.
class VELDRIN_EXPORT PageLabelInfo
{
public:
    enum LabelStyle
    {
        labelStyleNone = 0,
        labelStyleArabic = 1,
        labelStyleLowerRoman = 2,
        labelStyleUpperRoman = 3,
        labelStyleUpperLatin = 4,
        labelStyleLowerLatin = 5,
    };

    // One range of pages numbered in one style.
    struct LabelRange
    {
        LabelRange(Dict *labelDict, int baseA);

        GooString prefix;
        LabelStyle style = labelStyleNone;
        int first = 1;
        int base;
        int length = 0;
    };

    PageLabelInfo(Object *tree, int numPages);

    // The index of the first range matching label.
    bool labelToIndex(GooString *label, int *index) const;
    // Replaces label's content with the label of page index.
    bool indexToLabel(int index, GooString *label) const;

    const std::vector<LabelRange> &getRanges() const { return intervals; }

private:
    void parse(const Object *tree, RefRecursionChecker &seen, int depth);

    std::vector<LabelRange> intervals;
};

// Reads text as the C library's strtol does in base 10; true when the whole
// text was consumed (the empty text gives 0 and true). Results beyond the
// long long range saturate.
bool parseDecimalLabel(std::string_view text, long long *number);
