// Layout analysis, second half: primary rotation and direction, block
// columns and column ranges, 2x2 tables, reading order and flows.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cmath>
#include <functional>
#include <set>

#include "base/Numbers.h"
#include "base/UTF.h"
#include "text/TextOutputDev.h"

namespace {

int clampColumn(long long c)
{
    return static_cast<int>(std::clamp<long long>(c, 0, INT_MAX / 4));
}

// Precedence rule 1 for (x, y) on expanded boxes: x is above y (by the page's
// primary rotation) and they share a column.
bool rule1(const TextLineGroup *x, const TextLineGroup *y, int primaryRot)
{
    switch (primaryRot) {
    case 0:
    default:
        return ((x->ExMin <= y->ExMin && y->ExMin <= x->ExMax) || (y->ExMin <= x->ExMin && x->ExMin <= y->ExMax)) && x->EyMin < y->EyMin;
    case 1:
        return ((x->EyMin <= y->EyMin && y->EyMin <= x->EyMax) || (y->EyMin <= x->EyMin && x->EyMin <= y->EyMax)) && x->ExMax > y->ExMax;
    case 2:
        return ((x->ExMin <= y->ExMin && y->ExMin <= x->ExMax) || (y->ExMin <= x->ExMin && x->ExMin <= y->ExMax)) && x->EyMax > y->EyMax;
    case 3:
        return ((x->EyMin <= y->EyMin && y->EyMin <= x->EyMax) || (y->EyMin <= x->EyMin && x->EyMin <= y->EyMax)) && x->ExMin < y->ExMin;
    }
}

// Precedence rule 2 for (c, b): c lies wholly before b along c's direction.
bool rule2(const TextLineGroup *c, const TextLineGroup *b, bool primaryLR)
{
    const int rot = primaryLR ? c->rot : (c->rot + 2) & 3;
    switch (rot) {
    case 0:
    default:
        return c->ExMax <= b->ExMin;
    case 1:
        return c->EyMin <= b->EyMax;
    case 2:
        return b->ExMax <= c->ExMin;
    case 3:
        return b->EyMin <= c->EyMax;
    }
}

double centreX(const TextLineGroup *b)
{
    return (b->xMin + b->xMax) / 2;
}

double centreY(const TextLineGroup *b)
{
    return (b->yMin + b->yMax) / 2;
}

bool overlapX(const TextLineGroup *a, const TextLineGroup *b)
{
    return a->xMin <= b->xMax && a->xMax >= b->xMin;
}

bool overlapY(const TextLineGroup *a, const TextLineGroup *b)
{
    return a->yMin <= b->yMax && a->yMax >= b->yMin;
}

// The blocks whose extent along one axis may overlap a range: a superset of
// those that do, in creation order, found through the blocks sorted by
// their start. Blocks with a coordinate that is not finite are always
// candidates, and a range that is not finite gets every block.
class AxisIndex
{
public:
    AxisIndex(const std::vector<TextLineGroup *> &blocks, bool xAxis) : count(blocks.size())
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            const double lo = xAxis ? blocks[i]->xMin : blocks[i]->yMin;
            const double hi = xAxis ? blocks[i]->xMax : blocks[i]->yMax;
            if (std::isfinite(lo) && std::isfinite(hi)) {
                starts.emplace_back(lo, i);
                maxExtent = std::max(maxExtent, hi - lo);
            } else {
                wild.push_back(i);
            }
        }
        std::sort(starts.begin(), starts.end());
    }

    // How many candidates a range gets.
    size_t countCandidates(double lo, double hi) const
    {
        if (!std::isfinite(lo) || !std::isfinite(hi)) {
            return count;
        }
        const auto [from, to] = span(lo, hi);
        return static_cast<size_t>(to - from) + wild.size();
    }

    void candidates(double lo, double hi, std::vector<size_t> *out) const
    {
        out->clear();
        if (!std::isfinite(lo) || !std::isfinite(hi)) {
            for (size_t i = 0; i < count; ++i) {
                out->push_back(i);
            }
            return;
        }
        const auto [from, to] = span(lo, hi);
        for (auto it = from; it != to; ++it) {
            out->push_back(it->second);
        }
        out->insert(out->end(), wild.begin(), wild.end());
        std::sort(out->begin(), out->end());
    }

private:
    using Iterator = std::vector<std::pair<double, size_t>>::const_iterator;

    std::pair<Iterator, Iterator> span(double lo, double hi) const
    {
        // A block reaching lo starts at most maxExtent before it; the slack
        // covers rounding in the extents.
        const double from = lo - maxExtent - (std::fabs(lo) + maxExtent) * 1e-9 - 1e-9;
        const Iterator first = std::lower_bound(starts.begin(), starts.end(), std::make_pair(from, size_t(0)));
        const Iterator last = std::upper_bound(first, starts.end(), hi, [](double v, const std::pair<double, size_t> &e) { return v < e.first; });
        return { first, last };
    }

    size_t count;
    std::vector<std::pair<double, size_t>> starts;
    std::vector<size_t> wild;
    double maxExtent = 0;
};

// Offline, for boxes given as (key, lo, hi, weight): the largest weight
// among the boxes whose key is below a query's key and whose [lo, hi]
// overlaps the query's open range (box lo < query hi, box hi > query lo);
// -infinity when there is none. Queries are answered in key order while the
// boxes below are added to a tree over their lo order whose nodes hold a
// tree of maxima over their hi order: log squared per box and query. Boxes
// and queries with a value that is not a number meet no test and stay out.
class OverlapMax
{
public:
    struct Box
    {
        double key, lo, hi, weight;
    };

    static std::vector<double> run(const std::vector<Box> &boxes, const std::vector<Box> &queries)
    {
        std::vector<double> result(queries.size(), -INFINITY);
        auto usable = [](const Box &b) { return !std::isnan(b.key) && !std::isnan(b.lo) && !std::isnan(b.hi); };
        std::vector<size_t> byKey, queryOrder;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (usable(boxes[i]) && !std::isnan(boxes[i].weight)) {
                byKey.push_back(i);
            }
        }
        for (size_t i = 0; i < queries.size(); ++i) {
            if (usable(queries[i])) {
                queryOrder.push_back(i);
            }
        }
        if (byKey.empty() || queryOrder.empty()) {
            return result;
        }
        const size_t n = byKey.size();
        // Outer rank of each box: its place in lo order.
        std::vector<size_t> byLo = byKey;
        std::sort(byLo.begin(), byLo.end(), [&](size_t x, size_t y) { return boxes[x].lo < boxes[y].lo; });
        std::vector<double> los(n);
        std::vector<size_t> rank(boxes.size(), 0);
        for (size_t r = 0; r < n; ++r) {
            los[r] = boxes[byLo[r]].lo;
            rank[byLo[r]] = r + 1;
        }
        // The hi values each outer node will hold, highest first.
        std::vector<std::vector<double>> his(n + 1);
        for (size_t i : byKey) {
            for (size_t j = rank[i]; j <= n; j += j & (~j + 1)) {
                his[j].push_back(boxes[i].hi);
            }
        }
        std::vector<std::vector<double>> maxima(n + 1);
        for (size_t j = 1; j <= n; ++j) {
            std::sort(his[j].begin(), his[j].end(), std::greater<double>());
            maxima[j].assign(his[j].size() + 1, -INFINITY);
        }
        std::sort(byKey.begin(), byKey.end(), [&](size_t x, size_t y) { return boxes[x].key < boxes[y].key; });
        std::sort(queryOrder.begin(), queryOrder.end(), [&](size_t x, size_t y) { return queries[x].key < queries[y].key; });
        size_t added = 0;
        for (size_t qi : queryOrder) {
            const Box &q = queries[qi];
            for (; added < n && boxes[byKey[added]].key < q.key; ++added) {
                const Box &b = boxes[byKey[added]];
                for (size_t j = rank[byKey[added]]; j <= n; j += j & (~j + 1)) {
                    const std::vector<double> &h = his[j];
                    size_t k = static_cast<size_t>(std::lower_bound(h.begin(), h.end(), b.hi, std::greater<double>()) - h.begin()) + 1;
                    for (; k < maxima[j].size(); k += k & (~k + 1)) {
                        maxima[j][k] = std::max(maxima[j][k], b.weight);
                    }
                }
            }
            double best = -INFINITY;
            for (size_t j = static_cast<size_t>(std::lower_bound(los.begin(), los.end(), q.hi) - los.begin()); j > 0; j -= j & (~j + 1)) {
                const std::vector<double> &h = his[j];
                for (size_t k = static_cast<size_t>(std::lower_bound(h.begin(), h.end(), q.lo, std::greater<double>()) - h.begin()); k > 0; k -= k & (~k + 1)) {
                    best = std::max(best, maxima[j][k]);
                }
            }
            result[qi] = best;
        }
        return result;
    }
};

