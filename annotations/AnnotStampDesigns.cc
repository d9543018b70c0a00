// The built-in stamp designs. The lettering is a block face of our own: each
// letter is a 5 x 7 grid of cells whose outline is traced into closed
// orthogonal paths, so filling and stroking it shows the letter, not cells.

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "annotations/AnnotStamp.h"
#include "base/GooString.h"

namespace {

constexpr int glyphColumns = 5;
constexpr int glyphRows = 7;
// The five columns of a letter plus one empty column before the next. A space adds 4 more, so
// words stand 5 empty cells apart.
constexpr int letterAdvance = 6;
constexpr int spaceAdvance = 4;

struct Glyph
{
    char letter;
    // Row 0 is the top of the letter. Each string needs glyphColumns characters, because
    // traceGlyph indexes them without checking their length.
    std::array<const char *, glyphRows> rows;
};

// Holds just the capitals that the words in designSpecs use; a word with a new letter needs its
// glyph added here.
const Glyph glyphs[] = {
    { 'A', { ".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#" } },
    { 'B', { "####.", "#...#", "#...#", "####.", "#...#", "#...#", "####." } },
    { 'C', { ".###.", "#...#", "#....", "#....", "#....", "#...#", ".###." } },
    { 'D', { "####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####." } },
    { 'E', { "#####", "#....", "#....", "####.", "#....", "#....", "#####" } },
    { 'F', { "#####", "#....", "#....", "####.", "#....", "#....", "#...." } },
    { 'I', { ".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###." } },
    { 'L', { "#....", "#....", "#....", "#....", "#....", "#....", "#####" } },
    { 'M', { "#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#" } },
    { 'N', { "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#" } },
    { 'O', { ".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###." } },
    { 'P', { "####.", "#...#", "#...#", "####.", "#....", "#....", "#...." } },
    { 'R', { "####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#" } },
    { 'S', { ".####", "#....", "#....", ".###.", "....#", "....#", "####." } },
    { 'T', { "#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.." } },
    { 'U', { "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###." } },
    { 'V', { "#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.." } },
    { 'X', { "#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#" } },
};

const Glyph *findGlyph(char letter)
{
    for (const Glyph &g : glyphs) {
        if (g.letter == letter) {
            return &g;
        }
    }
    return nullptr;
}

using GridPoint = std::pair<int, int>;

// The outline of a glyph as closed loops of grid corners. Every lit cell
// contributes its four edges in one turning direction; edges shared by two
// lit cells cancel; the rest link up into loops, holes running the other
// way, so the nonzero rule fills exactly the lit cells.
std::vector<std::vector<GridPoint>> traceGlyph(const Glyph &glyph)
{
    // Cells outside the grid count as unlit, so lit cells on the border get their outer edges
    // without a special case.
    auto lit = [&](int col, int row) { return col >= 0 && col < glyphColumns && row >= 0 && row < glyphRows && glyph.rows[static_cast<size_t>(row)][col] == '#'; };
    // A multimap, because a corner can start two edges where lit cells touch only diagonally. In
    // X, the cells at column 1, row 2 and column 2, row 3 both have an edge leaving corner (2, 3).
    std::multimap<GridPoint, GridPoint> edges;
    for (int row = 0; row < glyphRows; ++row) {
        for (int col = 0; col < glyphColumns; ++col) {
            if (!lit(col, row)) {
                continue;
            }
            // An edge is added only where the neighbour is unlit. The four run right along the
            // top, down the right side, left along the bottom and up the left side, so each one
            // starts where the one before ends.
            if (!lit(col, row - 1)) {
                edges.emplace(GridPoint(col, row), GridPoint(col + 1, row));
            }
            if (!lit(col + 1, row)) {
                edges.emplace(GridPoint(col + 1, row), GridPoint(col + 1, row + 1));
            }
            if (!lit(col, row + 1)) {
                edges.emplace(GridPoint(col + 1, row + 1), GridPoint(col, row + 1));
            }
            if (!lit(col - 1, row)) {
                edges.emplace(GridPoint(col, row + 1), GridPoint(col, row));
            }
        }
    }
    std::vector<std::vector<GridPoint>> loops;
    while (!edges.empty()) {
        auto it = edges.begin();
        const GridPoint start = it->first;
        std::vector<GridPoint> loop { start };
        GridPoint at = it->second;
        edges.erase(it);
        // Follows edges from end to start until the loop closes, erasing each one used, so the
        // walk must end. Every corner has as many edges arriving as leaving, so the break is only
        // a guard.
        while (at != start) {
            loop.push_back(at);
            auto next = edges.find(at);
            if (next == edges.end()) {
                break;
            }
            at = next->second;
            edges.erase(next);
        }
        // Keep only the corners where the direction changes.
        std::vector<GridPoint> corners;
        const size_t n = loop.size();
        for (size_t i = 0; i < n; ++i) {
            // The modulo wraps around, so the first and last points are tested like the others.
            // The outline of L has 24 unit edges and comes down to 6 corners: (0,0), (1,0), (1,6),
            // (5,6), (5,7) and (0,7).
            const GridPoint &prev = loop[(i + n - 1) % n], &cur = loop[i], &next = loop[(i + 1) % n];
            const bool straight = (prev.first == cur.first && cur.first == next.first) || (prev.second == cur.second && cur.second == next.second);
            if (!straight) {
                corners.push_back(cur);
            }
        }
        loops.push_back(std::move(corners));
    }
    return loops;
}

// The width of word in cells, without the empty column after its last letter: AS IS is 4 * 6 + 4 -
// 1 = 27. The word must not be empty, since that would give -1.
int wordCells(const char *word)
{
    int cells = 0;
    for (const char *c = word; *c; ++c) {
        cells += *c == ' ' ? spaceAdvance : letterAdvance;
    }
    return cells - 1;
}

// The outlines of word, each letter's path a separate text, centred in the
// design's lettering area.
std::vector<std::string> letterPaths(const char *word, double designWidth)
{
    const int cells = wordCells(word);
    const double areaWidth = designWidth - 14, areaHeight = 13;
    // The height sets the cell size, 13 / 7 or about 1.857, unless the word would then be too
    // wide. DRAFT takes 29 cells, about 53.9 of the 65.8 available, so it keeps that size and
    // starts at x of about 12.95.
    double cell = areaHeight / glyphRows;
    if (cell * cells > areaWidth) {
        cell = areaWidth / cells;
    }
    double x = (designWidth - cell * cells) / 2;
    const double y = (stampDesignHeight - cell * glyphRows) / 2;
    std::vector<std::string> paths;
    for (const char *c = word; *c; ++c) {
        if (*c == ' ') {
            // A space moves x but adds no entry, so the result has one path for each letter and
            // not for each character.
            x += spaceAdvance * cell;
            continue;
        }
        GooString path;
        if (const Glyph *glyph = findGlyph(*c)) {
            for (const auto &loop : traceGlyph(*glyph)) {
                for (size_t i = 0; i < loop.size(); ++i) {
                    path.appendf("{0:.3f} {1:.3f} {2:s}\n", x + loop[i].first * cell, y + loop[i].second * cell, i == 0 ? "m" : "l");
                }
                path.append("h\n");
            }
        }
        // A letter without a glyph adds an empty path and still advances x, leaving a gap in the
        // word.
        paths.push_back(path.toStr());
        x += letterAdvance * cell;
    }
    return paths;
}

// A rounded rectangle, corners of radius r, run with rising x along its
// first side.
std::string roundedRect(double x1, double y1, double x2, double y2, double r)
{
    // The handle length with which a cubic curve comes close to a quarter circle. For r = 3 it is
    // 1.6569, which puts the control points 1.3431 from the square corner.
    const double k = r * 0.5523;
    GooString p;
    p.appendf("{0:.3f} {1:.3f} m\n{2:.3f} {1:.3f} l\n", x1 + r, y1, x2 - r);
    // Each corner curve starts where the side before it ends; the second control point shares a
    // coordinate with the end point, hence the repeated argument index.
    p.appendf("{0:.3f} {1:.3f} {2:.3f} {3:.3f} {2:.3f} {4:.3f} c\n", x2 - r + k, y1, x2, y1 + r - k, y1 + r);
    p.appendf("{0:.3f} {1:.3f} l\n", x2, y2 - r);
    p.appendf("{0:.3f} {1:.3f} {2:.3f} {3:.3f} {4:.3f} {3:.3f} c\n", x2, y2 - r + k, x2 - r + k, y2, x2 - r);
    p.appendf("{0:.3f} {1:.3f} l\n", x1 + r, y2);
    p.appendf("{0:.3f} {1:.3f} {2:.3f} {3:.3f} {2:.3f} {4:.3f} c\n", x1 + r - k, y2, x1, y2 - r + k, y2 - r);
    p.appendf("{0:.3f} {1:.3f} l\n", x1, y1 + r);
    p.appendf("{0:.3f} {1:.3f} {2:.3f} {3:.3f} {4:.3f} {3:.3f} c\nh\n", x1, y1 + r - k, x1 + r - k, y1, x1 + r);
    return p.toStr();
}

// The frame: the outer rounded rectangle with the inner one as a hole, run
// the other way round.
std::string framePath(double w)
{
    GooString p(roundedRect(0.398, 0.398, w - 0.398, 26.086, 3));
    // This rectangle sets off along y while the outer one sets off along x, so their windings
    // cancel in the middle. The nonzero operators f, B and W used on this path therefore leave the
    // middle open.
    p.appendf("{0:.3f} {1:.3f} m\n{0:.3f} {2:.3f} l\n{3:.3f} {2:.3f} l\n{3:.3f} {1:.3f} l\nh\n", 3.867, 3.844, 22.617, w - 3.844);
    return p.toStr();
}

// Either the word is filled whole and its path is stroked afterwards, so the outline lies over all
// the fills, or fill and stroke are done in one B operation per group.
enum class Lettering
{
    fillThenOutline,
    fillAndStroke
};

// The clipped form fills the frame inside a clip of the same path, then leaves that graphics state
// so that the clip does not cut the outline in half.
enum class Frame
{
    fillAndStroke,
    clippedFillThenOutline
};

struct DesignSpec
{
    const char *icon;
    double width;
    const char *word;
    // Three RGB operands as text; buildDesign appends the rg operator to this and to frameColour.
    const char *colour;
    const char *frameColour;
    Lettering lettering;
    // Read only for Lettering::fillAndStroke; the other style strokes with a fixed 0.531496.
    double strokeWidth;
    // Also read only for Lettering::fillAndStroke: each letter is then painted on its own instead
    // of the whole word at once.
    bool letterGroups;
    Frame frame;
};

#define TEAL "0 0.298039 0.431373"
#define RED "0.74902 0 0"
#define SOLD_RED "0.74902 0.0117647 0.0117647"

// Draft has to stay last, since annotStampDesign falls back to the last entry. The other entries
// may stand in any order, as the built designs follow this one index by index.
const DesignSpec designSpecs[] = {
    { "Approved", 127.008179, "APPROVED", TEAL, TEAL, Lettering::fillThenOutline, 0.531496, false, Frame::clippedFillThenOutline },
    { "AsIs", 79.758179, "AS IS", TEAL, TEAL, Lettering::fillAndStroke, 0.265748, false, Frame::fillAndStroke },
    { "Confidential", 155.508179, "CONFIDENTIAL", RED, SOLD_RED, Lettering::fillAndStroke, 0.531496, true, Frame::fillAndStroke },
    { "Final", 79.758179, "FINAL", TEAL, TEAL, Lettering::fillAndStroke, 0.531496, false, Frame::fillAndStroke },
    { "Experimental", 170.508179, "EXPERIMENTAL", TEAL, TEAL, Lettering::fillThenOutline, 0.531496, false, Frame::fillAndStroke },
    { "Expired", 106.758179, "EXPIRED", RED, RED, Lettering::fillThenOutline, 0.531496, false, Frame::fillAndStroke },
    { "NotApproved", 170.508179, "NOT APPROVED", RED, RED, Lettering::fillThenOutline, 0.531496, false, Frame::fillAndStroke },
    { "NotForPublicRelease", 268.008179, "NOT FOR PUBLIC RELEASE", RED, RED, Lettering::fillAndStroke, 0.531496, false, Frame::clippedFillThenOutline },
    { "Sold", 74.508179, "SOLD", SOLD_RED, SOLD_RED, Lettering::fillAndStroke, 0.531496, true, Frame::fillAndStroke },
    { "Departmental", 170.508179, "DEPARTMENTAL", TEAL, TEAL, Lettering::fillThenOutline, 0.531496, false, Frame::fillAndStroke },
    { "ForComment", 170.508179, "FOR COMMENT", TEAL, TEAL, Lettering::fillAndStroke, 0.265748, false, Frame::fillAndStroke },
    { "ForPublicRelease", 222.258179, "FOR PUBLIC RELEASE", TEAL, TEAL, Lettering::fillAndStroke, 0.265748, false, Frame::clippedFillThenOutline },
    { "TopSecret", 141.258179, "TOP SECRET", RED, RED, Lettering::fillThenOutline, 0.531496, false, Frame::clippedFillThenOutline },
    { "Draft", 79.758179, "DRAFT", "0.215686 0.215686 0.215686", "0.211765 0.211765 0.211765", Lettering::fillAndStroke, 0.531496, false, Frame::fillAndStroke },
};

#undef TEAL
#undef RED
#undef SOLD_RED

constexpr size_t designCount = sizeof(designSpecs) / sizeof(designSpecs[0]);

bool isNamed(const DesignSpec &spec, const char *name)
{
    return std::strcmp(spec.icon, name) == 0;
}

// Writes the design back to front: the translucent background, the lettering, then the frame. Two
// graphics states are open throughout, the outer one for the flip and the inner one for the
// current part. Any Q before the last line is followed by a new q, which keeps them balanced for
// the two closing ones.
AnnotStampDesign buildDesign(const DesignSpec &spec)
{
    const bool expired = isNamed(spec, "Expired");
    const double w = spec.width;
    const std::string background = roundedRect(2.137, 2.129, w - 2.121, 24.359, 1.27);
    const std::vector<std::string> letters = letterPaths(spec.word, w);
    std::string word;
    for (const std::string &letter : letters) {
        word += letter;
    }
    const std::string fill = std::string(spec.colour) + " rg\n";
    const bool tallFlip = isNamed(spec, "Approved") || isNamed(spec, "AsIs") || isNamed(spec, "Sold");

    GooString s;
    // Flips the y axis, as glyph rows count downwards while page coordinates rise: y = 0 lands at
    // about 26.48, so row 0 ends up on top.
    s.appendf("q\n1 0 0 -1 0 {0:.6f} cm\nq\n", tallFlip ? 26.484744 : 26.484741);
    s.append("/a0 gs\n1 g\n");
    s.append(background);
    s.append("f\n");
    // Expired closes the a0 state here and strokes the background's edge at full opacity. The
    // others only switch to a1 and close their state after the lettering.
    if (expired) {
        s.append("Q\nq\n/a1 gs\n0.74902 0 0 RG 3.454725 w 1 J 1 j\n");
        s.append(background);
        s.append("S\n");
    } else {
        s.append("/a1 gs\n");
    }

    if (spec.lettering == Lettering::fillThenOutline) {
        s.append(fill);
        s.append(word);
        // The nested q and Q keep the outline's white stroke and line settings away from what
        // follows.
        s.append("f\nq\n1 0 0 1 0 0 cm\n1 1 1 RG 0.531496 w 0 J 0 j [] 0 d 4 M\n");
        s.append(word);
        s.append("S\nQ\n");
    } else {
        s.appendf("1 1 1 RG {0:.6f} w 0 J 0 j [] 0 d 4 M\n", spec.strokeWidth);
        // SOLD with letterGroups gives four groups and four B operations; without it the word is a
        // single group.
        const std::vector<std::string> groups = spec.letterGroups ? letters : std::vector<std::string> { word };
        for (const std::string &group : groups) {
            s.append(fill);
            s.append("1 1 1 RG\n");
            s.append(group);
            s.append("B\n");
        }
    }

    // Ends the background and lettering state, so the frame starts from the flip alone. Expired
    // did this before its lettering, whose state therefore carries on into the frame.
    if (!expired) {
        s.append("Q\nq\n");
    }
    const std::string frame = framePath(w);
    const std::string frameFill = std::string(spec.frameColour) + " rg\n";
    if (spec.frame == Frame::fillAndStroke) {
        s.append(frameFill);
        s.append("1 1 1 RG 0.797243 w 1 J 1 j [] 0 d\n");
        s.append(frame);
        s.append("B\n");
    } else {
        // The path is written three times because W n, f and S each use up the current path.
        s.append(frame);
        s.append("W n\n");
        s.append(frameFill);
        s.append(frame);
        s.append("f\nQ\nq\n1 1 1 RG 0.797243 w 1 J 1 j [] 0 d\n");
        s.append(frame);
        s.append("S\n");
    }
    s.append("Q\nQ\n");
    return AnnotStampDesign { w, s.toStr() };
}

} // namespace

// Builds all designs on the first call; threads arriving meanwhile wait in call_once. The vector
// does not change after that, so the returned references stay valid and can be read without a
// lock.
const AnnotStampDesign &annotStampDesign(const GooString *icon)
{
    static std::once_flag built;
    static std::vector<AnnotStampDesign> designs;
    std::call_once(built, [] {
        designs.reserve(designCount);
        for (const DesignSpec &spec : designSpecs) {
            designs.push_back(buildDesign(spec));
        }
    });
    // The last design, Draft, stands for every name not in the table.
    for (size_t i = 0; i + 1 < designCount; ++i) {
        if (icon && icon->toStr() == designSpecs[i].icon) {
            return designs[i];
        }
    }
    // Reached for a null icon and for Draft itself as well. The comparison is exact, so "sold" in
    // lower case also ends here and not at Sold.
    return designs[designCount - 1];
}
