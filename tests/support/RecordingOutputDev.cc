/*
 * Writes the calls made on an output device as lines of text, and builds one-page documents whose
 * content can be traced that way. Callbacks that leave a line format their arguments and hand them
 * to record, which applies the name filters before storing. Some callbacks also return an answer
 * that steers the caller, and a few pass the call on to the base class. TracePage collects content
 * streams in a PdfBuilder, parses the file on first use, and displays it on a fresh recorder for
 * each trace. ScopedGlobalParams provides the global parameters for its lifetime when none exist
 * yet.
 */
#include "tests/support/RecordingOutputDev.h"

#include <cmath>
#include <cstdio>

#include "base/GooString.h"
#include "fonts/GfxFont.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"

namespace {

// The table is indexed by the space's mode number, so its order must follow the numbering of the
// modes, and the bound 12 must change along with it. A null space gives "none", a number outside
// the table "?".
const char *spaceName(GfxColorSpace *space)
{
    static const char *const names[] = { "DeviceGray", "CalGray", "DeviceRGB", "CalRGB", "DeviceCMYK", "Lab", "ICCBased", "Indexed", "Separation", "DeviceN", "Pattern", "DeviceRGBA" };
    if (!space) {
        return "none";
    }
    const int mode = space->getSpaceMode();
    return mode >= 0 && mode < 12 ? names[mode] : "?";
}

// The leading space lets callers chain flags directly. A flag that is off leaves no text, so
// traces only name what is set.
std::string flag(bool on, const char *name)
{
    return on ? std::string(" ") + name : std::string();
}

std::string sizeText(int w, int h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

// Accepts a null state and then adds nothing. fillOf and strokeOf have no such check and need a
// real state.
std::string ctmOf(GfxState *state)
{
    return state ? " ctm=" + RecordingOutputDev::matrix(state->getCTM()) : std::string();
}

std::string fillOf(GfxState *state)
{
    return " fill=" + RecordingOutputDev::colorText(state->getFillColorSpace(), state->getFillColor());
}

std::string strokeOf(GfxState *state)
{
    return " stroke=" + RecordingOutputDev::colorText(state->getStrokeColorSpace(), state->getStrokeColor());
}

// A null map is written as " cs=none", so image lines can be recorded without one.
std::string mapText(GfxImageColorMap *map)
{
    if (!map) {
        return " cs=none";
    }
    return std::string(" cs=") + spaceName(map->getColorSpace()) + " bpc=" + std::to_string(map->getBits());
}

// "props" is added for any dictionary, so one without an integer MCID still differs from no
// dictionary at all. An MCID of 3 gives " mcid=3 props".
std::string propsText(Dict *properties)
{
    if (!properties) {
        return std::string();
    }
    std::string text;
    const Object mcid = properties->lookup("MCID");
    if (mcid.isInt()) {
        text += " mcid=" + std::to_string(mcid.getInt());
    }
    return text + " props";
}

} // namespace

// Repeated calls add to the set. Once it holds a name, wanted looks at nothing else, so the ignore
// settings lose their effect.
void RecordingOutputDev::only(std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        onlyNames.insert(n);
    }
}

void RecordingOutputDev::ignore(std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        ignoredNames.insert(n);
    }
}

void RecordingOutputDev::ignoreStateUpdates()
{
    ignoreUpdates = true;
}

bool RecordingOutputDev::wanted(const char *name) const
{
    const std::string n(name);
    // The list from only() decides alone, even for a name that was also ignored.
    if (!onlyNames.empty()) {
        return onlyNames.count(n) != 0;
    }
    if (ignoredNames.count(n)) {
        return false;
    }
    // rfind with position 0 tests for a prefix, so "partialUpdate" is not caught here. The save,
    // restore and clear calls are listed by name because they lack the prefix.
    if (ignoreUpdates && (n.rfind("update", 0) == 0 || n == "saveState" || n == "restoreState" || n == "clearPatternOpacity")) {
        return false;
    }
    return true;
}

// Filtering comes after the caller has built its text, so an unwanted call still reads its
// arguments and state. Text in rest has to begin with a space, or linesOf cannot tell where the
// name ends.
void RecordingOutputDev::record(const char *name, const std::string &rest)
{
    if (wanted(name)) {
        lines.push_back(std::string(name) + rest);
    }
}