// The blocks by top-left corner (xMin, yMin) in a static k-d tree, for the
// lowest creation index among blocks whose corner lies strictly inside a box.
// Corners that are not numbers lie in no box and are left out.
class CornerIndex
{
public:
    explicit CornerIndex(const std::vector<TextLineGroup *> &blocks)
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!std::isnan(blocks[i]->xMin) && !std::isnan(blocks[i]->yMin)) {
                points.push_back(Point { blocks[i]->xMin, blocks[i]->yMin, i });
            }
        }
        if (!points.empty()) {
            build(0, points.size(), 0);
        }
        for (const Point &pt : points) {
            xs.push_back(pt.x);
            ys.push_back(pt.y);
        }
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
    }

    // Lowest index other than skip with x0 < x < x1 and y0 < y < y1, or
    // npos when there is none.
    size_t lowestInside(double x0, double x1, double y0, double y1, size_t skip) const
    {
        size_t best = npos;
        // A box with no corner's x (or y) strictly inside its range holds
        // none; between neighbours the tree would still look at every cell
        // that spans the gap.
        if (!anyInside(xs, x0, x1) || !anyInside(ys, y0, y1)) {
            return best;
        }
        if (!nodes.empty()) {
            query(0, Box { x0, x1, y0, y1 }, skip, &best);
        }
        return best;
    }

    static constexpr size_t npos = SIZE_MAX;

private:
    struct Point
    {
        double x, y;
        size_t index;
    };
    struct Box
    {
        double x0, x1, y0, y1;
    };
    struct Node
    {
        double xLo, xHi, yLo, yHi;
        size_t minIndex, lo, hi, left, right;
    };

    // Depth grows with the logarithm of the block count only.
    size_t build(size_t lo, size_t hi, int depth)
    {
        const size_t id = nodes.size();
        nodes.push_back(Node { DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX, npos, lo, hi, npos, npos });
        for (size_t k = lo; k < hi; ++k) {
            Node &nd = nodes[id];
            nd.xLo = std::min(nd.xLo, points[k].x);
            nd.xHi = std::max(nd.xHi, points[k].x);
            nd.yLo = std::min(nd.yLo, points[k].y);
            nd.yHi = std::max(nd.yHi, points[k].y);
            nd.minIndex = std::min(nd.minIndex, points[k].index);
        }
        if (hi - lo > 8) {
            const size_t mid = lo + (hi - lo) / 2;
            const bool byX = depth % 2 == 0;
            std::nth_element(points.begin() + static_cast<std::ptrdiff_t>(lo), points.begin() + static_cast<std::ptrdiff_t>(mid), points.begin() + static_cast<std::ptrdiff_t>(hi),
                             [byX](const Point &a, const Point &b) { return byX ? a.x < b.x : a.y < b.y; });
            const size_t left = build(lo, mid, depth + 1);
            const size_t right = build(mid, hi, depth + 1);
            nodes[id].left = left;
            nodes[id].right = right;
        }
        return id;
    }

    static bool anyInside(const std::vector<double> &sorted, double lo, double hi)
    {
        const auto it = std::upper_bound(sorted.begin(), sorted.end(), lo);
        return it != sorted.end() && *it < hi;
    }

    void query(size_t id, const Box &box, size_t skip, size_t *best) const
    {
        const Node &nd = nodes[id];
        if (nd.minIndex >= *best || !(nd.xHi > box.x0) || !(nd.yHi > box.y0) || !(nd.xLo < box.x1) || !(nd.yLo < box.y1)) {
            return;
        }
        if (nd.left == npos) {
            for (size_t k = nd.lo; k < nd.hi; ++k) {
                const Point &pt = points[k];
                if (pt.index < *best && pt.index != skip && pt.x > box.x0 && pt.y > box.y0 && pt.x < box.x1 && pt.y < box.y1) {
                    *best = pt.index;
                }
            }
            return;
        }
        // The side holding the lower index first: its answer passes over
        // more of the other side.
        const bool leftFirst = nodes[nd.left].minIndex <= nodes[nd.right].minIndex;
        query(leftFirst ? nd.left : nd.right, box, skip, best);
        query(leftFirst ? nd.right : nd.left, box, skip, best);
    }

    std::vector<Point> points;
    std::vector<Node> nodes;
    std::vector<double> xs, ys;
};

// For every block, the lowest index other than its own among the blocks whose
// corner (xMin, yMin) lies strictly right of its xMax and below its yMax, or
// CornerIndex::npos: one sweep from the lowest edge up adds the corners below
// to a tree over their x order that keeps the lowest index of each run.
std::vector<size_t> lowestBelowRight(const std::vector<TextLineGroup *> &blocks)
{
    constexpr size_t npos = CornerIndex::npos;
    std::vector<size_t> result(blocks.size(), npos);
    std::vector<size_t> byX, byY, queries;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!std::isnan(blocks[i]->xMin) && !std::isnan(blocks[i]->yMin)) {
            byX.push_back(i);
        }
        if (!std::isnan(blocks[i]->xMax) && !std::isnan(blocks[i]->yMax)) {
            queries.push_back(i);
        }
    }
    std::sort(byX.begin(), byX.end(), [&](size_t a, size_t c) { return blocks[a]->xMin < blocks[c]->xMin; });
    std::vector<double> xs;
    std::vector<size_t> position(blocks.size(), 0);
    for (size_t k = 0; k < byX.size(); ++k) {
        xs.push_back(blocks[byX[k]]->xMin);
        position[byX[k]] = k;
    }
    byY = byX;
    std::sort(byY.begin(), byY.end(), [&](size_t a, size_t c) { return blocks[a]->yMin > blocks[c]->yMin; });
    std::sort(queries.begin(), queries.end(), [&](size_t a, size_t c) { return blocks[a]->yMax > blocks[c]->yMax; });
    size_t size = 1;
    while (size < byX.size()) {
        size *= 2;
    }
    std::vector<size_t> tree(2 * size, npos);
    auto set = [&](size_t block, size_t value) {
        size_t k = size + position[block];
        tree[k] = value;
        for (k /= 2; k >= 1; k /= 2) {
            tree[k] = std::min(tree[2 * k], tree[2 * k + 1]);
        }
    };
    auto lowestFrom = [&](size_t from) {
        size_t best = npos;
        for (size_t l = from + size, r = 2 * size; l < r; l /= 2, r /= 2) {
            if (l & 1) {
                best = std::min(best, tree[l++]);
            }
            if (r & 1) {
                best = std::min(best, tree[--r]);
            }
        }
        return best;
    };
    size_t added = 0;
    for (size_t q : queries) {
        const TextLineGroup *b = blocks[q];
        for (; added < byY.size() && blocks[byY[added]]->yMin > b->yMax; ++added) {
            set(byY[added], byY[added]);
        }
        const size_t from = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), b->xMax) - xs.begin());
        size_t best = lowestFrom(from);
        if (best == q) {
            set(q, npos);
            best = lowestFrom(from);
            set(q, q);
        }
        result[q] = best;
    }
    return result;
}

// Lowest and highest of two values where NaN stands for "none": the
// aggregates below leave out values that are not numbers (no comparison of
// theirs holds) and are NaN when nothing is left.
double lowest(double a, double b)
{
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}

