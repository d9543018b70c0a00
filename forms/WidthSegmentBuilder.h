#pragma once

#include <variant>
#include <vector>

#include "base/Export.h"

// One run of equal widths, written into a W array as "first last width".
struct RangeWidthSegment
{
    int first;
    int last;
    int width;
};

// Consecutive codes with their own widths, written as "first [w1 w2 ...]".
struct ListWidthSegment
{
    int first;
    std::vector<int> widths;
};

using WidthSegment = std::variant<RangeWidthSegment, ListWidthSegment>;

// Turns (code, width) pairs with increasing codes into the segments of a W
// array: runs of at least four equal widths become ranges, the rest lists.
class VELDRIN_EXPORT WidthSegmentBuilder
{
public:
    // A code not above the last one of the pending run is ignored.
    void add(int code, int width);
    // All segments in order; the builder is empty afterwards.
    std::vector<WidthSegment> finish();

private:
    bool tryExtend(int code, int width);
    void moveSegmentOut();

    std::vector<WidthSegment> segments;
    std::vector<int> run;
    int runFirst = 0;
    int runLast = 0;
    bool runDiffers = false;
};