std::string RecordingOutputDev::trace() const
{
    std::string out;
    for (const std::string &l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::vector<std::string> RecordingOutputDev::linesOf(const char *name) const
{
    std::vector<std::string> out;
    const std::string n(name);
    for (const std::string &l : lines) {
        // The name must be followed by a space or the end of the line. Asking for "clip" therefore
        // does not return "clipToStrokePath" lines.
        if (l.compare(0, n.size(), n) == 0 && (l.size() == n.size() || l[n.size()] == ' ')) {
            out.push_back(l);
        }
    }
    return out;
}

// Gives a short form that does not change with tiny rounding differences: 1.25 becomes "1.25", 100
// becomes "100" and 0.33333 becomes "0.333". Expected traces depend on this format.
std::string RecordingOutputDev::number(double v)
{
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    double r = std::round(v * 1000.0) / 1000.0;
    // Negative zero compares equal to 0, so this assignment removes its sign. A value of -0.0004
    // rounds to -0 and is printed as "0".
    if (r == 0) {
        r = 0;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", r);
    std::string s(buf);
    // Zeros are dropped only back to the decimal point, which goes next. From "100.000" this
    // leaves "100", with its own zeros untouched.
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// Reads six values, so m must point to a full matrix of a, b, c, d, e and f.
std::string RecordingOutputDev::matrix(const double *m)
{
    std::string s = "[";
    for (int i = 0; i < 6; ++i) {
        s += (i ? " " : "") + number(m[i]);
    }
    return s + "]";
}

std::string RecordingOutputDev::colorText(GfxColorSpace *space, const GfxColor *color)
{
    std::string s = spaceName(space);
    s += "(";
    // The space decides how many components are read. With a null space the result is "none()" and
    // color is not touched.
    const int n = space ? space->getNumComps() : 0;
    for (int i = 0; i < n && i < gfxColorMaxComps; ++i) {
        // Components are fixed-point numbers with 65536 as 1.0, so 32768 is printed as 0.5.
        s += (i ? "," : "") + number(color->c[i] / 65536.0);
    }
    return s + ")";
}

// Writes path operators in front of their points: m starts a subpath, l is a line, c a curve and h
// a close. A closed triangle reads " path=m 0 0 l 10 0 l 10 5 h". Coordinates are printed as the
// path stores them, without applying the CTM.
std::string RecordingOutputDev::pathText(GfxState *state)
{
    const GfxPath *path = state ? state->getPath() : nullptr;
    if (!path) {
        return " path=";
    }
    std::string s = " path=";
    bool first = true;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const GfxSubpath *sub = path->getSubpath(i);
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            if (!first) {
                s += ' ';
            }
            first = false;
            if (j == 0) {
                s += "m ";
            } else if (sub->getCurve(j)) {
                // A curve's three points come as one segment.
                s += "c " + number(sub->getX(j)) + " " + number(sub->getY(j));
                // The bound stops at the last point, so a curve with fewer than three points left
                // is not read past its end.
                for (int k = 1; k < 3 && j + k < sub->getNumPoints(); ++k) {
                    s += " " + number(sub->getX(j + k)) + " " + number(sub->getY(j + k));
                }
                // Together with the loop's own increment this passes all three curve points.
                // Without it the second and third would be written again as segments.
                j += 2;
                continue;
            } else {
                s += "l ";
            }
            s += number(sub->getX(j)) + " " + number(sub->getY(j));
        }
        if (sub->isClosed()) {
            s += " h";
        }
    }
    return s;
}

// The question itself is recorded, and the answer is no for every type. This matches the shaded
// fills below, which record the request and then decline it.
bool RecordingOutputDev::handlesShadingType(int type)
{
    record("handlesShadingType", " " + std::to_string(type));
    return false;
}

void RecordingOutputDev::setDefaultCTM(const double *ctm)
{
    // The base class gets the matrix as well, because the coordinate conversions below are left to
    // it.
    OutputDev::setDefaultCTM(ctm);
    record("setDefaultCTM", " " + matrix(ctm));
}

// The abort and annotation callbacks are neither called nor recorded. Returning true accepts the
// slice without drawing anything here.
bool RecordingOutputDev::checkPageSlice(Page *, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback, void *,
                                        AnnotDisplayDecideCallback, void *)
{
    record("checkPageSlice", " dpi=" + number(hDPI) + "," + number(vDPI) + " rotate=" + std::to_string(rotate) + flag(useMediaBox, "mediaBox") + flag(crop, "crop") + " slice=" + std::to_string(sliceX) + ","
                   + std::to_string(sliceY) + "," + std::to_string(sliceW) + "," + std::to_string(sliceH) + flag(printing, "printing"));
    return true;
}

void RecordingOutputDev::startPage(int pageNum, GfxState *state, XRef *)
{
    record("startPage", " " + std::to_string(pageNum) + ctmOf(state));
}

void RecordingOutputDev::endPage()
{
    record("endPage");
}

void RecordingOutputDev::partialUpdate()
{
    record("partialUpdate");
}

void RecordingOutputDev::prepareState(GfxState *)
{
    record("prepareState");
}

void RecordingOutputDev::cvtDevToUser(double dx, double dy, double *ux, double *uy)
{
    // Conversions are queries and leave no line; the base class computes the result.
    OutputDev::cvtDevToUser(dx, dy, ux, uy);
}

void RecordingOutputDev::cvtUserToDev(double ux, double uy, int *dx, int *dy)
{
    OutputDev::cvtUserToDev(ux, uy, dx, dy);
}

void RecordingOutputDev::saveState(GfxState *)
{
    record("saveState");
}

void RecordingOutputDev::restoreState(GfxState *)
{
    record("restoreState");
}

void RecordingOutputDev::updateAll(GfxState *state)
{
    record("updateAll", ctmOf(state));
}

// The matrix passed in comes first and the state's CTM after it, so a trace shows both the change
// and the CTM held at that moment.
void RecordingOutputDev::updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32)
{
    const double m[6] = { m11, m12, m21, m22, m31, m32 };
    record("updateCTM", " " + matrix(m) + ctmOf(state));
}

void RecordingOutputDev::updateLineDash(GfxState *state)
{
    // getLineDash returns the array and fills in start. Dashes of 3 and 2 with start 0 read " [3
    // 2] 0", and a solid line reads " [] 0".
    double start = 0;
    const std::vector<double> &dash = state->getLineDash(&start);
    std::string s = " [";
    for (size_t i = 0; i < dash.size(); ++i) {
        s += (i ? " " : "") + number(dash[i]);
    }
    record("updateLineDash", s + "] " + number(start));
}

void RecordingOutputDev::updateFlatness(GfxState *state)
{
    record("updateFlatness", " " + std::to_string(state->getFlatness()));
}

void RecordingOutputDev::updateLineJoin(GfxState *state)
{
    record("updateLineJoin", " " + std::to_string(state->getLineJoin()));
}

void RecordingOutputDev::updateLineCap(GfxState *state)
{
    record("updateLineCap", " " + std::to_string(state->getLineCap()));
}

void RecordingOutputDev::updateMiterLimit(GfxState *state)
{
    record("updateMiterLimit", " " + number(state->getMiterLimit()));
}

void RecordingOutputDev::updateLineWidth(GfxState *state)
{
    record("updateLineWidth", " w=" + number(state->getLineWidth()));
}

void RecordingOutputDev::updateStrokeAdjust(GfxState *state)
{
    record("updateStrokeAdjust", " " + std::to_string(state->getStrokeAdjust()));
}

void RecordingOutputDev::updateAlphaShapeFlag(GfxState *state)
{
    record("updateAlphaShapeFlag", " " + std::to_string(state->getAlphaIsShape()));
}

void RecordingOutputDev::updateKnockoutFlag(GfxState *state)
{
    record("updateKnockoutFlag", " " + std::to_string(state->getTextKnockout()));
}

void RecordingOutputDev::updateFillColorSpace(GfxState *state)
{
    record("updateFillColorSpace", std::string(" ") + spaceName(state->getFillColorSpace()));
}

void RecordingOutputDev::updateStrokeColorSpace(GfxState *state)
{
    record("updateStrokeColorSpace", std::string(" ") + spaceName(state->getStrokeColorSpace()));
}

void RecordingOutputDev::updateFillColor(GfxState *state)
{
    record("updateFillColor", fillOf(state));
}

void RecordingOutputDev::updateStrokeColor(GfxState *state)
{
    record("updateStrokeColor", strokeOf(state));
}

// The mode is written as its enum number, so expected traces depend on the order of that enum.
void RecordingOutputDev::updateBlendMode(GfxState *state)
{
    record("updateBlendMode", " " + std::to_string(static_cast<int>(state->getBlendMode())));
}

void RecordingOutputDev::updateFillOpacity(GfxState *state)
{
    record("updateFillOpacity", " " + number(state->getFillOpacity()));
}

void RecordingOutputDev::updateStrokeOpacity(GfxState *state)
{
    record("updateStrokeOpacity", " " + number(state->getStrokeOpacity()));
}

void RecordingOutputDev::updatePatternOpacity(GfxState *)
{
    record("updatePatternOpacity");
}

void RecordingOutputDev::clearPatternOpacity(GfxState *)
{
    record("clearPatternOpacity");
}

void RecordingOutputDev::updateFillOverprint(GfxState *state)
{
    record("updateFillOverprint", " " + std::to_string(state->getFillOverprint()));
}

void RecordingOutputDev::updateStrokeOverprint(GfxState *state)
{
    record("updateStrokeOverprint", " " + std::to_string(state->getStrokeOverprint()));
}

void RecordingOutputDev::updateOverprintMode(GfxState *state)
{
    record("updateOverprintMode", " " + std::to_string(state->getOverprintMode()));
}

void RecordingOutputDev::updateTransfer(GfxState *state)
{
    // One mark for each of the four transfer functions, "f" when set and "-" when not. Only the
    // first being set reads " f - - -".
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += state->getTransfer(i) ? " f" : " -";
    }
    record("updateTransfer", s);
}