double highest(double a, double b)
{
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

// The blocks sorted by one edge (ties in creation order) with a segment tree
// over that order bounding each run's extent across: the nearest block past
// a value along the edge whose extent across meets a range is found without
// looking at every block of its row or column. Blocks with an edge or an
// extent that is not a number meet no such test and are left out.
class NearestAlong
{
public:
    enum Edge { XMin, XMax, YMin };

    NearestAlong(const std::vector<TextLineGroup *> &blocks, Edge edgeA) : edge(edgeA)
    {
        for (TextLineGroup *b : blocks) {
            const Entry e { key(b), edge == YMin ? b->xMin : b->yMin, edge == YMin ? b->xMax : b->yMax, b };
            if (!std::isnan(e.key) && !std::isnan(e.lo) && !std::isnan(e.hi)) {
                sorted.push_back(e);
            }
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &c) { return a.key < c.key; });
        while (size * bucket < sorted.size()) {
            size *= 2;
        }
        nodes.assign(2 * size, Span { INFINITY, -INFINITY });
        for (size_t i = 0; i < sorted.size(); ++i) {
            Span &s = nodes[size + i / bucket];
            s.lo = std::min(s.lo, sorted[i].lo);
            s.hi = std::max(s.hi, sorted[i].hi);
        }
        for (size_t k = size - 1; k >= 1; --k) {
            nodes[k] = Span { std::min(nodes[2 * k].lo, nodes[2 * k + 1].lo), std::max(nodes[2 * k].hi, nodes[2 * k + 1].hi) };
        }
    }

    // Of the blocks other than skip whose edge exceeds v and whose extent
    // across meets [lo, hi] (the open range when strict), the one with the
    // lowest edge, the first created among equals; null when none.
    TextLineGroup *firstAbove(double v, double lo, double hi, bool strict, const TextLineGroup *skip) const
    {
        const Query q { lo, hi, strict, skip };
        const size_t from = static_cast<size_t>(std::upper_bound(sorted.begin(), sorted.end(), v, [](double x, const Entry &e) { return x < e.key; }) - sorted.begin());
        const size_t at = from < sorted.size() ? first(1, 0, size * bucket, from, q) : npos;
        return at == npos ? nullptr : sorted[at].block;
    }

    // Of the same blocks with the edge below v, one with the highest edge.
    TextLineGroup *lastBelow(double v, double lo, double hi, bool strict, const TextLineGroup *skip) const
    {
        const Query q { lo, hi, strict, skip };
        const size_t to = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), v, [](const Entry &e, double x) { return e.key < x; }) - sorted.begin());
        const size_t at = to > 0 ? last(1, 0, size * bucket, to, q) : npos;
        return at == npos ? nullptr : sorted[at].block;
    }

private:
    static constexpr size_t npos = SIZE_MAX;
    static constexpr size_t bucket = 8;

    struct Entry
    {
        double key, lo, hi;
        TextLineGroup *block;
    };
    struct Span
    {
        double lo, hi;
    };
    struct Query
    {
        double lo, hi;
        bool strict;
        const TextLineGroup *skip;
    };

    double key(const TextLineGroup *b) const { return edge == XMin ? b->xMin : edge == XMax ? b->xMax : b->yMin; }

    static bool meets(double lo, double hi, const Query &q) { return q.strict ? (lo < q.hi && hi > q.lo) : (lo <= q.hi && hi >= q.lo); }

    // Depth is the tree's height, the logarithm of the block count.
    size_t first(size_t k, size_t from, size_t to, size_t start, const Query &q) const
    {
        if (to <= start || from >= sorted.size() || !meets(nodes[k].lo, nodes[k].hi, q)) {
            return npos;
        }
        if (k >= size) {
            for (size_t i = std::max(from, start); i < std::min(to, sorted.size()); ++i) {
                if (sorted[i].block != q.skip && meets(sorted[i].lo, sorted[i].hi, q)) {
                    return i;
                }
            }
            return npos;
        }
        const size_t mid = from + (to - from) / 2;
        const size_t left = first(2 * k, from, mid, start, q);
        return left != npos ? left : first(2 * k + 1, mid, to, start, q);
    }

    size_t last(size_t k, size_t from, size_t to, size_t end, const Query &q) const
    {
        if (from >= end || from >= sorted.size() || !meets(nodes[k].lo, nodes[k].hi, q)) {
            return npos;
        }
        if (k >= size) {
            for (size_t i = std::min({ to, end, sorted.size() }); i-- > from;) {
                if (sorted[i].block != q.skip && meets(sorted[i].lo, sorted[i].hi, q)) {
                    return i;
                }
            }
            return npos;
        }
        const size_t mid = from + (to - from) / 2;
        const size_t right = last(2 * k + 1, mid, to, end, q);
        return right != npos ? right : last(2 * k, from, mid, end, q);
    }

    const Edge edge;
    std::vector<Entry> sorted;
    size_t size = 1;
    std::vector<Span> nodes;
};


// The blocks not yet placed by the reading-order walk, in creation order,
// in a segment tree whose nodes hold bounds of their blocks' expanded boxes
// (a leaf covers a run of blocks).
// The walk asks for the lowest index from a start whose block comes before a
// given one; a subtree that cannot hold such a block (by the bounds, for
// every precedence test) is passed over, so the walk need not look at each
// block again for each block it places. Blocks are tested in creation order
// as before, so the answer is the same.
class PendingBlocks
{
public:
    PendingBlocks(const std::vector<TextLineGroup *> &blocksA, int primaryRotA, bool primaryLRA)
        : blocks(blocksA), primaryRot(primaryRotA), primaryLR(primaryLRA), pending(blocksA.size(), 1)
    {
        while (size * bucket < blocks.size()) {
            size *= 2;
        }
        nodes.assign(2 * size, Bounds {});
        for (size_t k = size; k < 2 * size; ++k) {
            nodes[k] = bucketBounds(k - size);
        }
        for (size_t k = size - 1; k >= 1; --k) {
            nodes[k] = merged(nodes[2 * k], nodes[2 * k + 1]);
        }
    }

    void remove(size_t i)
    {
        pending[i] = 0;
        size_t k = size + i / bucket;
        nodes[k] = bucketBounds(i / bucket);
        for (k /= 2; k >= 1; k /= 2) {
            nodes[k] = merged(nodes[2 * k], nodes[2 * k + 1]);
        }
    }

    // Blocks known to lie below b by rule 1: a pending block below one of
    // them by rule 1 has a block between itself and b.
    struct Blockers
    {
        const TextLineGroup *x[4] = { nullptr, nullptr, nullptr, nullptr };
        int count = 0;

        void add(const TextLineGroup *blk)
        {
            for (int k = 0; k < count; ++k) {
                if (x[k] == blk) {
                    return;
                }
            }
            if (count < 4) {
                x[count++] = blk;
            }
        }
    };

    // Lowest pending index at or after from whose block passes test (which
    // must hold only where mayComeBefore allows it), or npos.
    template<typename Test>
    size_t first(size_t from, const TextLineGroup *b, const Blockers &blockers, Test test) const
    {
        return from < blocks.size() ? find(1, 0, size * bucket, from, b, blockers, test) : npos;
    }

    static constexpr size_t npos = SIZE_MAX;

private:
    // Bounds over the pending blocks of a subtree. before[r] bounds the edge
    // that precedence rule 2 compares for blocks read in direction r: lowest
    // xMax (r = 0), lowest yMin (1), highest xMin (2), highest yMax (3). The
    // table test compares the plain boxes of blocks in tables (t...).
    struct Bounds
    {
        size_t count = 0;
        // Pending blocks with an expanded edge that is not a number.
        size_t wild = 0;
        double loXMin = NAN, hiXMin = NAN, hiXMax = NAN, loYMin = NAN, hiYMin = NAN, hiYMax = NAN;
        double before[4] = { NAN, NAN, NAN, NAN };
        int loTable = INT_MAX, hiTable = INT_MIN;
        double tLoXMax = NAN, tHiXMin = NAN, tLoYMin = NAN, tHiYMax = NAN, tLoYMax = NAN;
    };

