/*
 * Stores path geometry as growable arrays: a path owns its subpaths, and a subpath keeps
 * coordinates and curve flags in three parallel arrays. A moveTo is only remembered, and the next
 * segment or close turns it into a subpath holding the start point. Growth goes through the shared
 * helpers, which refuse sizes over the entry limit; the segment is then reported and dropped while
 * the path stays usable. Failure to allocate the arrays of a new object aborts the program
 * instead.
 */
#include "interpreter/GfxPath.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Error.h"

namespace {

constexpr size_t initialCapacity = 16;

// Entry counts are kept in int, so no array may grow past INT_MAX entries.
size_t maxPathEntries = INT_MAX;

// Grows *block to count elements of elementSize bytes; false (block kept)
// when the byte size does not fit or the heap refuses.
bool growArray(void **block, size_t count, size_t elementSize)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, elementSize, &bytes)) {
        return false;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and overwriting *block would lose it.
    void *grown = std::realloc(*block, bytes);
    if (!grown) {
        return false;
    }
    *block = grown;
    return true;
}

// The capacity that holds `needed` entries: doubled from `current` unless
// `exact`; 0 when no capacity can hold them.
size_t grownCapacity(size_t current, size_t needed, bool exact)
{
    if (needed > maxPathEntries) {
        return 0;
    }
    if (exact) {
        return needed;
    }
    // With the default limit, 16 entries growing to hold 17 become 32. With a limit of 20, 16 is
    // more than half of it, so the capacity becomes 20 instead of 32. The check above guarantees
    // that the loop ends.
    size_t capacity = current < initialCapacity ? initialCapacity : current;
    while (capacity < needed) {
        capacity = capacity > maxPathEntries / 2 ? maxPathEntries : capacity * 2;
    }
    return capacity;
}

void reportDroppedSegment()
{
    error(syntaxError, -1, "Path too large: segment dropped");
}

} // namespace

// The limit is consulted only when an array has to grow, so capacity already allocated stays
// usable even above a lower limit.
void setGfxPathEntryLimit(size_t limit)
{
    maxPathEntries = limit < INT_MAX ? limit : INT_MAX;
}

GfxSubpath::GfxSubpath(double x1, double y1) : x(nullptr), y(nullptr), curve(nullptr), n(1), size(initialCapacity), closed(false)
{
    allocatePoints();
    x[0] = x1;
    y[0] = y1;
    curve[0] = false;
}

// Keeps the capacity of the source as well as its points; only the first n entries are copied,
// since the rest hold nothing yet.
GfxSubpath::GfxSubpath(const GfxSubpath &other) : x(nullptr), y(nullptr), curve(nullptr), n(other.n), size(other.size), closed(other.closed)
{
    allocatePoints();
    std::memcpy(x, other.x, n * sizeof(double));
    std::memcpy(y, other.y, n * sizeof(double));
    std::memcpy(curve, other.curve, n * sizeof(bool));
}

void GfxSubpath::allocatePoints()
{
    x = static_cast<double *>(std::malloc(size * sizeof(double)));
    y = static_cast<double *>(std::malloc(size * sizeof(double)));
    curve = static_cast<bool *>(std::malloc(size * sizeof(bool)));
    if (!x || !y || !curve) {
        // Existing subpaths fit in memory already; failing here means the
        // heap itself is gone.
        std::fputs("Out of memory\n", stderr);
        std::abort();
    }
}

GfxSubpath::~GfxSubpath()
{
    std::free(x);
    std::free(y);
    std::free(curve);
}

// The three arrays grow one after the other, and size changes only once all have succeeded. If a
// later one fails, an earlier one is merely larger than size says, and its points are intact.
bool GfxSubpath::reserve(size_t needed)
{
    if (needed <= size) {
        return true;
    }
    const size_t capacity = grownCapacity(size, needed, false);
    if (capacity == 0 || !growArray(reinterpret_cast<void **>(&x), capacity, sizeof(double)) || !growArray(reinterpret_cast<void **>(&y), capacity, sizeof(double))
        || !growArray(reinterpret_cast<void **>(&curve), capacity, sizeof(bool))) {
        reportDroppedSegment();
        return false;
    }
    size = capacity;
    return true;
}

bool GfxSubpath::appendPoint(double x1, double y1)
{
    // Widening n before the addition keeps the sum from overflowing int when n is INT_MAX.
    if (!reserve(static_cast<size_t>(n) + 1)) {
        return false;
    }
    x[n] = x1;
    y[n] = y1;
    curve[n] = false;
    ++n;
    return true;
}

bool GfxSubpath::appendCurve(double x1, double y1, double x2, double y2, double x3, double y3)
{
    // Room for all three points is secured first, so a curve is stored whole or not at all.
    if (!reserve(static_cast<size_t>(n) + 3)) {
        return false;
    }
    x[n] = x1;
    y[n] = y1;
    curve[n] = true;
    x[n + 1] = x2;
    y[n + 1] = y2;
    curve[n + 1] = true;
    x[n + 2] = x3;
    y[n + 2] = y3;
    curve[n + 2] = false;
    n += 3;
    return true;
}