void RecordingOutputDev::addFillColorStop(GfxState *, double offset)
{
    record("addFillColorStop", " " + number(offset));
}

void RecordingOutputDev::updateFont(GfxState *state)
{
    // Stays "none" both for a missing font and for a font without a name, so the two look the same
    // in a trace.
    std::string name = "none";
    if (state->getFont() && state->getFont()->getName()) {
        name = *state->getFont()->getName();
    }
    record("updateFont", " " + name + " size=" + number(state->getFontSize()));
}

void RecordingOutputDev::updateTextMat(GfxState *state)
{
    record("updateTextMat", " " + matrix(state->getTextMat()));
}

void RecordingOutputDev::updateCharSpace(GfxState *state)
{
    record("updateCharSpace", " " + number(state->getCharSpace()));
}

void RecordingOutputDev::updateRender(GfxState *state)
{
    record("updateRender", " " + std::to_string(state->getRender()));
}

void RecordingOutputDev::updateRise(GfxState *state)
{
    record("updateRise", " " + number(state->getRise()));
}

void RecordingOutputDev::updateWordSpace(GfxState *state)
{
    record("updateWordSpace", " " + number(state->getWordSpace()));
}

void RecordingOutputDev::updateHorizScaling(GfxState *state)
{
    record("updateHorizScaling", " " + number(state->getHorizScaling()));
}