    Bounds leaf(const TextLineGroup *c) const
    {
        Bounds s;
        s.count = 1;
        s.wild = std::isnan(c->ExMin) || std::isnan(c->ExMax) || std::isnan(c->EyMin) || std::isnan(c->EyMax);
        s.loXMin = s.hiXMin = c->ExMin;
        s.hiXMax = c->ExMax;
        s.loYMin = s.hiYMin = c->EyMin;
        s.hiYMax = c->EyMax;
        int r = primaryLR ? c->rot : (c->rot + 2) & 3;
        r = r >= 0 && r < 4 ? r : 0;
        const double edge[4] = { c->ExMax, c->EyMin, c->ExMin, c->EyMax };
        s.before[r] = edge[r];
        if (c->tableId >= 0) {
            s.loTable = s.hiTable = c->tableId;
            s.tLoXMax = c->xMax;
            s.tHiXMin = c->xMin;
            s.tLoYMin = c->yMin;
            s.tHiYMax = s.tLoYMax = c->yMax;
        }
        return s;
    }

    Bounds bucketBounds(size_t j) const
    {
        Bounds s;
        for (size_t i = j * bucket; i < std::min((j + 1) * bucket, blocks.size()); ++i) {
            if (pending[i]) {
                s = merged(s, leaf(blocks[i]));
            }
        }
        return s;
    }

    static Bounds merged(const Bounds &a, const Bounds &c)
    {
        Bounds s;
        s.count = a.count + c.count;
        s.wild = a.wild + c.wild;
        s.loXMin = lowest(a.loXMin, c.loXMin);
        s.hiXMin = highest(a.hiXMin, c.hiXMin);
        s.hiXMax = highest(a.hiXMax, c.hiXMax);
        s.loYMin = lowest(a.loYMin, c.loYMin);
        s.hiYMin = highest(a.hiYMin, c.hiYMin);
        s.hiYMax = highest(a.hiYMax, c.hiYMax);
        s.before[0] = lowest(a.before[0], c.before[0]);
        s.before[1] = lowest(a.before[1], c.before[1]);
        s.before[2] = highest(a.before[2], c.before[2]);
        s.before[3] = highest(a.before[3], c.before[3]);
        s.loTable = std::min(a.loTable, c.loTable);
        s.hiTable = std::max(a.hiTable, c.hiTable);
        s.tLoXMax = lowest(a.tLoXMax, c.tLoXMax);
        s.tHiXMin = highest(a.tHiXMin, c.tHiXMin);
        s.tLoYMin = lowest(a.tLoYMin, c.tLoYMin);
        s.tHiYMax = highest(a.tHiYMax, c.tHiYMax);
        s.tLoYMax = lowest(a.tLoYMax, c.tLoYMax);
        return s;
    }

    // Whether every block within the bounds lies below x by rule 1 (its
    // start across inside x's extent across).
    bool covers(const TextLineGroup *x, const Bounds &s) const
    {
        switch (primaryRot) {
        case 0:
        default:
            return x->ExMin <= s.loXMin && s.hiXMin <= x->ExMax && s.loYMin > x->EyMin;
        case 1:
            return x->EyMin <= s.loYMin && s.hiYMin <= x->EyMax && s.hiXMax < x->ExMax;
        case 2:
            return x->ExMin <= s.loXMin && s.hiXMin <= x->ExMax && s.hiYMax < x->EyMax;
        case 3:
            return x->EyMin <= s.loYMin && s.hiYMin <= x->EyMax && s.loXMin > x->ExMin;
        }
    }

