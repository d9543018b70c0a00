/*
 * Groups the widths of consecutive codes into range and list segments. Each accepted pair is
 * offered to the pending run; when the run refuses it, part or all of the run moves to the
 * segments and the pair is offered again. Finishing drains the run the same way.
 */
#include "forms/WidthSegmentBuilder.h"

#include <iterator>

void WidthSegmentBuilder::add(int code, int width)
{
    if (!run.empty() && code <= runLast) {
        return;
    }
    // Ends because each refusal shortens the run and an empty run takes any code.
    while (!tryExtend(code, width)) {
        moveSegmentOut();
    }
}

bool WidthSegmentBuilder::tryExtend(int code, int width)
{
    if (run.empty()) {
        run.push_back(width);
        runFirst = code;
        runLast = code;
        runDiffers = false;
        return true;
    }
    // Widened so that adding 1 to a runLast of INT_MAX does not overflow.
    if (static_cast<long long>(code) != static_cast<long long>(runLast) + 1) {
        return false;
    }
    bool extend = false;
    if (run.size() < 4) {
        extend = true;
    } else if (!runDiffers) {
        extend = width == run.front();
    } else {
        // After 5 6 7 7 7 another 7 is refused: moveSegmentOut then lists 5 6 and keeps the three
        // 7s, which the fourth joins to become a range.
        const size_t n = run.size();
        const bool endsWithThree = run[n - 1] == width && run[n - 2] == width && run[n - 3] == width;
        extend = !endsWithThree;
    }
    if (!extend) {
        return false;
    }
    if (width != run.front()) {
        runDiffers = true;
    }
    run.push_back(width);
    runLast = code;
    return true;
}

void WidthSegmentBuilder::moveSegmentOut()
{
    if (run.size() >= 4 && !runDiffers) {
        segments.emplace_back(RangeWidthSegment { runFirst, runLast, run.front() });
        run.clear();
        return;
    }
    size_t trailing = 1;
    while (trailing < run.size() && run[run.size() - 1 - trailing] == run.back()) {
        ++trailing;
    }
    if (run.size() >= 4 && trailing >= 3 && trailing < run.size()) {
        const size_t head = run.size() - trailing;
        segments.emplace_back(ListWidthSegment { runFirst, std::vector<int>(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(head)) });
        run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(head));
        runFirst += static_cast<int>(head);
        // The widths left are all equal.
        runDiffers = false;
        return;
    }
    segments.emplace_back(ListWidthSegment { runFirst, std::move(run) });
    run.clear();
}

std::vector<WidthSegment> WidthSegmentBuilder::finish()
{
    while (!run.empty()) {
        moveSegmentOut();
    }
    std::vector<WidthSegment> out = std::move(segments);
    segments.clear();
    return out;
}