void RecordingOutputDev::updateTextPos(GfxState *state)
{
    // These are the line coordinates of the state, not its current point.
    record("updateTextPos", " " + number(state->getLineX()) + " " + number(state->getLineY()));
}

void RecordingOutputDev::updateTextShift(GfxState *, double shift)
{
    record("updateTextShift", " " + number(shift));
}

void RecordingOutputDev::saveTextPos(GfxState *)
{
    record("saveTextPos");
}

void RecordingOutputDev::restoreTextPos(GfxState *)
{
    record("restoreTextPos");
}

// Colour, width and opacity go into the line itself, so a test can check a paint call even when
// state updates are ignored. The CTM is given because the path is not transformed.
void RecordingOutputDev::stroke(GfxState *state)
{
    record("stroke", ctmOf(state) + strokeOf(state) + " w=" + number(state->getLineWidth()) + " a=" + number(state->getStrokeOpacity()) + pathText(state));
}

void RecordingOutputDev::fill(GfxState *state)
{
    record("fill", ctmOf(state) + fillOf(state) + " a=" + number(state->getFillOpacity()) + pathText(state));
}

// Differs from fill in the name alone, which is how a trace tells the even-odd rule from the
// nonzero one.
void RecordingOutputDev::eoFill(GfxState *state)
{
    record("eoFill", ctmOf(state) + fillOf(state) + " a=" + number(state->getFillOpacity()) + pathText(state));
}