    // False only when no block within the bounds can come before b: each
    // comparison of the precedence tests is replaced by the same comparison
    // on the bound that makes it easiest to meet. Rule 2 is also ruled out
    // when a blocker lies between b and every block within the bounds.
    bool mayComeBefore(const Bounds &s, const TextLineGroup *b, const Blockers &blockers) const
    {
        if (s.count == 0) {
            return false;
        }
        if (b->tableId >= 0 && s.loTable <= b->tableId && b->tableId <= s.hiTable) {
            const bool sameRow = s.tLoYMin <= b->yMax && s.tHiYMax >= b->yMin;
            const bool before = primaryLR ? s.tLoXMax <= b->xMin : s.tHiXMin >= b->xMax;
            if ((before && sameRow) || s.tLoYMax <= b->yMin) {
                return true;
            }
        }
        const bool xShared = (s.loXMin <= b->ExMin && b->ExMin <= s.hiXMax) || (b->ExMin <= s.hiXMin && s.loXMin <= b->ExMax);
        const bool yShared = (s.loYMin <= b->EyMin && b->EyMin <= s.hiYMax) || (b->EyMin <= s.hiYMin && s.loYMin <= b->EyMax);
        bool above;
        switch (primaryRot) {
        case 0:
        default:
            above = xShared && s.loYMin < b->EyMin;
            break;
        case 1:
            above = yShared && s.hiXMax > b->ExMax;
            break;
        case 2:
            above = xShared && s.hiYMax > b->EyMax;
            break;
        case 3:
            above = yShared && s.loXMin < b->ExMin;
            break;
        }
        if (above) {
            return true;
        }
        if (!(s.before[0] <= b->ExMin || s.before[1] <= b->EyMax || b->ExMax <= s.before[2] || b->EyMin <= s.before[3])) {
            return false;
        }
        if (s.wild == 0) {
            for (int k = 0; k < blockers.count; ++k) {
                if (covers(blockers.x[k], s)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Depth is the tree's height, the logarithm of the block count.
    template<typename Test>
    size_t find(size_t k, size_t lo, size_t hi, size_t from, const TextLineGroup *b, const Blockers &blockers, Test &test) const
    {
        if (hi <= from || !mayComeBefore(nodes[k], b, blockers)) {
            return npos;
        }
        if (k >= size) {
            for (size_t i = std::max(lo, from); i < std::min(hi, blocks.size()); ++i) {
                if (pending[i] && test(i)) {
                    return i;
                }
            }
            return npos;
        }
        const size_t mid = lo + (hi - lo) / 2;
        const size_t left = find(2 * k, lo, mid, from, b, blockers, test);
        return left != npos ? left : find(2 * k + 1, mid, hi, from, b, blockers, test);
    }

    const std::vector<TextLineGroup *> &blocks;
    const int primaryRot;
    const bool primaryLR;
    // Blocks a leaf covers: fewer nodes, each leaf scanned in creation order.
    static constexpr size_t bucket = 16;
    std::vector<char> pending;
    size_t size = 1;
    std::vector<Bounds> nodes;
};

// The blocks by the edge precedence rule 1 orders them on (top edges for
// the primary rotation 0), for the blocks that may lie between two others.
// Edges that are not numbers meet no rule-1 test and are left out, as are
// extents across (x for the rotations 0 and 2, y for 1 and 3) whose start is
// not a number: every column test compares that start.
// A short run between two edges is tested block by block. A long one is
// answered by runs of the edge order whose blocks are sorted by start
// across, with a tree of maxima over their ends: a block shares a column
// with both b and c when its start lies in one of four ranges and its end
// reaches a bound, a look-up per run. The answer is the same.
class RuleOneEdges
{
public:
    RuleOneEdges(const std::vector<TextLineGroup *> &blocks, int primaryRotA) : primaryRot(primaryRotA)
    {
        for (const TextLineGroup *x : blocks) {
            const double e = edge(x);
            if (!std::isnan(e) && !std::isnan(across(x, false))) {
                sorted.emplace_back(e, x);
            }
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &c) { return a.first < c.first; });
    }

    // Calls visit for the blocks x that rule 1 may place below b and above
    // c (rule1(b, x) and rule1(x, c) need x's edge strictly between theirs)
    // until it returns true; whether one did. On a long run, a block that
    // lies between is passed to found instead.
    template<typename Visit, typename Found>
    bool anyBetween(const TextLineGroup *b, const TextLineGroup *c, Visit visit, Found found)
    {
        double lo = edge(b), hi = edge(c);
        if (primaryRot == 1 || primaryRot == 2) {
            std::swap(lo, hi);
        }
        if (!(lo < hi)) {
            return false;
        }
        const auto byEdge = [](const auto &e, double v) { return e.first < v; };
        size_t first = static_cast<size_t>(std::upper_bound(sorted.begin(), sorted.end(), lo, [](double v, const auto &e) { return v < e.first; }) - sorted.begin());
        const size_t last = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), hi, byEdge) - sorted.begin());
        if (first >= last) {
            return false;
        }
        if (last - first <= shortRun) {
            for (size_t i = first; i < last; ++i) {
                if (visit(sorted[i].second)) {
                    return true;
                }
            }
            return false;
        }
        // Built for the first long run only: most pages never ask.
        if (levels.empty()) {
            buildLevels();
        }
        const Ranges r = ranges(b, c);
        while (first < last) {
            // The longest aligned run from first that ends by last; a
            // partial leaf is tested block by block.
            const Level *use = nullptr;
            for (const Level &l : levels) {
                if (first % l.run != 0 || first + l.run > last) {
                    break;
                }
                use = &l;
            }
            if (!use) {
                const size_t end = std::min(last, (first / bucket + 1) * bucket);
                for (; first < end; ++first) {
                    if (visit(sorted[first].second)) {
                        return true;
                    }
                }
                continue;
            }
            if (const TextLineGroup *x = runHolds(*use, first, r)) {
                found(x);
                return true;
            }
            first += use->run;
        }
        return false;
    }

private:
    void buildLevels()
    {
        const size_t n = sorted.size();
        std::vector<Item> level(n), next(n);
        for (size_t i = 0; i < n; ++i) {
            level[i] = Item { across(sorted[i].second, false), across(sorted[i].second, true), sorted[i].second };
        }
        auto byStart = [](const Item &a, const Item &c) { return a.start < c.start; };
        for (size_t i = 0; i < n; i += bucket) {
            std::sort(level.begin() + static_cast<std::ptrdiff_t>(i), level.begin() + static_cast<std::ptrdiff_t>(std::min(i + bucket, n)), byStart);
        }
        for (size_t run = bucket;; run *= 2) {
            Level l;
            l.run = run;
            l.starts.resize(n);
            l.ends.assign(2 * n, NAN);
            l.blocks.resize(n);
            for (size_t i = 0; i < n; ++i) {
                l.starts[i] = level[i].start;
                l.ends[n + i] = level[i].end;
                l.blocks[i] = level[i].block;
            }
            for (size_t k = n - 1; k >= 1; --k) {
                l.ends[k] = highest(l.ends[2 * k], l.ends[2 * k + 1]);
            }
            levels.push_back(std::move(l));
            if (run >= n) {
                break;
            }
            for (size_t i = 0; i < n; i += 2 * run) {
                const auto mid = level.begin() + static_cast<std::ptrdiff_t>(std::min(i + run, n));
                const auto end = level.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2 * run, n));
                std::merge(level.begin() + static_cast<std::ptrdiff_t>(i), mid, mid, end, next.begin() + static_cast<std::ptrdiff_t>(i), byStart);
            }
            level.swap(next);
        }
    }

    struct Item
    {
        double start, end;
        const TextLineGroup *block;
    };

    struct Level
    {
        size_t run;
        // Per run of the edge order, the starts across sorted with their
        // blocks, and a tree of the highest end (NaN for none) over the
        // same order.
        std::vector<double> starts, ends;
        std::vector<const TextLineGroup *> blocks;
    };

    // A block x shares a column with y when y.start <= x.start <= y.end
    // (A) or x.start <= y.start <= x.end (B); with b and c that is one of
    // four pairs, each a range of starts and a least end.
    struct Ranges
    {
        bool use[4];
        double lo[4], hi[4], end[4];
    };

    Ranges ranges(const TextLineGroup *b, const TextLineGroup *c) const
    {
        const double bl = across(b, false), bh = across(b, true), cl = across(c, false), ch = across(c, true);
        Ranges r {};
        if (std::isnan(bl) || std::isnan(cl)) {
            return r;
        }
        // (A, A) has no bound on the end: -infinity stands for none.
        r.use[0] = !std::isnan(bh) && !std::isnan(ch);
        r.lo[0] = std::max(bl, cl);
        r.hi[0] = r.use[0] ? std::min(bh, ch) : 0;
        r.end[0] = NAN;
        r.use[1] = !std::isnan(bh);
        r.lo[1] = bl;
        r.hi[1] = r.use[1] ? std::min(bh, cl) : 0;
        r.end[1] = cl;
        r.use[2] = !std::isnan(ch);
        r.lo[2] = cl;
        r.hi[2] = r.use[2] ? std::min(ch, bl) : 0;
        r.end[2] = bl;
        r.use[3] = true;
        r.lo[3] = -INFINITY;
        r.hi[3] = std::min(bl, cl);
        r.end[3] = std::max(bl, cl);
        return r;
    }

    // A block of the run that meets one of the ranges, or null.
    const TextLineGroup *runHolds(const Level &l, size_t from, const Ranges &r) const
    {
        const size_t n = sorted.size();
        const auto begin = l.starts.begin() + static_cast<std::ptrdiff_t>(from), end = begin + static_cast<std::ptrdiff_t>(l.run);
        for (int k = 0; k < 4; ++k) {
            if (!r.use[k]) {
                continue;
            }
            const size_t i = static_cast<size_t>(std::lower_bound(begin, end, r.lo[k]) - l.starts.begin());
            const size_t j = static_cast<size_t>(std::upper_bound(begin, end, r.hi[k]) - l.starts.begin());
            if (i >= j) {
                continue;
            }
            if (std::isnan(r.end[k])) {
                return l.blocks[i];
            }
            for (size_t a = i + n, z = j + n; a < z; a /= 2, z /= 2) {
                size_t node = 0;
                if ((a & 1) && l.ends[a] >= r.end[k]) {
                    node = a;
                } else if ((z & 1) && l.ends[z - 1] >= r.end[k]) {
                    node = z - 1;
                }
                if (node != 0) {
                    // Down to a leaf whose end reaches the bound.
                    while (node < n) {
                        node = l.ends[2 * node] >= r.end[k] ? 2 * node : 2 * node + 1;
                    }
                    return l.blocks[node - n];
                }
                a += a & 1;
                z -= z & 1;
            }
        }
        return nullptr;
    }

    // Rule 1 compares yMin (rotation 0), xMax with the larger first (1),
    // yMax with the larger first (2) and xMin (3).
    double edge(const TextLineGroup *x) const
    {
        switch (primaryRot) {
        case 0:
        default:
            return x->EyMin;
        case 1:
            return x->ExMax;
        case 2:
            return x->EyMax;
        case 3:
            return x->ExMin;
        }
    }

    // The extent across that rule 1's column test compares.
    double across(const TextLineGroup *x, bool end) const
    {
        const bool xAxis = primaryRot != 1 && primaryRot != 3;
        return xAxis ? (end ? x->ExMax : x->ExMin) : (end ? x->EyMax : x->EyMin);
    }

    const int primaryRot;
    std::vector<std::pair<double, const TextLineGroup *>> sorted;
    static constexpr size_t bucket = 8;
    static constexpr size_t shortRun = 64;
    std::vector<Level> levels;
};

} // namespace

// TextStory

TextStory::TextStory(TextPage *pageA, TextLineGroup *blk)
    : page(pageA), xMin(blk->xMin), xMax(blk->xMax), yMin(blk->yMin), yMax(blk->yMax), priMin(blk->priMin), priMax(blk->priMax), blocks(blk), lastBlock(blk)
{
    blk->next = nullptr;
}

TextStory::~TextStory()
{
    for (TextLineGroup *b = blocks; b;) {
        TextLineGroup *n = b->next;
        delete b;
        b = n;
    }
}

void TextStory::addBlock(TextLineGroup *blk)
{
    blk->next = nullptr;
    lastBlock->next = blk;
    lastBlock = blk;
    xMin = std::min(xMin, blk->xMin);
    yMin = std::min(yMin, blk->yMin);
    xMax = std::max(xMax, blk->xMax);
    yMax = std::max(yMax, blk->yMax);
}

