/*
 * Turns paths, tiling patterns and shadings into PostScript text. The path painters and clips
 * write the path first and then one operator that acts on it. The pattern and shading methods
 * return true once the fill is dealt with and false to leave it to the interpreter; for shadings
 * they compute geometry here, define it under short PostScript names, and then call a drawing
 * procedure or shfill. Flags such as inProcDefinition and inUncoloredCell describe the cell being
 * written and affect what nested drawing calls emit, so they are set just around the display of a
 * cell.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/Error.h"
#include "interpreter/Function.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxShading.h"
#include "interpreter/GfxState.h"
#include "postscript/PSOutputDev.h"

namespace {

// A tiling pattern is repeated cell by cell in the printer (shows of a
// character at level 1, the pattern's own tiling at levels 2 and 3); past
// this many cells the interpreter's own tiling (with its budget) draws it.
constexpr long long maxPrinterTilingCells = 1ll << 18;

// Covers the separated modes of levels 2 and 3 and leaves out psLevel1Sep, which the callers here
// therefore treat like an unseparated level.
bool isSeparableL23(PSLevel level)
{
    return level == psLevel2Sep || level == psLevel3Sep;
}

}

// Writes the path and no painting operator, so each caller has to add its own straight after. A
// path that is one axis-parallel rectangle is shortened to a single re; everything else is written
// point by point.
void PSOutputDev::doPath(const GfxPath *path)
{
    const int n = path->getNumSubpaths();
    // A rectangle has five points because the last repeats the first. The shortcut needs the path
    // to hold nothing else: re loses the drawing direction, which does not matter to the fill of a
    // lone rectangle but could change a nonzero fill of several subpaths.
    if (n == 1 && path->getSubpath(0)->getNumPoints() == 5) {
        const GfxSubpath *sub = path->getSubpath(0);
        const double x0 = sub->getX(0), y0 = sub->getY(0), x1 = sub->getX(1), y1 = sub->getY(1);
        const double x2 = sub->getX(2), y2 = sub->getY(2), x3 = sub->getX(3), y3 = sub->getY(3);
        if (sub->getX(4) == x0 && sub->getY(4) == y0) {
            // The first edge is vertical here. Points (0,0) (0,5) (10,5) (10,0) (0,0) give "0 0 10
            // 5 re". Taking the minimum corner and absolute sizes makes the result independent of
            // the starting corner.
            if (x0 == x1 && x2 == x3 && y0 == y3 && y1 == y2) {
                writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re\n", std::min(x0, x2), std::min(y0, y1), std::fabs(x2 - x0), std::fabs(y1 - y0));
                return;
            }
            // The same rectangle walked the other way round, with a horizontal first edge, so
            // opposite corners are paired differently.
            if (x0 == x3 && x1 == x2 && y0 == y1 && y2 == y3) {
                writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re\n", std::min(x0, x1), std::min(y0, y2), std::fabs(x1 - x0), std::fabs(y2 - y0));
                return;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const GfxSubpath *sub = path->getSubpath(i);
        const int count = sub->getNumPoints();
        if (count == 0) {
            continue;
        }
        writePSFmt("{0:.6g} {1:.6g} m\n", sub->getX(0), sub->getY(0));
        int j = 1;
        while (j < count) {
            // A curve takes three points, two controls and an end, starting at the flagged one.
            // The bound keeps the read inside the subpath; if fewer than three points remain, they
            // are written as lines.
            if (sub->getCurve(j) && j + 2 < count) {
                writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g} c\n", sub->getX(j), sub->getY(j), sub->getX(j + 1), sub->getY(j + 1), sub->getX(j + 2), sub->getY(j + 2));
                j += 3;
            } else {
                writePSFmt("{0:.6g} {1:.6g} l\n", sub->getX(j), sub->getY(j));
                ++j;
            }
        }
        if (sub->isClosed()) {
            writePS("h\n");
        }
    }
}

void PSOutputDev::fill(GfxState *state)
{
    doPath(state->getPath());
    writePS("f\n");
}

void PSOutputDev::eoFill(GfxState *state)
{
    doPath(state->getPath());
    writePS("f*\n");
}

// Strokes with Sf in place of S when both flags are set, which is the state tilingPatternFillL1
// creates while it writes an uncoloured cell.
void PSOutputDev::stroke(GfxState *state)
{
    doPath(state->getPath());
    writePS(inProcDefinition && procFillColorOnly ? "Sf\n" : "S\n");
}

void PSOutputDev::clip(GfxState *state)
{
    doPath(state->getPath());
    writePS("W\n");
}

void PSOutputDev::eoClip(GfxState *state)
{
    doPath(state->getPath());
    writePS("W*\n");
}

void PSOutputDev::clipToStrokePath(GfxState *state)
{
    doPath(state->getPath());
    writePS("Ws\n");
}

// Picks one of three ways to draw the cells x0 to x1 - 1 by y0 to y1 - 1: a single cell is drawn
// in place at every level, more cells become a font glyph at level 1 or a pattern dictionary above
// it. False means nothing was written and the interpreter has to tile.
bool PSOutputDev::tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep)
{
    const int refNum = tPat->getPatternRefNum();
    // The set holds the patterns now being drawn, so a cell that fills with its own pattern stops
    // here and does not recurse forever. True is returned to end the fill, since tiling by the
    // interpreter would meet the same loop. A pattern with number -1 has no identity to track.
    if (refNum != -1) {
        if (tilingPatternsInProgress.count(refNum)) {
            error(syntaxError, -1, "Loop in pattern fills");
            return true;
        }
        tilingPatternsInProgress.insert(refNum);
    }
    // x1 > x0 and y1 > y0 (the interpreter asks only for cells to draw).
    const long long cells = (static_cast<long long>(x1) - x0) * (static_cast<long long>(y1) - y0);
    if (cells > maxPrinterTilingCells) {
        error(syntaxError, -1, "Too many tiling pattern cells ({0:lld}) for the printer; the interpreter tiles the pattern", cells);
        // The number was inserted above, so this early exit has to remove it too, or later fills
        // with the pattern would be reported as loops.
        if (refNum != -1) {
            tilingPatternsInProgress.erase(refNum);
        }
        return false;
    }
    Dict *resDict = tPat->getResDict();
    Object content = tPat->getContentStream()->copy();
    const double *bbox = tPat->getBBox();
    bool done = true;
    if (x1 - x0 == 1 && y1 - y0 == 1) {
        PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
        Gfx cellGfx(doc, this, resDict, &box, nullptr, nullptr, nullptr, gfx);
        // The cell is clipped to its box, as every cell drawn by the loops
        // is; the save keeps that clip from reaching past the fill.
        writePS("q\n");
        // The cell offset is in pattern space, so it goes through the matrix before joining the
        // translation. With mat [2 0 0 2 10 20], x0 3, xStep 5, y0 1 and yStep 4, the origin is 10
        // + 15 * 2 = 40 and 20 + 4 * 2 = 28.
        writePSFmt("[{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] cm\n", mat[0], mat[1], mat[2], mat[3], mat[4] + x0 * xStep * mat[0] + y0 * yStep * mat[2], mat[5] + x0 * xStep * mat[1] + y0 * yStep * mat[3]);
        // Written after cm because the box is in pattern coordinates. Its corners may come in
        // either order, hence the minimum and the absolute sizes.
        writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re W\n", std::min(bbox[0], bbox[2]), std::min(bbox[1], bbox[3]), std::fabs(bbox[2] - bbox[0]), std::fabs(bbox[3] - bbox[1]));
        const bool wasInProc = inProcDefinition;
        inProcDefinition = true;
        cellGfx.display(&content);
        inProcDefinition = wasInProc;
        writePS("Q\n");
    } else if (level == psLevel1 || level == psLevel1Sep) {
        done = tilingPatternFillL1(state, cat, &content, tPat->getMatrix(), tPat->getPaintType(), tPat->getTilingType(), resDict, mat, bbox, x0, y0, x1, y1, xStep, yStep);
    } else {
        done = tilingPatternFillL2(state, cat, &content, tPat->getMatrix(), tPat->getPaintType(), tPat->getTilingType(), resDict, mat, bbox, x0, y0, x1, y1, xStep, yStep);
    }
    if (refNum != -1) {
        tilingPatternsInProgress.erase(refNum);
    }
    return done;
}

// Builds a Type 3 font whose one real glyph, x, is the cell, then shows that glyph once for each
// cell. The identity FontMatrix, with no scaling of the font, makes glyph units equal to pattern
// units, so the glyph width can serve as the horizontal step.
bool PSOutputDev::tilingPatternFillL1(GfxState *, Catalog *, Object *str, const double *, int paintType, int, Dict *resDict, const double *mat, const double *bbox, int x0, int y0, int x1, int y1,
                                      double xStep, double yStep)
{
    writePS("8 dict begin\n");
    writePS("/FontType 3 def\n");
    writePS("/FontMatrix [1 0 0 1 0 0] def\n");
    writePSFmt("/FontBBox [{0:.6g} {1:.6g} {2:.6g} {3:.6g}] def\n", bbox[0], bbox[1], bbox[2], bbox[3]);
    writePS("/Encoding 256 array def\n");
    writePS("  0 1 255 { Encoding exch /.notdef put } for\n");
    // 120 is the character code of x, so the string (x) shown below selects this glyph; the other
    // codes stay .notdef.
    writePS("  Encoding 120 /x put\n");
    writeType3GlyphBuilders();
    writePS("/CharProcs 1 dict def\n");
    writePS("CharProcs begin\n");
    PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
    Gfx cellGfx(doc, this, resDict, &box, nullptr);
    writePS("/x {\n");
    const bool wasInProc = inProcDefinition, wasFillOnly = procFillColorOnly;
    // An uncoloured cell is a pure shape, so setcachedevice may let the printer cache it, and
    // PostScript then forbids colour changes in the glyph. A coloured cell needs those changes and
    // uses setcharwidth.
    if (paintType == 2) {
        writePSFmt("{0:.6g} 0 {1:.6g} {2:.6g} {3:.6g} {4:.6g} setcachedevice\n", xStep, bbox[0], bbox[1], bbox[2], bbox[3]);
        inProcDefinition = true;
        inUncoloredCell = true;
        procFillColorOnly = true;
        // Written into the glyph procedure, so these take effect when the printer runs the glyph,
        // not while the font is being defined. The matching false definitions close the same
        // procedure.
        writePS("/pdfLastFill true def\n");
        writePS("/pdfLastStroke true def\n");
    } else {
        // The advance matters only if another cell follows in the row; with one column any width
        // will do.
        if (x1 - 1 > x0) {
            writePSFmt("{0:.6g} 0 setcharwidth\n", xStep);
        } else {
            writePS("1 0 setcharwidth\n");
        }
        inProcDefinition = true;
        procFillColorOnly = false;
    }
    // A pattern used inside this cell builds its own font while this one is still open. The raised
    // depth gives it another name: the outer font is zorbTile0 and the inner one zorbTile1. The
    // depth must drop again before the outer name is written.
    ++tileFontDepth;
    cellGfx.display(str);
    --tileFontDepth;
    if (paintType == 2) {
        inUncoloredCell = false;
        writePS("/pdfLastFill false def\n");
        writePS("/pdfLastStroke false def\n");
    }
    // Restored to the saved values, not cleared, because this cell may itself lie inside another
    // procedure.
    inProcDefinition = wasInProc;
    procFillColorOnly = wasFillOnly;
    writePS("} def\n");
    writePS("end\n");
    // Leaves the finished font dictionary on the operand stack after closing it, where definefont
    // picks it up.
    writePS("currentdict end\n");
    writePSFmt("/zorbTile{0:d} exch definefont pop\n", tileFontDepth);
    writePSFmt("/zorbTile{0:d} findfont setfont\n", tileFontDepth);
    writePS("fCol\n");
    writePSFmt("gsave [{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] concat\n", mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]);
    // PostScript loops include their limit, hence the - 1. For x0 1, x1 4, y0 0, y1 2 and steps 10
    // and 20, the rows start at (10,0) and (10,20) and each shows three glyphs. The move at each
    // row start is needed because show only advances along the row.
    writePSFmt("{0:d} 1 {1:d} {{ {2:.6g} exch {3:.6g} mul m {4:d} 1 {5:d} {{ pop (x) show }} for }} for\n", y0, y1 - 1, x0 * xStep, yStep, x0, x1 - 1);
    writePS("grestore\n");
    return true;
}

// Hands the tiling to the printer: the cell becomes the PaintProc of a pattern dictionary, and the
// current clip is filled with it. The cell range is unused, since the printer works out which
// cells the clip needs.
bool PSOutputDev::tilingPatternFillL2(GfxState *, Catalog *, Object *str, const double *, int paintType, int tilingType, Dict *resDict, const double *mat, const double *bbox, int, int, int, int,
                                      double xStep, double yStep)
{
    if (paintType == 2) {
        // Pushed before the dictionary so that the colour components lie beneath the pattern when
        // setpattern runs, which is where it expects them for an uncoloured pattern.
        writePS("currentcolor\n");
    }
    writePS("<<\n  /PatternType 1\n");
    writePSFmt("  /PaintType {0:d}\n", paintType);
    writePSFmt("  /TilingType {0:d}\n", tilingType);
    writePSFmt("  /BBox [{0:.6g} {1:.6g} {2:.6g} {3:.6g}]\n", bbox[0], bbox[1], bbox[2], bbox[3]);
    writePSFmt("  /XStep {0:.6g}\n", xStep);
    writePSFmt("  /YStep {0:.6g}\n", yStep);
    writePS("  /PaintProc { \n");
    PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
    Gfx cellGfx(doc, this, resDict, &box, nullptr);
    const bool wasInProc = inProcDefinition;
    inProcDefinition = true;
    if (paintType == 2) {
        inUncoloredCell = true;
        writePS("/pdfLastFill true def\n");
        writePS("/pdfLastStroke true def\n");
        cellGfx.display(str);
        inUncoloredCell = false;
        writePS("/pdfLastFill false def\n");
        writePS("/pdfLastStroke false def\n");
    } else {
        cellGfx.display(str);
    }
    inProcDefinition = wasInProc;
    writePS("  }\n");
    writePS(">>\n");
    writePSFmt("[{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}]\n", mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]);
    writePS("makepattern setpattern\n");
    // The clip is the area painted, so it must already have been narrowed to the shape being
    // filled.
    writePS("clippath fill\n");
    return true;
}

// Tells whether a shading can be written at the current level. Separated output at levels 2 and 3
// takes DeviceCMYK only; any other space is refused before the caller has written anything.
bool PSOutputDev::shadingColorsAllowed(GfxColorSpace *space)
{
    if (!isSeparableL23(level)) {
        return true;
    }
    if (space->getSpaceMode() != csDeviceCMYK) {
        return false;
    }
    // Marks all four process colours as used, without examining which ones the shading really
    // contains.
    processColorsUsed |= 15;
    return true;
}

// Defines func, which replaces the input on the stack with the colour components. One function can
// return them all; with several, each yields one and the results must pile up in order.
void PSOutputDev::writeShadingFunctions(int nFuncs, const Function *const *funcs, bool twoInputs)
{
    if (nFuncs == 1) {
        writePS("/func ");
        cvtFunction(funcs[0]);
        writePS("def\n");
        return;
    }
    writePS("/func {\n");
    for (int i = 0; i < nFuncs; ++i) {
        if (i < nFuncs - 1) {
            // Each function consumes its input, so all but the last work on a copy, and the result
            // is then moved below the original. For one input and three functions the stack goes
            // t, t t, t a, a t, a t t, a t b, a b t, a b c. With two inputs, 3 1 roll turns x y a
            // into a x y.
            writePS(twoInputs ? "2 copy\n" : "dup\n");
        }
        cvtFunction(funcs[i]);
        writePS("exec\n");
        if (i < nFuncs - 1) {
            writePS(twoInputs ? "3 1 roll\n" : "exch\n");
        }
    }
    writePS("} def\n");
}

bool PSOutputDev::functionShadedFill(GfxState *, GfxFunctionShading *shading)
{
    if (!shadingColorsAllowed(shading->getColorSpace())) {
        return false;
    }
    double x0, y0, x1, y1;
    shading->getDomain(&x0, &y0, &x1, &y1);
    const double *mat = shading->getMatrix();
    writePSFmt("/mat [{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] def\n", mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]);
    writePSFmt("/n {0:d} def\n", shading->getColorSpace()->getNumComps());
    std::vector<const Function *> funcs;
    for (int i = 0; i < shading->getNFuncs(); ++i) {
        funcs.push_back(shading->getFunc(i));
    }
    writeShadingFunctions(static_cast<int>(funcs.size()), funcs.data(), true);
    writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} 0 funcSH\n", x0, y0, x1, y1);
    return true;
}

// Limits the gradient to the part that can touch the clip box. tMin and tMax are positions along
// the axis, 0 at its start and 1 at its end, not values of the function domain, which is passed
// separately as t0, t1 and dt.
bool PSOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *shading, double, double)
{
    if (!shadingColorsAllowed(shading->getColorSpace())) {
        return false;
    }
    double xMin, yMin, xMax, yMax;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    double x0, y0, x1, y1;
    shading->getCoords(&x0, &y0, &x1, &y1);
    const double dx = x1 - x0, dy = y1 - y0;
    // An axis this short has no usable direction and would make the division below blow up.
    // Nothing is painted, yet true is returned so that the fill counts as done.
    if (std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) {
        return true;
    }
    const double mul = 1 / (dx * dx + dy * dy);
    const double corners[4][2] = { { xMin, yMin }, { xMin, yMax }, { xMax, yMin }, { xMax, yMax } };
    double tMin = 0, tMax = 0;
    for (int i = 0; i < 4; ++i) {
        // Projects a corner onto the axis; the projection is linear, so its extremes over the box
        // lie at corners. For an axis from (0,0) to (100,0) and a box from x -50 to 200, the range
        // is -0.5 to 2, cut to 0 to 1 unless the ends extend.
        const double t = ((corners[i][0] - x0) * dx + (corners[i][1] - y0) * dy) * mul;
        tMin = i == 0 ? t : std::min(tMin, t);
        tMax = i == 0 ? t : std::max(tMax, t);
    }
    if (tMin < 0 && !shading->getExtend0()) {
        tMin = 0;
    }
    if (tMax > 1 && !shading->getExtend1()) {
        tMax = 1;
    }
    const double t0 = shading->getDomain0(), t1 = shading->getDomain1();
    writePSFmt("/t0 {0:.6g} def\n", t0);
    writePSFmt("/t1 {0:.6g} def\n", t1);
    writePSFmt("/dt {0:.6g} def\n", t1 - t0);
    writePSFmt("/x0 {0:.6g} def\n", x0);
    writePSFmt("/y0 {0:.6g} def\n", y0);
    writePSFmt("/dx {0:.6g} def\n", dx);
    writePSFmt("/x1 {0:.6g} def\n", x1);
    writePSFmt("/y1 {0:.6g} def\n", y1);
    writePSFmt("/dy {0:.6g} def\n", dy);
    writePSFmt("/xMin {0:.6g} def\n", xMin);
    writePSFmt("/yMin {0:.6g} def\n", yMin);
    writePSFmt("/xMax {0:.6g} def\n", xMax);
    writePSFmt("/yMax {0:.6g} def\n", yMax);
    writePSFmt("/n {0:d} def\n", shading->getColorSpace()->getNumComps());
    std::vector<const Function *> funcs;
    for (int i = 0; i < shading->getNFuncs(); ++i) {
        funcs.push_back(shading->getFunc(i));
    }
    writeShadingFunctions(static_cast<int>(funcs.size()), funcs.data(), false);
    writePSFmt("{0:.6g} {1:.6g} 0 axialSH\n", tMin, tMax);
    return true;
}

// Describes the blend as circles moving from the first to the second as s goes from 0 to 1. If one
// circle encloses the other, full circles are drawn and extensions are painted separately at the
// end; otherwise the arcs run between the tangent points and s itself is stretched to cover
// extensions.
bool PSOutputDev::radialShadedFill(GfxState *state, GfxRadialShading *shading, double, double)
{
    if (!shadingColorsAllowed(shading->getColorSpace())) {
        return false;
    }
    double xMin, yMin, xMax, yMax;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    double x0, y0, r0, x1, y1, r1;
    shading->getCoords(&x0, &y0, &r0, &x1, &y1, &r1);
    const double t0 = shading->getDomain0(), t1 = shading->getDomain1();
    const double dx = x1 - x0, dy = y1 - y0, dr = r1 - r0;
    const double d = std::sqrt(dx * dx + dy * dy);
    const bool extend0 = shading->getExtend0(), extend1 = shading->getExtend1();
    double a1, a2, sMin, sMax;
    bool encl;
    // Enclosure means the radii differ by at least the distance between the centres. Past this
    // test |dr / d| is below 1, so asin below is defined.
    if (d == 0 || (dr != 0 && std::fabs(dr) >= d)) {
        a1 = 0;
        a2 = 360;
        sMin = 0;
        sMax = 1;
        encl = true;
    } else {
        const double theta = dr == 0 ? 0 : std::asin(dr / d);
        const double alpha = std::atan2(dy, dx);
        // The angles of the two common tangents, in degrees. For centres 100 apart along x with
        // radii 10 and 60, theta is 30 and alpha 0, so a1 is 120 and a2 is -120, raised to 240:
        // the arc facing away from the second circle.
        a1 = 90 + (alpha + theta) * 180 / std::numbers::pi;
        a2 = (alpha - theta) * 180 / std::numbers::pi - 90;
        // a1 - a2 is at most 360 plus the span of asin, so this ends quickly
        // for every finite value; a non-finite one is left alone.
        while (std::isfinite(a1) && std::isfinite(a2) && a2 < a1) {
            a2 += 360;
        }
        encl = false;
        // An edge value with its usable flag: its denominator's magnitude
        // is above 1e-6.
        struct Edge
        {
            double s;
            bool usable;
        };
        auto edge = [](double num, double den) { return std::fabs(den) > 1e-6 ? Edge { num / den, true } : Edge { 0, false }; };
        // Each value is the s at which the moving circle has just left the box past one side: sL
        // puts its right side on xMin, sR its left side on xMax, and sB and sT do the same
        // vertically. With radius 10, centres at x 50 and 150 and a box from 0 to 400, sL is -0.6
        // and sR is 3.6.
        const Edge sL = edge(xMin - (x0 + r0), (x1 + r1) - (x0 + r0));
        const Edge sR = edge(xMax - (x0 - r0), (x1 - r1) - (x0 - r0));
        const Edge sB = edge(yMin - (y0 + r0), (y1 + r1) - (y0 + r0));
        const Edge sT = edge(yMax - (y0 - r0), (y1 - r1) - (y0 - r0));
        const double diag = std::sqrt((xMax - xMin) * (xMax - xMin) + (yMax - yMin) * (yMax - yMin));
        const bool drUsable = std::fabs(dr) > 1e-6;
        // sZ is where the radius reaches zero, and sD where it equals the box diagonal. With r0 10
        // and dr 20, sZ is -0.5.
        const double sZ = drUsable ? -r0 / dr : 0;
        const double sD = drUsable ? (diag - r0) / dr : 0;
        if (!extend0) {
            sMin = 0;
        } else {
            bool set = false;
            sMin = 0;
            // The first candidate replaces the default outright, because a maximum with 0 would
            // discard every negative value. Afterwards the one nearest 0 wins, as a single limit
            // is enough to end the extension.
            auto takeMax = [&](double v) {
                sMin = set ? std::max(sMin, v) : v;
                set = true;
            };
            // Going below s = 0 moves the circle opposite to its normal direction, so a blend
            // heading right leaves at the left side. Equal centres in x give no horizontal limit.
            if (x0 < x1 && sL.usable && sL.s < 0) {
                takeMax(sL.s);
            } else if (x0 > x1 && sR.usable && sR.s < 0) {
                takeMax(sR.s);
            }
            if (y0 < y1 && sB.usable && sB.s < 0) {
                takeMax(sB.s);
            } else if (y0 > y1 && sT.usable && sT.s < 0) {
                takeMax(sT.s);
            }
            if (drUsable && sZ < 0) {
                takeMax(sZ);
            }
            if (!set) {
                sMin = 0;
            }
        }
        if (!extend1) {
            sMax = 1;
        } else {
            bool set = false;
            sMax = 1;
            // Mirrors takeMax for the far end: the smallest candidate above 1 wins, and the first
            // has to replace the default 1, which a minimum would otherwise keep.
            auto takeMin = [&](double v) {
                sMax = set ? std::min(sMax, v) : v;
                set = true;
            };
            if (x1 < x0 && sL.usable && sL.s > 1) {
                takeMin(sL.s);
            } else if (x1 > x0 && sR.usable && sR.s > 1) {
                takeMin(sR.s);
            }
            if (y1 < y0 && sB.usable && sB.s > 1) {
                takeMin(sB.s);
            } else if (y1 > y0 && sT.usable && sT.s > 1) {
                takeMin(sT.s);
            }
            if (drUsable && sD > 1) {
                takeMin(sD);
            }
            if (!set) {
                sMax = 1;
            }
        }
    }
    writePSFmt("/x0 {0:.6g} def\n", x0);
    writePSFmt("/x1 {0:.6g} def\n", x1);
    writePSFmt("/dx {0:.6g} def\n", dx);
    writePSFmt("/y0 {0:.6g} def\n", y0);
    writePSFmt("/y1 {0:.6g} def\n", y1);
    writePSFmt("/dy {0:.6g} def\n", dy);
    writePSFmt("/r0 {0:.6g} def\n", r0);
    writePSFmt("/r1 {0:.6g} def\n", r1);
    writePSFmt("/dr {0:.6g} def\n", dr);
    writePSFmt("/t0 {0:.6g} def\n", t0);
    writePSFmt("/t1 {0:.6g} def\n", t1);
    writePSFmt("/dt {0:.6g} def\n", t1 - t0);
    writePSFmt("/n {0:d} def\n", shading->getColorSpace()->getNumComps());
    writePSFmt("/encl {0:s} def\n", encl ? "true" : "false");
    writePSFmt("/a1 {0:.6g} def\n", a1);
    writePSFmt("/a2 {0:.6g} def\n", a2);
    std::vector<const Function *> funcs;
    for (int i = 0; i < shading->getNFuncs(); ++i) {
        funcs.push_back(shading->getFunc(i));
    }
    writeShadingFunctions(static_cast<int>(funcs.size()), funcs.data(), false);
    writePSFmt("{0:.6g} {1:.6g} 0 radialSH\n", sMin, sMax);
    if (encl) {
        // Separated output unpacks the colour array into four numbers for k. The value passed to
        // radialCol is an end of the function domain, t0 or t1, unlike the positions given to
        // radialSH.
        const char *colorOp = isSeparableL23(level) ? "{0:.6g} radialCol aload pop k\n" : "{0:.6g} radialCol sc\n";
        const bool smallFirst = r0 <= r1;
        // Extending past the smaller circle means filling its inside with its end colour. With r0
        // 10, r1 50 and extend0 set, that is a disc of radius 10 in the colour at t0.
        if ((extend0 && smallFirst) || (extend1 && !smallFirst)) {
            writePSFmt(colorOp, smallFirst ? t0 : t1);
            writePSFmt("{0:.6g} {1:.6g} {2:.6g} 0 360 arc h f*\n", smallFirst ? x0 : x1, smallFirst ? y0 : y1, smallFirst ? r0 : r1);
        }
        if ((extend0 && !smallFirst) || (extend1 && smallFirst)) {
            writePSFmt(colorOp, smallFirst ? t1 : t0);
            writePSFmt("{0:.6g} {1:.6g} {2:.6g} 0 360 arc h\n", smallFirst ? x1 : x0, smallFirst ? y1 : y0, smallFirst ? r1 : r0);
            // Extending past the larger circle colours everything outside it. The box is added to
            // the same path as the circle, and the even-odd rule leaves the circle as a hole.
            writePSFmt("{0:.6g} {1:.6g} m {2:.6g} {3:.6g} l {4:.6g} {5:.6g} l {6:.6g} {7:.6g} l h f*\n", xMin, yMin, xMin, yMax, xMax, yMax, xMax, yMin);
        }
    }
    return true;
}

// Writes the patches as Type 7 shadings, which need level 3. Parameterized meshes are refused
// because the dictionary written here carries colour components and no function.
bool PSOutputDev::patchMeshShadedFill(GfxState *state, GfxPatchMeshShading *shading)
{
    if ((level != psLevel3 && level != psLevel3Sep) || shading->isParameterized()) {
        return false;
    }
    // One mesh becomes several shfills when its data would pass the
    // printers' array limit.
    const int nComps = shading->getColorSpace()->getNumComps();
    // One flag, 16 points of two coordinates and four corner colours. With three components that
    // is 45 numbers, so 1456 patches fit in one array; with four it is 49 and 1337.
    const int perPatch = 33 + 4 * std::min(nComps, gfxColorMaxComps);
    const int patchesPerFill = std::max(1, 65535 / perPatch);
    // Type 7 data lists the twelve boundary points around the patch and then the four inner ones.
    // The corner colours go round in the same direction, so each stays with its own corner point.
    static const int order[16][2] = { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 3, 2 }, { 3, 1 }, { 3, 0 }, { 2, 0 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 2, 2 }, { 2, 1 } };
    static const int corners[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } };
    GfxPatch patch;
    const int nPatches = shading->getNPatches();
    writePS("%% Begin patchMeshShadedFill\n");
    // The test on first lets the body run once for an empty mesh, which then gives a shading with
    // an empty data array.
    for (int first = 0; first < nPatches || first == 0; first += patchesPerFill) {
        writePS("<<\n");
        writePS("  /ShadingType 7\n");
        writePS("  /ColorSpace ");
        dumpColorSpaceL2(state, shading->getColorSpace(), false, false, false);
        writePS("\n");
        writePS("  /DataSource [\n");
        for (int i = first; i < nPatches && i < first + patchesPerFill; ++i) {
            shading->getPatch(i, &patch);
            // Edge flag 0 starts a patch that shares nothing with the one before, so a mesh can be
            // split between fills at any patch.
            writePS("  0 \n");
            for (const auto &p : order) {
                writePSFmt("  {0:.6g} {1:.6g}\n", patch.x[p[0]][p[1]], patch.y[p[0]][p[1]]);
            }
            for (const auto &c : corners) {
                writePS(" ");
                for (int j = 0; j < nComps && j < gfxColorMaxComps; ++j) {
                    const double v = patch.color[c[0]][c[1]].c[j];
                    // Colours are fixed-point numbers with 65536 as one, so 32768 is written as
                    // 0.5. A non-finite value becomes 0, keeping the output a valid number.
                    writePSFmt(" {0:.6g}", std::trunc(std::isfinite(v) ? v : 0) / 65536.0);
                }
                writePS("\n");
            }
        }
        writePS("  ]\n");
        writePS(">> shfill\n");
        if (nPatches == 0) {
            break;
        }
    }
    writePS("%% End patchMeshShadedFill\n");
    return true;
}