bool RecordingOutputDev::tilingPatternFill(GfxState *state, Gfx *, Catalog *, GfxTilingPattern *, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep)
{
    record("tilingPatternFill", ctmOf(state) + " mat=" + matrix(mat) + " cells=" + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1) + " step=" + number(xStep) + ","
                   + number(yStep));
    // The answer is taken from a member, so the recorder can act as a device that paints tiles
    // itself or as one that declines them.
    return tilingPatterns;
}

bool RecordingOutputDev::functionShadedFill(GfxState *state, GfxFunctionShading *)
{
    record("functionShadedFill", ctmOf(state));
    // False reports that the shading was not painted here. The other shaded fills answer the same
    // way, so whatever the caller draws instead is recorded by its own callbacks.
    return false;
}

bool RecordingOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *, double tMin, double tMax)
{
    record("axialShadedFill", ctmOf(state) + " t=" + number(tMin) + "," + number(tMax));
    return false;
}

bool RecordingOutputDev::handlesAxialExtend(GfxState *, GfxAxialShading *)
{
    // Unlike handlesShadingType, this query leaves no line in the trace.
    return false;
}

bool RecordingOutputDev::radialShadedFill(GfxState *state, GfxRadialShading *, double sMin, double sMax)
{
    record("radialShadedFill", ctmOf(state) + " s=" + number(sMin) + "," + number(sMax));
    return false;
}

bool RecordingOutputDev::handlesRadialExtend(GfxState *, GfxRadialShading *)
{
    return false;
}

bool RecordingOutputDev::gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *)
{
    record("gouraudTriangleShadedFill", ctmOf(state));
    return false;
}

bool RecordingOutputDev::patchMeshShadedFill(GfxState *state, GfxPatchMeshShading *)
{
    record("patchMeshShadedFill", ctmOf(state));
    return false;
}

void RecordingOutputDev::clip(GfxState *state)
{
    record("clip", ctmOf(state) + pathText(state));
}

void RecordingOutputDev::eoClip(GfxState *state)
{
    record("eoClip", ctmOf(state) + pathText(state));
}

void RecordingOutputDev::clipToStrokePath(GfxState *state)
{
    // The line width is included because the clip region depends on it as well as on the path.
    record("clipToStrokePath", ctmOf(state) + " w=" + number(state->getLineWidth()) + pathText(state));
}

void RecordingOutputDev::beginTextShowOp(GfxState *)
{
    record("beginTextShowOp");
}

void RecordingOutputDev::endTextShowOp(GfxState *)
{
    record("endTextShowOp");
}

void RecordingOutputDev::beginString(GfxState *, const GooString *s)
{
    // Only the length is written, with 0 for a null string; drawChar shows the individual codes.
    record("beginString", " len=" + std::to_string(s ? s->getLength() : 0));
}

void RecordingOutputDev::endString(GfxState *)
{
    record("endString");
}

// Writes code points in hex with at least four digits: 0x41 and 0x301 give " u=0041,0301". A null
// pointer or zero length leaves " u=" with nothing after it. The buffer holds a comma, eight hex
// digits and the terminator.
static std::string unicodeText(const unsigned int *u, int uLen)
{
    std::string s = " u=";
    for (int i = 0; u && i < uLen; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%04X", i ? "," : "", u[i]);
        s += buf;
    }
    return s;
}

void RecordingOutputDev::drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen)
{
    // The code is followed by its length in bytes, so code 65 read from one byte shows as
    // "code=65/1". The render mode is added so that invisible text can be told from painted text
    // without a separate updateRender line.
    record("drawChar", " code=" + std::to_string(code) + "/" + std::to_string(nBytes) + unicodeText(u, uLen) + " x=" + number(x) + " y=" + number(y) + " dx=" + number(dx) + " dy=" + number(dy) + " ox="
                   + number(originX) + " oy=" + number(originY) + " render=" + std::to_string(state->getRender()));
}

void RecordingOutputDev::drawString(GfxState *, const GooString *s)
{
    record("drawString", " len=" + std::to_string(s ? s->getLength() : 0));
}

