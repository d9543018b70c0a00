/*
 * Turns changes of graphics state into PostScript text, mostly operands followed by a short
 * operator such as q, cm, d or sc. The level decides how colour goes out: composite Level 2 and 3
 * get a colour space and later raw components in it, plain Level 1 gets gray, and the remaining
 * levels get CMYK or a named ink with its CMYK mix. Colour spaces are written by a recursive walk
 * through alternates and Indexed bases, with tint functions converted on the way. The inks met are
 * gathered in processColorsUsed and customColors. Saves and restores must pair up to keep
 * stateDepth balanced.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxState.h"
#include "postscript/PSFunctionWriter.h"
#include "postscript/PSOutputDev.h"

namespace {

// Colour spaces nest through Indexed bases and alternates; the parsers
// bound that already, this keeps the writer bounded whatever it is given.
constexpr int maxColorSpaceDepth = 8;

// Printers refuse arrays longer than this; a dash array is cut to an even
// length below it.
constexpr size_t maxDashElements = 65534;


// True for exactly these two values, not for the separated variants. Where it holds, colours stay
// in their own space; elsewhere writeColor converts them, so no colour space is sent.
bool isLevel2Or3Composite(PSLevel level)
{
    return level == psLevel2 || level == psLevel3;
}

}

// The whole procedure is built in memory first and written in one call. With invertRange the
// function's results are mapped back to 0..1, which dumpColorSpaceL2Depth needs for a Lab
// alternate with unit ranges.
void PSOutputDev::cvtFunction(const Function *func, bool invertRange)
{
    GooString text;
    PSFunctionWriter(text, functionCounter).write(func, invertRange);
    // The length is capped before the cast, so a huge text can't turn into a negative count.
    writePSBuf(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)));
}

// No moveto is needed here, unlike in restoreState: saving leaves the current point where it is.
void PSOutputDev::saveState(GfxState *)
{
    writePS("q\n");
    ++stateDepth;
}

// PostScript keeps the current point in device space, and grestore brings
// back the saved one; the PDF text position is in user space and outlives
// Q. Inside a text object it is set again after either.
void PSOutputDev::moveToTextPosition(GfxState *state)
{
    if (inTextObject && state) {
        writePSFmt("{0:.6g} {1:.6g} moveto\n", state->getCurX(), state->getCurY());
    }
}

void PSOutputDev::restoreState(GfxState *state)
{
    writePS("Q\n");
    --stateDepth;
    // This has to follow the Q, which would otherwise replace the point just set.
    moveToTextPosition(state);
}

// The matrix is concatenated to the current one. The same user space position then lands on
// another device point, so inside a text object the moveto is repeated under the new matrix.
void PSOutputDev::updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32)
{
    writePSFmt("[{0:.6gs} {1:.6gs} {2:.6gs} {3:.6gs} {4:.6gs} {5:.6gs}] cm\n", m11, m12, m21, m22, m31, m32);
    moveToTextPosition(state);
}

void PSOutputDev::updateLineDash(GfxState *state)
{
    double start = 0;
    const std::vector<double> &dash = state->getLineDash(&start);
    // The even cap keeps dashes and gaps in step: an odd number of elements would swap their roles
    // on each repeat of the pattern.
    const size_t count = std::min(dash.size(), maxDashElements);
    // A pattern of nothing but zero lengths is a rangecheck to setdash, which
    // ends the job; the solid line is what the renderers draw for it.
    const bool allZero = std::all_of(dash.begin(), dash.begin() + static_cast<std::ptrdiff_t>(count), [](double d) { return !(d > 0); });
    // An empty array means a solid line in PostScript. It is written both for a pattern without a
    // positive length and for an empty one, since all_of is true on an empty range.
    writePS("[");
    if (!allZero) {
        for (size_t i = 0; i < count; ++i) {
            // Negative lengths are written as 0, because setdash rejects them. The second argument
            // is the number of blanks to add, one between elements and none after the last: 3, -1
            // with start 0 gives "[3 0] 0 d".
            writePSFmt("{0:.6g}{1:w}", dash[i] < 0 ? 0.0 : dash[i], i + 1 < count ? 1 : 0);
        }
    }
    writePSFmt("] {0:.6g} d\n", start);
}

void PSOutputDev::updateFlatness(GfxState *state)
{
    writePSFmt("{0:d} i\n", state->getFlatness());
}

void PSOutputDev::updateLineJoin(GfxState *state)
{
    writePSFmt("{0:d} j\n", state->getLineJoin());
}

void PSOutputDev::updateLineCap(GfxState *state)
{
    writePSFmt("{0:d} J\n", state->getLineCap());
}

void PSOutputDev::updateMiterLimit(GfxState *state)
{
    writePSFmt("{0:.6g} M\n", state->getMiterLimit());
}

void PSOutputDev::updateLineWidth(GfxState *state)
{
    writePSFmt("{0:.6g} w\n", state->getLineWidth());
}

// Sends the space with a procedure behind it, so DeviceGray gives "/DeviceGray {} cs". The
// components follow separately from writeColor. Pattern spaces are left out, and an uncoloured
// cell must not set colour, as it is painted in the colour current where the pattern is used.
void PSOutputDev::updateFillColorSpace(GfxState *state)
{
    if (!isLevel2Or3Composite(level) || inUncoloredCell || state->getFillColorSpace()->getSpaceMode() == csPattern) {
        return;
    }
    dumpColorSpaceL2(state, state->getFillColorSpace(), true, false, false);
    writePS(" cs\n");
}

void PSOutputDev::updateStrokeColorSpace(GfxState *state)
{
    if (!isLevel2Or3Composite(level) || inUncoloredCell || state->getStrokeColorSpace()->getSpaceMode() == csPattern) {
        return;
    }
    // Colours are not recorded here, since selecting a space does not yet mark an ink as used.
    dumpColorSpaceL2(state, state->getStrokeColorSpace(), true, false, false);
    writePS(" CS\n");
}

void PSOutputDev::updateFillColor(GfxState *state)
{
    writeColor(state, false);
}

void PSOutputDev::updateStrokeColor(GfxState *state)
{
    writeColor(state, true);
}

// Shared by fill and stroke, which differ in the colour read and in the case of the operator:
// lower case fills, upper case strokes. The branches are tried in order, so the Separation and
// CMYK ones are reached only at levels that are neither plain Level 1 nor composite.
void PSOutputDev::writeColor(GfxState *state, bool stroke)
{
    if (inUncoloredCell) {
        return;
    }
    GfxColorSpace *space = stroke ? state->getStrokeColorSpace() : state->getFillColorSpace();
    const GfxColor *color = stroke ? state->getStrokeColor() : state->getFillColor();
    if (level == psLevel1) {
        GfxGray gray;
        space->getGray(color, &gray);
        writePSFmt(stroke ? "{0:.4g} G\n" : "{0:.4g} g\n", componentToDouble(gray));
    } else if (isLevel2Or3Composite(level)) {
        if (space->getSpaceMode() != csPattern) {
            writePS("[");
            // These are raw components in the current space, so the matching cs or CS must already
            // have been written for their number and meaning to fit.
            for (int i = 0; i < space->getNumComps(); ++i) {
                writePSFmt(i > 0 ? " {0:.4g}" : "{0:.4g}", componentToDouble(color->c[i]));
            }
            writePS(stroke ? "] SC\n" : "] sc\n");
        }
    } else if (space->getSpaceMode() == csSeparation && (level != psLevel1Sep || level1SepSpotColors)) {
        auto *sep = static_cast<GfxSeparationColorSpace *>(space);
        GfxColor full;
        // Full tint gives the CMYK mix of the solid ink, while the tint actually wanted is sent in
        // front of it. Half tint of an ink that is pure magenta starts with "0.5 0 1 0 0", then
        // come the name and the operator.
        full.c[0] = doubleToComponent(1);
        GfxCMYK cmyk;
        sep->getCMYK(&full, &cmyk);
        writePSFmt("{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} ", componentToDouble(color->c[0]), componentToDouble(cmyk.c), componentToDouble(cmyk.m), componentToDouble(cmyk.y), componentToDouble(cmyk.k));
        // The colorant name is the document's: a literal string, so that no
        // byte of it can end the string and run as program.
        writePSString(sep->getName() ? sep->getName()->toStr() : std::string());
        writePS(stroke ? " CK\n" : " ck\n");
        addCustomColor(sep);
    } else if (space->getSpaceMode() != csPattern) {
        GfxCMYK cmyk;
        space->getCMYK(color, &cmyk);
        double c = componentToDouble(cmyk.c), m = componentToDouble(cmyk.m), y = componentToDouble(cmyk.y), k = componentToDouble(cmyk.k);
        const char *op = stroke ? "{0:.4g} {1:.4g} {2:.4g} {3:.4g} K\n" : "{0:.4g} {1:.4g} {2:.4g} {3:.4g} k\n";
        // The three weights add up to 1, so equal amounts of C, M and Y count as that much black:
        // 0.3 0.3 0.3 0.2 has weight 0.5 and goes out as 0 0 0 0.5. The second test below allows a
        // wider spread for very dark colours: 0.9 0.8 0.8 0.8 weighs about 1.63 and becomes solid
        // black.
        const double weighted = 0.299 * c + 0.587 * m + 0.114 * y + k;
        const bool neutral = neutralCMYKToBlack
                && ((std::fabs(m - c) < 0.01 && std::fabs(m - y) < 0.01) || (std::fabs(m - c) < 0.2 && std::fabs(m - y) < 0.2 && weighted > 1.5));
        if (neutral) {
            c = m = y = 0;
            k = std::min(1.0, weighted);
        } else {
            // C, M and Y are marked only when they are really written; a colour turned into black
            // leaves those inks unmarked. Black is tested after the conversion, because k may have
            // changed.
            processColorsUsed |= (c > 0 ? 1 : 0) | (m > 0 ? 2 : 0) | (y > 0 ? 4 : 0);
        }
        writePSFmt(op, c, m, y, k);
        if (k > 0) {
            processColorsUsed |= 8;
        }
    }
    // Cleared even for a Pattern space, for which nothing was written; only the early return for
    // an uncoloured cell leaves it as it was.
    procCacheable = false;
}

void PSOutputDev::updateFillOverprint(GfxState *state)
{
    // Relies on the order of the level values: everything from psLevel2 upwards gets the operator.
    if (level >= psLevel2) {
        writePSFmt("{0:s} op\n", state->getFillOverprint() ? "true" : "false");
    }
}

void PSOutputDev::updateStrokeOverprint(GfxState *state)
{
    if (level >= psLevel2) {
        writePSFmt("{0:s} OP\n", state->getStrokeOverprint() ? "true" : "false");
    }
}

void PSOutputDev::updateOverprintMode(GfxState *state)
{
    // Overprint mode came with Level 3, so both Level 3 variants are named and the others write
    // nothing. Any nonzero mode counts as true.
    if (level == psLevel3 || level == psLevel3Sep) {
        writePSFmt("{0:s} opm\n", state->getOverprintMode() != 0 ? "true" : "false");
    }
}

// Four functions go to setcolortransfer in the order red, green, blue, gray. Below Level 2 only
// the last, the gray one, is used. If the first is set but another is missing, the first serves
// for everything.
void PSOutputDev::updateTransfer(GfxState *state)
{
    if (state->getTransfer(0) && state->getTransfer(1) && state->getTransfer(2) && state->getTransfer(3)) {
        if (level >= psLevel2) {
            for (int i = 0; i < 4; ++i) {
                cvtFunction(state->getTransfer(i));
            }
            writePS("setcolortransfer\n");
        } else {
            cvtFunction(state->getTransfer(3));
            writePS("settransfer\n");
        }
    } else if (state->getTransfer(0)) {
        cvtFunction(state->getTransfer(0));
        writePS("settransfer\n");
    } else {
        // The empty procedure is the identity, so a transfer function set earlier does not stay in
        // force.
        writePS("{} settransfer\n");
    }
}

// Adds to a bit mask: 1 cyan, 2 magenta, 4 yellow, 8 black. Amounts 0, 0.5, 0, 1 add 2 and 8. Bits
// are only ever set here, so the mask covers everything recorded so far.
void PSOutputDev::addProcessColor(double c, double m, double y, double k)
{
    processColorsUsed |= (c > 0 ? 1 : 0) | (m > 0 ? 2 : 0) | (y > 0 ? 4 : 0) | (k > 0 ? 8 : 0);
}

// Records an ink as used. The four process names set their bits in the mask, All and None name no
// ink of their own and are dropped, and any other name enters customColors once. Only names are
// compared, so a later space with the same name but another mix leaves the first entry as it is.
void PSOutputDev::addCustomColor(GfxSeparationColorSpace *sep)
{
    const std::string name = sep->getName() ? sep->getName()->toStr() : std::string();
    if (name == "Black") {
        processColorsUsed |= 8;
    } else if (name == "Cyan") {
        processColorsUsed |= 1;
    } else if (name == "Magenta") {
        processColorsUsed |= 2;
    } else if (name == "Yellow") {
        processColorsUsed |= 4;
    } else if (name != "All" && name != "None") {
        if (std::any_of(customColors.begin(), customColors.end(), [&name](const PSCustomColor &cc) { return cc.name == name; })) {
            return;
        }
        GfxColor full;
        full.c[0] = doubleToComponent(1);
        GfxCMYK cmyk;
        sep->getCMYK(&full, &cmyk);
        customColors.push_front(PSCustomColor { componentToDouble(cmyk.c), componentToDouble(cmyk.m), componentToDouble(cmyk.y), componentToDouble(cmyk.k), name });
    }
}

void PSOutputDev::dumpColorSpaceL2(GfxState *state, GfxColorSpace *space, bool withTransform, bool recordColors, bool unitRanges)
{
    dumpColorSpaceL2Depth(state, space, withTransform, recordColors, unitRanges, 0);
}

// Writes the space without a final newline. withTransform adds a procedure after it, which must be
// off for a space nested inside another's array. recordColors notes the inks the space can use.
// unitRanges asks for components in 0..1 and matters for Lab, whose own ranges differ.
void PSOutputDev::dumpColorSpaceL2Depth(GfxState *state, GfxColorSpace *space, bool withTransform, bool recordColors, bool unitRanges, int depth)
{
    // Depths 0 to 8 are written; a null or deeper space adds nothing to the output.
    if (!space || depth > maxColorSpaceDepth) {
        return;
    }
    const char *tail = withTransform ? " {}" : "";
    switch (space->getSpaceMode()) {
    case csDeviceGray:
        writePS("/DeviceGray");
        writePS(tail);
        if (recordColors) {
            addProcessColor(0, 0, 0, 1);
        }
        break;
    case csCalGray: {
        auto *cal = static_cast<GfxCalGrayColorSpace *>(space);
        writePS("[/CIEBasedA <<\n");
        // Doubled braces come out as single ones and the inner pair is the placeholder, so gamma
        // 2.2 gives "{2.2 exp}".
        writePSFmt(" /DecodeA {{{0:.4g} exp}} bind\n", cal->getGamma());
        // Using the white point as the matrix makes A = 1 come out as white and A = 0 as zero.
        writePSFmt(" /MatrixA [{0:.4g} {1:.4g} {2:.4g}]\n", cal->getWhiteX(), cal->getWhiteY(), cal->getWhiteZ());
        writePSFmt(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", cal->getWhiteX(), cal->getWhiteY(), cal->getWhiteZ());
        writePSFmt(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", cal->getBlackX(), cal->getBlackY(), cal->getBlackZ());
        writePS(">>]");
        writePS(tail);
        if (recordColors) {
            addProcessColor(0, 0, 0, 1);
        }
        break;
    }
    case csDeviceRGB:
    case csDeviceRGBA:
        writePS("/DeviceRGB");
        writePS(tail);
        if (recordColors) {
            // The actual colours are not looked at, so all four inks are counted.
            addProcessColor(1, 1, 1, 1);
        }
        break;
    case csCalRGB: {
        auto *cal = static_cast<GfxCalRGBColorSpace *>(space);
        const double *mat = cal->getMatrix();
        writePS("[/CIEBasedABC <<\n");
        writePSFmt(" /DecodeABC [{{{0:.4g} exp}} bind {{{1:.4g} exp}} bind {{{2:.4g} exp}} bind]\n", cal->getGammaR(), cal->getGammaG(), cal->getGammaB());
        writePSFmt(" /MatrixABC [{0:.4g} {1:.4g} {2:.4g} {3:.4g} {4:.4g} {5:.4g} {6:.4g} {7:.4g} {8:.4g}]\n", mat[0], mat[1], mat[2], mat[3], mat[4], mat[5], mat[6], mat[7], mat[8]);
        writePSFmt(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", cal->getWhiteX(), cal->getWhiteY(), cal->getWhiteZ());
        writePSFmt(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", cal->getBlackX(), cal->getBlackY(), cal->getBlackZ());
        writePS(">>]");
        writePS(tail);
        if (recordColors) {
            addProcessColor(1, 1, 1, 1);
        }
        break;
    }
    case csDeviceCMYK:
        writePS("/DeviceCMYK");
        writePS(tail);
        if (recordColors) {
            addProcessColor(1, 1, 1, 1);
        }
        break;
    case csLab: {
        auto *lab = static_cast<GfxLabColorSpace *>(space);
        writePS("[/CIEBasedABC <<\n");
        if (unitRanges) {
            writePS(" /RangeABC [0 1 0 1 0 1]\n");
            // Each unit component is stretched to its Lab range and divided as in the other
            // branch, in one step. With a* from -100 to 100 the factors are 0.4 and -0.2, so an
            // input of 1 gives 0.2, the same as 100 div 500.
            writePSFmt(" /DecodeABC [{{100 mul 16 add 116 div}} bind {{{0:.4g} mul {1:.4g} add}} bind {{{2:.4g} mul {3:.4g} add}} bind]\n", (lab->getAMax() - lab->getAMin()) / 500.0,
                       lab->getAMin() / 500.0, (lab->getBMax() - lab->getBMin()) / 200.0, lab->getBMin() / 200.0);
        } else {
            writePSFmt(" /RangeABC [0 100 {0:.4g} {1:.4g} {2:.4g} {3:.4g}]\n", lab->getAMin(), lab->getAMax(), lab->getBMin(), lab->getBMax());
            writePS(" /DecodeABC [{16 add 116 div} bind {500 div} bind {200 div} bind]\n");
        }
        // With the decoded values A, B and C this yields A + B, A and A - C, the inputs for X, Y
        // and Z.
        writePS(" /MatrixABC [1 1 1 1 0 0 0 0 -1]\n");
        writePS(" /DecodeLMN\n");
        // Undoes the Lab curve: a cube from 6/29 upwards, a straight line below, meeting at that
        // point, then scaled by the white point. L* = 0 decodes to 16/116 = 4/29, which the line
        // takes to 0.
        writePS("   [{dup 6 29 div ge {dup dup mul mul}\n");
        writePSFmt("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind\n", lab->getWhiteX());
        writePS("    {dup 6 29 div ge {dup dup mul mul}\n");
        writePSFmt("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind\n", lab->getWhiteY());
        writePS("    {dup 6 29 div ge {dup dup mul mul}\n");
        writePSFmt("     {{4 29 div sub 108 841 div mul }} ifelse {0:.4g} mul}} bind]\n", lab->getWhiteZ());
        writePSFmt(" /WhitePoint [{0:.4g} {1:.4g} {2:.4g}]\n", lab->getWhiteX(), lab->getWhiteY(), lab->getWhiteZ());
        writePSFmt(" /BlackPoint [{0:.4g} {1:.4g} {2:.4g}]\n", lab->getBlackX(), lab->getBlackY(), lab->getBlackZ());
        writePS(">>]");
        writePS(tail);
        if (recordColors) {
            addProcessColor(1, 1, 1, 1);
        }
        break;
    }
    case csICCBased:
        // The profile itself is not sent; the alternate takes its place, keeps the caller's
        // procedure and is written in its own ranges.
        dumpColorSpaceL2Depth(state, static_cast<GfxICCBasedColorSpace *>(space)->getAlt(), withTransform, recordColors, false, depth + 1);
        break;
    case csIndexed: {
        auto *indexed = static_cast<GfxIndexedColorSpace *>(space);
        GfxColorSpace *base = indexed->getBase();
        const int high = indexed->getIndexHigh();
        const unsigned char *lookup = indexed->getLookup();
        const int baseComps = base->getNumComps();
        writePS("[/Indexed ");
        // The base sits inside the array, so it gets no procedure. Unit ranges are asked for
        // because the table holds bytes, where 255 stands for the top of a component's range. Inks
        // are recorded from the table entries below instead.
        dumpColorSpaceL2Depth(state, base, false, false, true, depth + 1);
        writePSFmt(" {0:d} <\n", high);
        const bool convertDeviceN = base->getSpaceMode() == csDeviceN && (level == psLevel2 || level == psLevel2Sep);
        for (int i = 0; i <= high; ++i) {
            if (i % 8 == 0) {
                writePS("  ");
            }
            if (convertDeviceN) {
                auto *deviceN = static_cast<GfxDeviceNColorSpace *>(base);
                GfxColorSpace *alt = deviceN->getAlt();
                double low[gfxColorMaxComps], range[gfxColorMaxComps];
                deviceN->getDefaultRanges(low, range, 255);
                double in[funcMaxInputs] = {}, out[funcMaxOutputs] = {};
                for (int j = 0; j < baseComps && j < funcMaxInputs; ++j) {
                    // Scales a table byte to the component's range: with low 0 and range 1, byte
                    // 51 gives 0.2.
                    in[j] = low[j] + lookup[i * baseComps + j] / 255.0 * range[j];
                }
                const Function *tint = deviceN->getTintTransformFunc();
                if (tint) {
                    tint->evaluate(in, out);
                }
                // The table is written in unit ranges, so Lab results are brought to 0..1 first:
                // a* = 50 in a range of -100 to 100 becomes 0.75.
                if (alt->getSpaceMode() == csLab) {
                    auto *lab = static_cast<GfxLabColorSpace *>(alt);
                    out[0] /= 100.0;
                    out[1] = (out[1] - lab->getAMin()) / (lab->getAMax() - lab->getAMin());
                    out[2] = (out[2] - lab->getBMin()) / (lab->getBMax() - lab->getBMin());
                }
                for (int j = 0; j < alt->getNumComps() && j < funcMaxOutputs; ++j) {
                    const double v = out[j] * 255 + 0.5;
                    // Rounds to the nearest byte, so 0.2 gives 51.5 and then hex 33. A value that
                    // is not finite becomes 0, and the inner clamp comes before the cast, as
                    // converting an out-of-range double to int is undefined.
                    writePSFmt("{0:02x}", std::clamp(std::isfinite(v) ? static_cast<int>(std::clamp(v, -1.0, 256.0)) : 0, 0, 255));
                }
            } else {
                for (int j = 0; j < baseComps; ++j) {
                    writePSFmt("{0:02x}", lookup[i * baseComps + j]);
                }
            }
            if (recordColors) {
                GfxColor color;
                // The colour of an Indexed space is the index itself. Each entry is converted in
                // turn, so inks count even if no pixel uses that entry.
                color.c[0] = doubleToComponent(i);
                GfxCMYK cmyk;
                indexed->getCMYK(&color, &cmyk);
                addProcessColor(componentToDouble(cmyk.c), componentToDouble(cmyk.m), componentToDouble(cmyk.y), componentToDouble(cmyk.k));
            }
            if (i % 8 == 7 || i == high) {
                writePS("\n");
            }
        }
        writePS(">]");
        writePS(tail);
        break;
    }
    case csSeparation: {
        auto *sep = static_cast<GfxSeparationColorSpace *>(space);
        writePS("[/Separation ");
        writePSString(sep->getName() ? sep->getName()->toStr() : std::string());
        writePS(" ");
        // The order name, alternate, tint transform is fixed by PostScript. The alternate's inks
        // are not recorded, as the page uses the named ink, which addCustomColor notes.
        dumpColorSpaceL2Depth(state, sep->getAlt(), false, false, false, depth + 1);
        writePS("\n");
        cvtFunction(sep->getFunc());
        writePS("]");
        writePS(tail);
        if (recordColors) {
            addCustomColor(sep);
        }
        break;
    }
    case csDeviceN: {
        auto *deviceN = static_cast<GfxDeviceNColorSpace *>(space);
        GfxColorSpace *alt = deviceN->getAlt();
        // A tint transform into a Lab alternate that was asked for unit
        // ranges is mapped back to 0..1, and the alternate written to match.
        const bool invert = unitRanges && alt && alt->getSpaceMode() == csLab;
        // A tint transform that is slow to evaluate goes out as the level 2
        // form (evaluated once per colour) rather than as a DeviceN space,
        // whose tint the interpreter may sample over the whole input space.
        const bool level2Form = level == psLevel2 || level == psLevel2Sep || !PSFunctionWriter::isCompact(deviceN->getTintTransformFunc());
        if (level2Form) {
            // The alternate itself becomes the space, and the tint transform follows as its
            // procedure in place of the empty one, turning DeviceN components into alternate ones.
            // Without withTransform only the alternate is written.
            dumpColorSpaceL2Depth(state, alt, false, recordColors, unitRanges, depth + 1);
            if (withTransform) {
                writePS(" ");
                cvtFunction(deviceN->getTintTransformFunc(), invert);
            }
        } else {
            writePS("[/DeviceN\n");
            writePS("  [ ");
            for (int i = 0; i < deviceN->getNumComps(); ++i) {
                writePSString(deviceN->getColorantName(i));
                writePS(" ");
            }
            writePS("]\n");
            // The alternate and the transform below must get the same invert value; otherwise the
            // function would deliver Lab values in a range the alternate does not expect. Inks are
            // recorded from the alternate, not from the colorant names.
            dumpColorSpaceL2Depth(state, alt, false, recordColors, invert, depth + 1);
            writePS("\n");
            cvtFunction(deviceN->getTintTransformFunc(), invert);
            writePS("]\n");
            writePS(tail);
        }
        break;
    }
    // Pattern ends up here and writes nothing, which is why the colour space updates return before
    // calling for it.
    default:
        break;
    }
}