// TextPage::coalesce

void TextPage::coalesce(bool physLayout, double fixedPitch, bool doHTML)
{
    coalesce(physLayout, fixedPitch, doHTML, TextOutputDev::minColSpacing1_default);
}

void TextPage::coalesce(bool physLayout, double fixedPitch, bool doHTML, double minColSpacing1)
{
    if (rawOrder) {
        primaryRot = 0;
        primaryLR = true;
        return;
    }
    // The pools are consumed by the first analysis; another one would only
    // throw its result away.
    if (coalesced) {
        return;
    }
    coalesced = true;
    if (doHTML) {
        attachRulesAndLinks();
    }
    int charCounts[4] = { 0, 0, 0, 0 };
    buildBlocks(fixedPitch, minColSpacing1, charCounts);

    primaryRot = 0;
    for (int rot = 1; rot < 4; ++rot) {
        if (charCounts[rot] > charCounts[primaryRot]) {
            primaryRot = rot;
        }
    }
    long long lr = 0;
    for (const TextLineGroup *blk : blocks) {
        for (const TextLine *line = blk->lines; line; line = line->next) {
            for (const TextWord *w = line->words; w; w = w->next) {
                for (const TextCharRecord &c : w->chars) {
                    if (isLeftToRightChar(c.text)) {
                        ++lr;
                    } else if (isRightToLeftChar(c.text)) {
                        --lr;
                    }
                }
            }
        }
    }
    primaryLR = lr >= 0;

    orderBlocks(physLayout, fixedPitch, minColSpacing1);
}