bool RecordingOutputDev::beginType3Char(GfxState *, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen)
{
    record("beginType3Char", " code=" + std::to_string(code) + unicodeText(u, uLen) + " x=" + number(x) + " y=" + number(y) + " dx=" + number(dx) + " dy=" + number(dy));
    // The answer is a member, so a trace can be taken either way: with the glyph reported as
    // handled, or with its procedure left to run.
    return beginType3Answer;
}

void RecordingOutputDev::endType3Char(GfxState *)
{
    record("endType3Char");
}

void RecordingOutputDev::beginTextObject(GfxState *)
{
    record("beginTextObject");
}

void RecordingOutputDev::endTextObject(GfxState *)
{
    record("endTextObject");
}

void RecordingOutputDev::incCharCount(int nChars)
{
    record("incCharCount", " " + std::to_string(nChars));
}

void RecordingOutputDev::beginActualText(GfxState *, const GooString *text)
{
    record("beginActualText", " len=" + std::to_string(text ? text->getLength() : 0));
}

void RecordingOutputDev::endActualText(GfxState *)
{
    record("endActualText");
}

void RecordingOutputDev::drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg)
{
    record("drawImageMask", " " + sizeText(width, height) + flag(invert, "invert") + flag(inlineImg, "inline") + flag(interpolate, "interp") + ctmOf(state) + fillOf(state));
    // The base class sees the call after it has been recorded. For an inline image the data is
    // part of the content stream being read, so the stream cannot simply be ignored.
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
}

void RecordingOutputDev::setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *)
{
    record("setSoftMaskFromImageMask", " " + sizeText(width, height) + flag(invert, "invert") + flag(inlineImg, "inline") + ctmOf(state));
    // The stream goes to the same base method as for a plain mask. This callback has no
    // interpolate argument, so false is passed.
    OutputDev::drawImageMask(state, ref, str, width, height, invert, false, inlineImg);
}

void RecordingOutputDev::unsetSoftMaskFromImageMask(GfxState *, double *)
{
    record("unsetSoftMaskFromImageMask");
}

void RecordingOutputDev::drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg)
{
    std::string key;
    if (maskColors && colorMap) {
        key = " colorKey=";
        // A colour key holds a minimum and a maximum for each component, hence twice the count: an
        // RGB image lists six numbers. The second bound caps the list at the most components a
        // colour can have.
        for (int i = 0; i < 2 * colorMap->getNumPixelComps() && i < 2 * gfxColorMaxComps; ++i) {
            key += (i ? "," : "") + std::to_string(maskColors[i]);
        }
    }
    record("drawImage", " " + sizeText(width, height) + mapText(colorMap) + flag(inlineImg, "inline") + flag(interpolate, "interp") + key + ctmOf(state));
    // A call without a colour map is recorded but not passed to the base class.
    if (colorMap) {
        OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    }
}

void RecordingOutputDev::drawMaskedImage(GfxState *state, Object *, Stream *, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *, int maskWidth, int maskHeight, bool maskInvert, bool)
{
    // Both streams are left unread; the line gives the sizes of image and mask, so a test can tell
    // them apart by dimensions.
    record("drawMaskedImage", " " + sizeText(width, height) + mapText(colorMap) + " mask=" + sizeText(maskWidth, maskHeight) + flag(maskInvert, "invert") + flag(interpolate, "interp") + ctmOf(state));
}

void RecordingOutputDev::drawSoftMaskedImage(GfxState *state, Object *, Stream *, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *, int maskWidth, int maskHeight,
                                             GfxImageColorMap *maskColorMap, bool)
{
    // The mask's bit depth is written only when it has a colour map. The mask is labelled "smask"
    // here and "mask" for the hard-edged kind above.
    record("drawSoftMaskedImage", " " + sizeText(width, height) + mapText(colorMap) + " smask=" + sizeText(maskWidth, maskHeight) + (maskColorMap ? " smaskBpc=" + std::to_string(maskColorMap->getBits()) : "")
                   + flag(interpolate, "interp") + ctmOf(state));
}

void RecordingOutputDev::endMarkedContent(GfxState *)
{
    record("endMarkedContent");
}