void GfxSubpath::close()
{
    // The closing point is added only when the ends differ exactly. A subpath from (0,0) to (5,0)
    // gains a third point (0,0); one that already ends at its start, or has a single point, gains
    // none.
    if (x[n - 1] != x[0] || y[n - 1] != y[0]) {
        appendPoint(x[0], y[0]);
    }
    closed = true;
}

void GfxSubpath::offset(double dx, double dy)
{
    for (int i = 0; i < n; ++i) {
        x[i] += dx;
        y[i] += dy;
    }
}

GfxPath::GfxPath() : justMoved(false), firstX(0), firstY(0), subpaths(nullptr), n(0), size(initialCapacity)
{
    subpaths = static_cast<GfxSubpath **>(std::malloc(size * sizeof(GfxSubpath *)));
    if (!subpaths) {
        std::fputs("Out of memory\n", stderr);
        std::abort();
    }
}

GfxPath::GfxPath(bool justMoved1, double firstX1, double firstY1, GfxSubpath **subpathsA, int nA, size_t sizeA)
    : justMoved(justMoved1), firstX(firstX1), firstY(firstY1), subpaths(nullptr), n(0), size(sizeA < static_cast<size_t>(nA) ? static_cast<size_t>(nA) : sizeA)
{
    // malloc(0) may return null, which would be mistaken for running out of memory.
    if (size == 0) {
        size = initialCapacity;
    }
    subpaths = static_cast<GfxSubpath **>(std::malloc(size * sizeof(GfxSubpath *)));
    if (!subpaths) {
        std::fputs("Out of memory\n", stderr);
        std::abort();
    }
    for (int i = 0; i < nA; ++i) {
        subpaths[i] = new GfxSubpath(*subpathsA[i]);
    }
    n = nA;
}

GfxPath::~GfxPath()
{
    for (int i = 0; i < n; ++i) {
        delete subpaths[i];
    }
    std::free(subpaths);
}

bool GfxPath::growTo(size_t needed, bool exact)
{
    if (needed <= size) {
        return true;
    }
    const size_t capacity = grownCapacity(size, needed, exact);
    if (capacity == 0 || !growArray(reinterpret_cast<void **>(&subpaths), capacity, sizeof(GfxSubpath *))) {
        reportDroppedSegment();
        return false;
    }
    size = capacity;
    return true;
}

// An open last subpath is reused. After a moveTo, a new one starts at the remembered point; after
// a close, at the last point of the closed subpath. The new subpath already contains its start, so
// callers append only what follows.
bool GfxPath::startSubpathIfNeeded()
{
    if (!justMoved && !(n > 0 && subpaths[n - 1]->isClosed())) {
        return n > 0;
    }
    if (!growTo(static_cast<size_t>(n) + 1, false)) {
        return false;
    }
    if (justMoved) {
        subpaths[n] = new GfxSubpath(firstX, firstY);
    } else {
        subpaths[n] = new GfxSubpath(subpaths[n - 1]->getLastX(), subpaths[n - 1]->getLastY());
    }
    ++n;
    justMoved = false;
    return true;
}

// Consecutive moves overwrite one another and leave no empty subpaths behind.
void GfxPath::moveTo(double x, double y)
{
    justMoved = true;
    firstX = x;
    firstY = y;
}

void GfxPath::lineTo(double x, double y)
{
    if (startSubpathIfNeeded()) {
        subpaths[n - 1]->appendPoint(x, y);
    }
}

void GfxPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (startSubpathIfNeeded()) {
        subpaths[n - 1]->appendCurve(x1, y1, x2, y2, x3, y3);
    }
}

void GfxPath::close()
{
    // Only a pending move creates a subpath here. Using startSubpathIfNeeded would add another one
    // when the last is already closed, whereas closing that one again changes nothing.
    if (justMoved) {
        if (!growTo(static_cast<size_t>(n) + 1, false)) {
            return;
        }
        subpaths[n] = new GfxSubpath(firstX, firstY);
        ++n;
        justMoved = false;
    }
    if (n > 0) {
        subpaths[n - 1]->close();
    }
}

void GfxPath::append(const GfxPath *path)
{
    const size_t total = static_cast<size_t>(n) + static_cast<size_t>(path->n);
    // Room for every incoming subpath is made up front, to the exact total, so a refusal leaves
    // this path unchanged.
    if (!growTo(total, true)) {
        return;
    }
    for (int i = 0; i < path->n; ++i) {
        subpaths[n] = new GfxSubpath(*path->subpaths[i]);
        ++n;
    }
    // A pending move is discarded, so the next segment follows the last subpath.
    justMoved = false;
}

void GfxPath::offset(double dx, double dy)
{
    for (int i = 0; i < n; ++i) {
        subpaths[i]->offset(dx, dy);
    }
}