void TextPage::orderBlocks(bool physLayout, double fixedPitch, double minColSpacing1)
{
    const size_t n = blocks.size();
    if (n == 0) {
        return;
    }
    const int pr = primaryRot;
    // The creation order is kept for the later steps.
    const std::vector<TextLineGroup *> created = blocks;

    if (physLayout && fixedPitch != 0) {
        for (TextLineGroup *b : blocks) {
            double start;
            switch (pr) {
            case 0:
            default:
                start = b->xMin;
                break;
            case 1:
                start = b->yMin;
                break;
            case 2:
                start = pageWidth - b->xMax;
                break;
            case 3:
                start = pageHeight - b->yMax;
                break;
            }
            b->col = clampColumn(saturatingDoubleToInt(start / fixedPitch + 0.5));
        }
    } else {
        std::vector<TextLineGroup *> sorted = blocks;
        std::stable_sort(sorted.begin(), sorted.end(), [pr](const TextLineGroup *a, const TextLineGroup *b) {
            switch (pr) {
            case 0:
            default:
                return a->xMin < b->xMin || (a->xMin == b->xMin && a->yMin < b->yMin);
            case 1:
                return a->yMin < b->yMin || (a->yMin == b->yMin && a->xMax > b->xMax);
            case 2:
                return a->xMax > b->xMax || (a->xMax == b->xMax && a->yMin > b->yMin);
            case 3:
                return a->yMax > b->yMax || (a->yMax == b->yMax && a->xMax < b->xMax);
            }
        });
        auto startOf = [pr](const TextLineGroup *b) { return pr == 0 ? b->xMin : pr == 1 ? b->yMin : pr == 2 ? b->xMax : b->yMax; };
        auto endOf = [pr](const TextLineGroup *b) { return pr == 0 ? b->xMax : pr == 1 ? b->yMax : pr == 2 ? b->xMin : b->yMin; };
        auto endsBefore = [pr](const TextLineGroup *e, const TextLineGroup *b) {
            switch (pr) {
            case 0:
            default:
                return e->xMax < b->xMin;
            case 1:
                return e->yMax < b->yMin;
            case 2:
                return b->xMax < e->xMin;
            case 3:
                return b->yMax < e->yMin;
            }
        };
        auto valueFor = [&](const TextLineGroup *e, long long col, const TextLineGroup *b) -> long long {
            if (endsBefore(e, b)) {
                return col + e->nColumns + 3;
            }
            if (endOf(e) == startOf(e)) {
                return col;
            }
            return col + saturatingDoubleToInt64((startOf(b) - startOf(e)) / (endOf(e) - startOf(e)) * e->nColumns);
        };
        // With finite boxes the sorted starts ascend along the reading
        // direction, so a block that ends before one block ends before every
        // later one, and the share of an earlier block E in the column of a
        // later block grows with the later one's start until E ends before
        // it. So each block, once its column is known, raises the later
        // columns run by run: over the blocks it overlaps, one run per
        // value of the truncated share (found by halving, as the share only
        // grows), then the blocks after it its ended value. A tree of
        // running maxima over the sorted order holds the raises; each
        // column is the highest raise at its place, which is the largest
        // value over the earlier blocks. Other boxes take the full
        // comparison.
        const bool finite = std::all_of(sorted.begin(), sorted.end(), [](const TextLineGroup *b) {
            return std::isfinite(b->xMin) && std::isfinite(b->xMax) && std::isfinite(b->yMin) && std::isfinite(b->yMax);
        });
        const size_t count = sorted.size();
        std::vector<long long> raise(finite ? 2 * count : 0, 0);
        // Starts, ends and column counts side by side for the searches.
        std::vector<double> starts(count), ends(count);
        std::vector<int> widths(count);
        for (size_t i = 0; i < count; ++i) {
            starts[i] = startOf(sorted[i]);
            ends[i] = endOf(sorted[i]);
            widths[i] = sorted[i]->nColumns;
        }
        // endsBefore and valueFor on those (the same comparisons and the
        // same arithmetic).
        auto endedAt = [&](size_t e, size_t o) { return pr == 0 || pr == 1 ? ends[e] < starts[o] : starts[o] < ends[e]; };
        auto shareAt = [&](size_t e, long long col, size_t o) -> long long {
            if (endedAt(e, o)) {
                return col + widths[e] + 3;
            }
            if (ends[e] == starts[e]) {
                return col;
            }
            return col + saturatingDoubleToInt64((starts[o] - starts[e]) / (ends[e] - starts[e]) * widths[e]);
        };
        auto raiseRun = [&](size_t from, size_t to, long long v) {
            for (size_t l = from + count, r = to + count; l < r; l /= 2, r /= 2) {
                if (l & 1) {
                    raise[l] = std::max(raise[l], v);
                    ++l;
                }
                if (r & 1) {
                    --r;
                    raise[r] = std::max(raise[r], v);
                }
            }
        };
        auto highestRaise = [&](size_t at) {
            long long v = 0;
            for (size_t k = at + count; k >= 1; k /= 2) {
                v = std::max(v, raise[k]);
            }
            return v;
        };
        // The first place in (from, to) where test holds, to when none;
        // test must hold from some place on. Steps double from the start,
        // as the place is mostly near.
        auto firstFrom = [&](size_t from, size_t to, auto test) {
            size_t lo = from + 1, hi = from + 1, step = 1;
            while (hi < to && !test(hi)) {
                lo = hi + 1;
                hi = std::min(to, hi + step);
                step *= 2;
            }
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                if (test(mid)) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            return lo;
        };
        for (size_t i = 0; i < count; ++i) {
            TextLineGroup *b = sorted[i];
            long long c = 0;
            if (finite) {
                c = highestRaise(i);
            } else {
                for (size_t j = 0; j < i; ++j) {
                    c = std::max(c, valueFor(sorted[j], sorted[j]->col, b));
                }
            }
            b->col = clampColumn(c);
            if (!finite) {
                continue;
            }
            const size_t ended = firstFrom(i, count, [&](size_t o) { return endedAt(i, o); });
            if (ended < count) {
                raiseRun(ended, count, shareAt(i, b->col, ended));
            }
            for (size_t at = i + 1; at < ended;) {
                const long long v = shareAt(i, b->col, at);
                const size_t next = firstFrom(at, ended, [&](size_t o) { return shareAt(i, b->col, o) > v; });
                raiseRun(at, next, v);
                at = next;
            }
        }
        blocks = sorted;
    }
    for (TextLineGroup *b : blocks) {
        for (TextLine *l = b->lines; l; l = l->next) {
            for (int &c : l->col) {
                c = clampColumn(static_cast<long long>(c) + b->col);
            }
        }
    }

    // Column ranges: only blocks that share rows (columns for rotations 1
    // and 3) narrow each other. A block narrows by the nearest edges of
    // those on either side, so each side is one largest edge: the nearest
    // right edge among those starting before it, the nearest left edge
    // (negated) among those ending after it. Where rows are long, that is
    // one offline query per block instead of a look at every block of its
    // rows.
    const bool rows = pr == 0 || pr == 2;
    const AxisIndex across(created, !rows);
    size_t pairs = 0;
    for (const TextLineGroup *a : created) {
        pairs += rows ? across.countCandidates(a->yMin, a->yMax) : across.countCandidates(a->xMin, a->xMax);
    }
    if (pairs > 256 * n) {
        std::vector<OverlapMax::Box> before, after;
        for (const TextLineGroup *b : created) {
            const double lo = rows ? b->yMin : b->xMin, hi = rows ? b->yMax : b->xMax;
            const double start = rows ? b->xMin : b->yMin, end = rows ? b->xMax : b->yMax;
            before.push_back(OverlapMax::Box { start, lo, hi, end });
            after.push_back(OverlapMax::Box { -end, lo, hi, -start });
        }
        const std::vector<double> lowEdge = OverlapMax::run(before, before);
        const std::vector<double> highEdge = OverlapMax::run(after, after);
        for (size_t i = 0; i < n; ++i) {
            TextLineGroup *a = created[i];
            const double start = rows ? a->xMin : a->yMin, end = rows ? a->xMax : a->yMax;
            a->priMin = std::max(a->priMin, std::min(lowEdge[i], start));
            a->priMax = std::min(a->priMax, std::max(-highEdge[i], end));
        }
    } else {
        std::vector<size_t> nearby;
        for (TextLineGroup *a : created) {
            if (pr == 0 || pr == 2) {
                across.candidates(a->yMin, a->yMax, &nearby);
            } else {
                across.candidates(a->xMin, a->xMax, &nearby);
            }
            for (size_t j : nearby) {
                const TextLineGroup *b = created[j];
                if (a == b) {
                    continue;
                }
                if (pr == 0 || pr == 2) {
                    if (b->yMin < a->yMax && b->yMax > a->yMin) {
                        if (b->xMin < a->xMin) {
                            a->priMin = std::max(a->priMin, std::min(b->xMax, a->xMin));
                        }
                        if (b->xMax > a->xMax) {
                            a->priMax = std::min(a->priMax, std::max(b->xMin, a->xMax));
                        }
                    }
                } else if (b->xMin < a->xMax && b->xMax > a->xMin) {
                    if (b->yMin < a->yMin) {
                        a->priMin = std::max(a->priMin, std::min(b->yMax, a->yMin));
                    }
                    if (b->yMax > a->yMax) {
                        a->priMax = std::min(a->priMax, std::max(b->yMin, a->yMax));
                    }
                }
            }
        }
    }

    for (TextLineGroup *b : created) {
        b->ExMin = b->xMin;
        b->ExMax = b->xMax;
        b->EyMin = b->yMin;
        b->EyMax = b->yMax;
        b->tableId = -1;
        b->tableEnd = false;
    }
    blocks = created;
    detectTables(minColSpacing1);

    // Reading order: a depth-first walk that emits every block after the
    // blocks that must precede it, on an explicit stack.
    std::vector<char> visited(n, 0);
    std::vector<TextLineGroup *> order;
    order.reserve(n);
    RuleOneEdges edges(created, pr);
    // The cache only saves searching: whether a block lies between two
    // others does not depend on it.
    const TextLineGroup *cache[4] = { nullptr, nullptr, nullptr, nullptr };
    // The blocks found between the block being placed and another: the
    // pending search passes over those below them.
    PendingBlocks::Blockers blockers;
    auto insertFirst = [&](const TextLineGroup *x) {
        for (int m = 3; m > 0; --m) {
            cache[m] = cache[m - 1];
        }
        cache[0] = x;
        blockers.add(x);
    };
    auto existsBetween = [&](const TextLineGroup *b, const TextLineGroup *c) {
        for (int k = 0; k < 4; ++k) {
            const TextLineGroup *x = cache[k];
            if (x && rule1(b, x, pr) && rule1(x, c, pr)) {
                for (int m = k; m > 0; --m) {
                    cache[m] = cache[m - 1];
                }
                cache[0] = x;
                blockers.add(x);
                return true;
            }
        }
        return edges.anyBetween(
                b, c,
                [&](const TextLineGroup *x) {
                    if (x == b || x == c || !rule1(b, x, pr) || !rule1(x, c, pr)) {
                        return false;
                    }
                    insertFirst(x);
                    return true;
                },
                insertFirst);
    };
    auto comesBefore = [&](const TextLineGroup *c, const TextLineGroup *b) {
        if (b->tableId >= 0 && c->tableId == b->tableId) {
            const bool sameRow = c->yMin <= b->yMax && c->yMax >= b->yMin;
            const bool before = primaryLR ? c->xMax <= b->xMin : c->xMin >= b->xMax;
            return (before && sameRow) || c->yMax <= b->yMin;
        }
        if (rule1(c, b, pr)) {
            return true;
        }
        return rule2(c, b, primaryLR) && !existsBetween(b, c);
    };
    struct Frame
    {
        size_t block;
        size_t nextC;
    };
    PendingBlocks pending(created, pr, primaryLR);
    auto markVisited = [&](size_t i) {
        visited[i] = 1;
        pending.remove(i);
    };
    std::vector<Frame> stack;
    for (size_t top = 0; top < n; ++top) {
        if (visited[top]) {
            continue;
        }
        for (auto &c : cache) {
            c = nullptr;
        }
        markVisited(top);
        stack.push_back(Frame { top, 0 });
        while (!stack.empty()) {
            Frame &f = stack.back();
            const TextLineGroup *b = created[f.block];
            blockers = PendingBlocks::Blockers {};
            for (const TextLineGroup *x : cache) {
                if (x && rule1(b, x, pr)) {
                    blockers.add(x);
                }
            }
            const size_t ci = pending.first(f.nextC, b, blockers, [&](size_t i) { return comesBefore(created[i], b); });
            if (ci != PendingBlocks::npos) {
                f.nextC = ci + 1;
                markVisited(ci);
                stack.push_back(Frame { ci, 0 });
            } else {
                order.push_back(created[f.block]);
                stack.pop_back();
            }
        }
    }
    blocks = order;
    buildFlows();
}