void RecordingOutputDev::beginMarkedContent(const char *name, Dict *properties)
{
    // A null name becomes empty text after the space, so the line still matches in linesOf.
    record("beginMarkedContent", std::string(" ") + (name ? name : "") + propsText(properties));
}

void RecordingOutputDev::markPoint(const char *name)
{
    record("markPoint", std::string(" ") + (name ? name : ""));
}

void RecordingOutputDev::markPoint(const char *name, Dict *properties)
{
    // Both overloads record under the same name, so a filter on "markPoint" covers the two. With a
    // null dictionary their lines are identical.
    record("markPoint", std::string(" ") + (name ? name : "") + propsText(properties));
}

void RecordingOutputDev::opiBegin(GfxState *, Dict *)
{
    record("opiBegin");
}

void RecordingOutputDev::opiEnd(GfxState *, Dict *)
{
    record("opiEnd");
}

void RecordingOutputDev::type3D0(GfxState *, double wx, double wy)
{
    record("type3D0", " " + number(wx) + " " + number(wy));
}

void RecordingOutputDev::type3D1(GfxState *, double wx, double wy, double llx, double lly, double urx, double ury)
{
    record("type3D1", " " + number(wx) + " " + number(wy) + " " + number(llx) + " " + number(lly) + " " + number(urx) + " " + number(ury));
}

void RecordingOutputDev::beginForm(Object *, Ref id)
{
    // Forms are identified by object and generation number, which lets a test pair the begin and
    // end lines of nested forms.
    record("beginForm", " " + std::to_string(id.num) + " " + std::to_string(id.gen));
}

void RecordingOutputDev::drawForm(Ref id)
{
    record("drawForm", " " + std::to_string(id.num) + " " + std::to_string(id.gen));
}

void RecordingOutputDev::endForm(Object *, Ref id)
{
    record("endForm", " " + std::to_string(id.num) + " " + std::to_string(id.gen));
}

void RecordingOutputDev::psXObject(Stream *, Stream *level1Stream)
{
    record("psXObject", flag(level1Stream != nullptr, "level1"));
}

bool RecordingOutputDev::checkTransparencyGroup(GfxState *, bool knockout)
{
    record("checkTransparencyGroup", flag(knockout, "knockout"));
    // The answer comes from a member, and the question is recorded whichever way it is set.
    return transparencyGroupAnswer;
}

void RecordingOutputDev::beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask)
{
    std::string box = " bbox=[";
    // A null box is written as "[]". Otherwise four values are read.
    for (int i = 0; bbox && i < 4; ++i) {
        box += (i ? " " : "") + number(bbox[i]);
    }
    record("beginTransparencyGroup", box + "]" + (blendingColorSpace ? std::string(" cs=") + spaceName(blendingColorSpace) : "") + flag(isolated, "isolated") + flag(knockout, "knockout") + flag(forSoftMask, "softMask")
                   + ctmOf(state));
}

void RecordingOutputDev::endTransparencyGroup(GfxState *)
{
    record("endTransparencyGroup");
}

void RecordingOutputDev::paintTransparencyGroup(GfxState *, const double *)
{
    record("paintTransparencyGroup");
}

void RecordingOutputDev::setSoftMask(GfxState *, const double *, bool alpha, Function *transferFunc, GfxColor *backdropColor)
{
    // Only the presence of a transfer function and a backdrop is noted, not their contents. The
    // bounding box is not recorded.
    record("setSoftMask", flag(alpha, "alpha") + flag(transferFunc != nullptr, "transfer") + flag(backdropColor != nullptr, "backdrop"));
}

void RecordingOutputDev::clearSoftMask(GfxState *)
{
    record("clearSoftMask");
}

void RecordingOutputDev::processLink(AnnotLink *)
{
    record("processLink");
}

void RecordingOutputDev::setVectorAntialias(bool vaa)
{
    record("setVectorAntialias", " " + std::to_string(vaa));
}

::testing::AssertionResult traceEquals(const std::vector<std::string> &actual, const std::vector<std::string> &expected)
{
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
        ++first;
    }
    std::string msg = "traces differ at line " + std::to_string(first + 1) + "\n--- expected\n";
    for (size_t i = 0; i < expected.size(); ++i) {
        msg += (i == first ? "> " : "  ") + expected[i] + "\n";
    }
    msg += "--- actual\n";
    for (size_t i = 0; i < actual.size(); ++i) {
        msg += (i == first ? "> " : "  ") + actual[i] + "\n";
    }
    return ::testing::AssertionFailure() << msg;
}