void TextPage::detectTables(double minColSpacing1)
{
    const std::vector<TextLineGroup *> &all = blocks;
    int nextTableId = 0;
    // The right, lower and diagonal neighbours are tested apart: no block
    // meets two of the three tests.
    const NearestAlong byLeft(all, NearestAlong::XMin), byRight(all, NearestAlong::XMax), byTopEdge(all, NearestAlong::YMin);
    const CornerIndex corners(all);
    const std::vector<size_t> firstPicks = lowestBelowRight(all);
    for (size_t bIndex = 0; bIndex < all.size(); ++bIndex) {
        TextLineGroup *b = all[bIndex];
        TextLineGroup *g = nullptr;
        // The nearest block to the right sharing a row and the nearest below
        // sharing a column, the first created among equals.
        TextLineGroup *r = byLeft.firstAbove(b->xMax, b->yMin, b->yMax, false, b);
        TextLineGroup *d = byTopEdge.firstAbove(b->yMax, b->xMin, b->xMax, false, b);
        if (!r || !d) {
            continue;
        }
        // Scanning in creation order, each block that lies up and right of
        // b and of the current pick replaces it. A block before the pick in
        // that box would have replaced an earlier pick, so each step is the
        // lowest index in the shrinking box.
        size_t pick = firstPicks[bIndex];
        while (pick != CornerIndex::npos) {
            g = all[pick];
            pick = corners.lowestInside(b->xMax, g->xMin, b->yMax, g->yMin, bIndex);
        }
        if (!r || !d || !g) {
            continue;
        }
        if (overlapX(d, g) || overlapY(r, g) || overlapX(d, r) || overlapY(r, d) || !overlapX(g, r) || !overlapY(g, d)) {
            continue;
        }
        const double f = std::min({ b->leadFontSize(), r->leadFontSize(), d->leadFontSize(), g->leadFontSize() });
        const double dx = f * minColSpacing1, dy = f * 0.5;
        auto near = [](double a, double c, double t) { return std::fabs(a - c) < t; };
        int xCount = 0, yCount = 0;
        xCount += near(centreX(b), centreX(d), dx) && near(centreX(r), centreX(g), dx);
        xCount += near(b->xMin, d->xMin, dx) && near(r->xMin, g->xMin, dx);
        xCount += near(b->xMax, d->xMax, dx) && near(r->xMax, g->xMax, dx);
        yCount += near(centreY(b), centreY(r), dy) && near(centreY(d), centreY(g), dy);
        yCount += near(b->yMin, r->yMin, dy) && near(d->yMin, g->yMin, dy);
        yCount += near(b->yMax, r->yMax, dy) && near(d->yMax, g->yMax, dy);
        if (xCount > 0 && yCount > 0) {
            int id = std::max({ b->tableId, r->tableId, d->tableId, g->tableId });
            if (id < 0) {
                id = nextTableId++;
            }
            b->tableId = r->tableId = d->tableId = g->tableId = id;
        }
    }

    // Bounds and end block of every table in one pass over the blocks, in
    // creation order as each table's own pass would take them.
    struct Table
    {
        double txMin = DBL_MAX, tyMin = DBL_MAX, txMax = DBL_MIN, tyMax = DBL_MIN;
        const TextLineGroup *endBlk = nullptr;
    };
    std::vector<Table> tables(static_cast<size_t>(nextTableId));
    for (const TextLineGroup *b : all) {
        if (b->tableId < 0) {
            continue;
        }
        Table &t = tables[static_cast<size_t>(b->tableId)];
        if (primaryLR && b->xMax > t.txMax) {
            t.endBlk = b;
        }
        if (!primaryLR && b->xMin < t.txMin) {
            t.endBlk = b;
        }
        t.txMin = std::min(t.txMin, b->xMin);
        t.tyMin = std::min(t.tyMin, b->yMin);
        t.txMax = std::max(t.txMax, b->xMax);
        t.tyMax = std::max(t.tyMax, b->yMax);
    }
    for (TextLineGroup *b : all) {
        if (b->tableId < 0) {
            continue;
        }
        const Table &t = tables[static_cast<size_t>(b->tableId)];
        if (t.endBlk && b->xMin <= t.endBlk->xMax && b->xMax >= t.endBlk->xMin) {
            b->tableEnd = true;
        }
        b->ExMin = t.txMin;
        b->ExMax = t.txMax;
        b->EyMin = t.tyMin;
        b->EyMax = t.tyMax;
    }

    // Widening takes the widest xMax (narrowest xMin) within the limits among
    // the blocks wholly below: blocks are visited from the lowest top edge
    // up while those below are added to sorted sets. NaN never passes the
    // comparisons, so such values stay out of the sets.
    std::vector<TextLineGroup *> byTop, byBottom;
    for (TextLineGroup *b : all) {
        if (!std::isnan(b->yMin)) {
            byTop.push_back(b);
        }
        if (b->tableId < 0) {
            byBottom.push_back(b);
        }
    }
    std::stable_sort(byTop.begin(), byTop.end(), [](const TextLineGroup *a, const TextLineGroup *c) { return a->yMin > c->yMin; });
    std::stable_sort(byBottom.begin(), byBottom.end(), [](const TextLineGroup *a, const TextLineGroup *c) {
        // NaN bottoms meet no block below; they go last.
        if (std::isnan(a->yMax) || std::isnan(c->yMax)) {
            return !std::isnan(a->yMax) && std::isnan(c->yMax);
        }
        return a->yMax > c->yMax;
    });
    std::multiset<double> belowXMax, belowXMin;
    size_t added = 0;
    for (TextLineGroup *b : byBottom) {
        // The nearest edges of the blocks beside b sharing a row with it.
        double rightLimit = DBL_MAX, leftLimit = DBL_MIN;
        if (const TextLineGroup *o = byLeft.firstAbove(b->xMax, b->yMin, b->yMax, true, b)) {
            rightLimit = std::min(rightLimit, o->xMin);
        }
        if (const TextLineGroup *o = byRight.lastBelow(b->xMin, b->yMin, b->yMax, true, b)) {
            leftLimit = std::max(leftLimit, o->xMax);
        }
        if (std::isnan(b->yMax)) {
            continue;
        }
        for (; added < byTop.size() && b->yMax <= byTop[added]->yMin; ++added) {
            if (!std::isnan(byTop[added]->xMax)) {
                belowXMax.insert(byTop[added]->xMax);
            }
            if (!std::isnan(byTop[added]->xMin)) {
                belowXMin.insert(byTop[added]->xMin);
            }
        }
        // b itself is never below b unless its height is zero or less; it
        // then sits in the sets and must not count.
        const bool selfBelow = b->yMax <= b->yMin;
        auto widest = belowXMax.upper_bound(rightLimit);
        while (widest != belowXMax.begin()) {
            --widest;
            if (!(selfBelow && *widest == b->xMax && belowXMax.count(b->xMax) == 1)) {
                if (*widest > b->ExMax) {
                    b->ExMax = *widest;
                }
                break;
            }
        }
        auto narrowest = belowXMin.lower_bound(leftLimit);
        for (; narrowest != belowXMin.end(); ++narrowest) {
            if (!(selfBelow && *narrowest == b->xMin && belowXMin.count(b->xMin) == 1)) {
                if (*narrowest < b->ExMin) {
                    b->ExMin = *narrowest;
                }
                break;
            }
        }
    }
}

void TextPage::buildFlows()
{
    while (flows) {
        TextStory *next = flows->next;
        delete flows;
        flows = next;
    }
    TextStory *lastFlow = nullptr;
    const int pr = primaryRot;
    for (size_t i = 0; i < blocks.size(); ++i) {
        TextLineGroup *b = blocks[i];
        bool join = false;
        if (i > 0 && lastFlow) {
            const TextLineGroup *p = blocks[i - 1];
            double gap;
            switch (p->rot) {
            case 0:
            default:
                gap = b->yMin - p->yMax;
                break;
            case 1:
                gap = p->xMin - b->xMax;
                break;
            case 2:
                gap = p->yMin - b->yMax;
                break;
            case 3:
                gap = b->xMin - p->xMax;
                break;
            }
            bool below;
            switch (pr) {
            case 0:
            default:
                below = p->priMin <= b->xMin && p->priMax >= b->xMax && b->yMin > p->yMin;
                break;
            case 1:
                below = p->priMin <= b->yMin && p->priMax >= b->yMax && b->xMax < p->xMax;
                break;
            case 2:
                below = p->priMin <= b->xMin && p->priMax >= b->xMax && b->yMax < p->yMax;
                break;
            case 3:
                below = p->priMin <= b->yMin && p->priMax >= b->yMax && b->xMin > p->xMin;
                break;
            }
            const bool inRange = (pr & 1) ? (lastFlow->priMin <= b->yMin && b->yMax <= lastFlow->priMax) : (lastFlow->priMin <= b->xMin && b->xMax <= lastFlow->priMax);
            join = gap <= 2.5 * p->leadFontSize() && below && b->leadFontSize() <= lastFlow->lastBlock->leadFontSize() && inRange;
        }
        if (join) {
            lastFlow->addBlock(b);
        } else {
            auto *flow = new TextStory(this, b);
            if (lastFlow) {
                lastFlow->next = flow;
            } else {
                flows = flow;
            }
            lastFlow = flow;
        }
    }
}