#include "document/PDFDoc.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"

void recordPage(PDFDoc *doc, int n, OutputDev *dev)
{
    // At 72 dpi one device unit equals one PDF point, so recorded matrices carry no extra scale.
    // The media box is used without cropping, unlike in renderPageImage.
    doc->displayPage(dev, n, 72, 72, 0, true, false, false);
}

// Holds the page's parts until the document is needed. pdf stays null up to the first doc() call,
// which is when the builder's contents become a file.
struct TracePage::Impl
{
    PdfBuilder b;
    int pageNum = 0;
    std::string streams;
    std::string resources;
    std::string extra;
    std::unique_ptr<PDFDoc> pdf;
};

TracePage::TracePage(const std::vector<std::string> &streams, const std::string &resources, const std::string &pageExtra) : impl(std::make_unique<Impl>())
{
    for (const std::string &data : streams) {
        // Each stream becomes an object at once, and its reference is kept for the Contents array.
        // With a new builder, two streams give " 1 0 R 2 0 R".
        impl->streams += " " + std::to_string(impl->b.addStream("", data)) + " 0 R";
    }
    // Resources and extra entries are stored as PDF text and not written yet, so they may refer to
    // objects that the test adds through builder() afterwards.
    impl->resources = resources;
    impl->extra = pageExtra;
}

// Defined here because the unique_ptr can destroy Impl only where that type is complete.
TracePage::~TracePage() = default;

// Objects have to be added before the first doc() or trace() call. The file is built once, and
// later additions do not reach the parsed document.
PdfBuilder &TracePage::builder()
{
    return impl->b;
}

// Builds and parses on the first call, then returns the same document. It remains owned by this
// object, so the pointer is valid only as long as the TracePage.
PDFDoc *TracePage::doc()
{
    if (!impl->pdf) {
        PdfBuilder &b = impl->b;
        // The page must name its parent before the parent exists, so the number is worked out
        // ahead. If 3 is the next number, the page gets 3, the page tree 4 and the catalog 5.
        // Adding another object between these calls would break the Parent link.
        const int pages = b.nextNumber() + 1;
        // The resources text is inserted as the value of its key, so it has to be a complete PDF
        // value such as a dictionary or a reference.
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 200 100] /Resources " + impl->resources + " /Contents [" + impl->streams + " ] " + impl->extra + " >>");
        b.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
        const std::string bytes = b.build();
        // The bytes are copied into a vector of their own, because the string is local to this
        // block.
        impl->pdf = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    }
    return impl->pdf.get();
}

std::vector<std::string> TracePage::trace(bool withStateUpdates)
{
    // A new recorder for each call keeps traces separate, while the parsed document is reused
    // between them.
    RecordingOutputDev dev;
    if (!withStateUpdates) {
        dev.ignoreStateUpdates();
    }
    recordPage(doc(), 1, &dev);
    // Only the content's own calls: the page brackets stay out.
    std::vector<std::string> out;
    for (const std::string &l : dev.getLines()) {
        // Names that carry arguments are matched as prefixes and the bare ones as whole lines.
        // updateAll is dropped here even when state updates were asked for, since it belongs to
        // the page setup.
        if (l.rfind("startPage", 0) == 0 || l == "endPage" || l.rfind("setDefaultCTM", 0) == 0 || l.rfind("checkPageSlice", 0) == 0 || l == "partialUpdate" || l == "prepareState" || l.rfind("updateAll", 0) == 0) {
            continue;
        }
        out.push_back(l);
    }
    return out;
}

#include "fonts/GlobalParams.h"

// Creates the global parameters only if there are none and remembers that in owned. A nested
// instance finds them already present and leaves them alone.
ScopedGlobalParams::ScopedGlobalParams()
{
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
        // Keeps error messages out of the test output.
        globalParams->setErrQuiet(true);
        owned = true;
    }
}

ScopedGlobalParams::~ScopedGlobalParams()
{
    // Only the instance that created the parameters removes them, so it has to outlive any nested
    // ones that rely on them.
    if (owned) {
        globalParams.reset();
    }
}
