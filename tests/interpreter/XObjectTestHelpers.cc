/*
 * Turns interpreter callbacks into text lines and supplies the one-page documents that cause them.
 * A test adds its objects to an XDoc, calls open() to write and parse the file, then run() to
 * interpret the page onto an XTraceDev. The device appends one line for each traced call to a
 * shared list, which the test reads whole or by prefix. Numbers go through one formatter, so
 * expected lines can be written by hand. The fixture creates the global parameters before the test
 * body and drops them after it.
 */
#include "tests/interpreter/XObjectTestHelpers.h"

#include <cmath>
#include <cstdio>

#include "base/GooString.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxState.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

// Noise below the sixth decimal vanishes: 0.1 + 0.2 gives "0.3". A value such as -0.0000001 rounds
// to negative zero, which the comparison with 0 turns into a plain "0". At most 12 significant
// digits are written, so large values lose decimals.
std::string xnum(double v)
{
    const double r = std::round(v * 1e6) / 1e6;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", r == 0 ? 0.0 : r);
    return buf;
}

namespace {

// An integer MCID wins over Type. An MCID of another kind is passed over, and a dictionary with
// neither entry is written as "dict".
std::string describeDict(Dict *dict)
{
    if (!dict) {
        return "none";
    }
    Object mcid = dict->lookup("MCID");
    if (mcid.isInt()) {
        return "MCID " + std::to_string(mcid.getInt());
    }
    Object type = dict->lookup("Type");
    return type.isName() ? std::string(type.getName()) : std::string("dict");
}

std::string describeMap(GfxImageColorMap *map)
{
    return "comps=" + std::to_string(map->getNumPixelComps()) + " bits=" + std::to_string(map->getBits());
}

// The generation is left out, so references that differ in nothing else look the same in the
// trace.
std::string refText(Ref id)
{
    return std::to_string(id.num);
}

}

// Prefixes are plain text, not whole words: "stroke" also picks the "strokeColor" lines and
// "image" the "imageMask" lines. Add the following space, as in "image ", to keep them apart. An
// empty prefix matches every line.
std::vector<std::string> XTraceDev::only(const std::vector<std::string> &prefixes) const
{
    std::vector<std::string> result;
    for (const std::string &line : lines) {
        for (const std::string &prefix : prefixes) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(line);
                // A line that matches several prefixes is still taken once, which count() relies
                // on.
                break;
            }
        }
    }
    return result;
}

size_t XTraceDev::count(const std::string &prefix) const
{
    return only({ prefix }).size();
}

void XTraceDev::saveState(GfxState *)
{
    add("q");
}

void XTraceDev::restoreState(GfxState *)
{
    add("Q");
}

// Writes the matrix passed to the call, not the one held in the state.
void XTraceDev::updateCTM(GfxState *, double m11, double m12, double m21, double m22, double m31, double m32)
{
    add("cm " + xnum(m11) + " " + xnum(m12) + " " + xnum(m21) + " " + xnum(m22) + " " + xnum(m31) + " " + xnum(m32));
}

// A dash array of 3 and 2 with start 1 gives "dash 3 2 phase 1".
void XTraceDev::updateLineDash(GfxState *state)
{
    double start;
    std::string text = "dash";
    // The call in the loop header also fills start, so the phase can be written only after it.
    for (double d : state->getLineDash(&start)) {
        text += " " + xnum(d);
    }
    add(text + " phase " + xnum(start));
}

void XTraceDev::updateLineWidth(GfxState *state)
{
    add("w " + xnum(state->getLineWidth()));
}

void XTraceDev::updateStrokeColor(GfxState *state)
{
    const GfxColor *c = state->getStrokeColor();
    // These are the stored integer components, not values from 0 to 1. Three are written whatever
    // the colour space, so with fewer components the rest carry no colour.
    add("strokeColor " + std::to_string(c->c[0]) + " " + std::to_string(c->c[1]) + " " + std::to_string(c->c[2]));
}

void XTraceDev::updateBlendMode(GfxState *state)
{
    // The mode appears as its enum number; reordering the enum would change the expected lines.
    add("bm " + std::to_string(state->getBlendMode()));
}

void XTraceDev::updateFillOpacity(GfxState *state)
{
    add("ca " + xnum(state->getFillOpacity()));
}

// Each subpath gets its own brackets. Points are written without their kind, so the trace doesn't
// tell a curve's control points from line ends.
void XTraceDev::stroke(GfxState *state)
{
    std::string text = "stroke";
    GfxPath *path = state->getPath();
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath *sub = path->getSubpath(i);
        text += " [";
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            text += (j ? " " : "") + xnum(sub->getX(j)) + "," + xnum(sub->getY(j));
        }
        text += sub->isClosed() ? " closed]" : "]";
    }
    add(text);
}

void XTraceDev::fill(GfxState *)
{
    add("fill");
}

// Records the bounds of the state's clip, so clips of different shape but equal bounds give the
// same line.
void XTraceDev::clip(GfxState *state)
{
    double x0, y0, x1, y1;
    state->getClipBBox(&x0, &y0, &x1, &y1);
    add("clip " + xnum(x0) + "," + xnum(y0) + " " + xnum(x1) + "," + xnum(y1));
}

void XTraceDev::incCharCount(int nChars)
{
    add("count " + std::to_string(nChars));
}

void XTraceDev::beginActualText(GfxState *, const GooString *text)
{
    add("actualText " + text->toStr());
}

void XTraceDev::endActualText(GfxState *)
{
    add("endActualText");
}

void XTraceDev::drawImageMask(GfxState *, Object *, Stream *, int width, int height, bool invert, bool, bool inlineImg)
{
    add("imageMask " + std::to_string(width) + "x" + std::to_string(height) + " invert=" + std::to_string(invert) + " inline=" + std::to_string(inlineImg));
}

// A colour key has two numbers for each component, so an RGB image lists six. A one-component 2 x
// 2 inline image without a key gives "image 2x2 comps=1 bits=8 inline=1 key=none".
void XTraceDev::drawImage(GfxState *, Object *, Stream *, int width, int height, GfxImageColorMap *colorMap, bool, const int *maskColors, bool inlineImg)
{
    std::string text = "image " + std::to_string(width) + "x" + std::to_string(height) + " " + describeMap(colorMap) + " inline=" + std::to_string(inlineImg) + " key=";
    if (!maskColors) {
        text += "none";
    } else {
        for (int i = 0; i < 2 * colorMap->getNumPixelComps(); ++i) {
            text += (i ? "," : "") + std::to_string(maskColors[i]);
        }
    }
    add(text);
}

void XTraceDev::drawMaskedImage(GfxState *, Object *, Stream *, int width, int height, GfxImageColorMap *colorMap, bool, Stream *, int maskWidth, int maskHeight, bool maskInvert, bool)
{
    add("maskedImage " + std::to_string(width) + "x" + std::to_string(height) + " " + describeMap(colorMap) + " mask " + std::to_string(maskWidth) + "x" + std::to_string(maskHeight) + " invert=" + std::to_string(maskInvert));
}

void XTraceDev::drawSoftMaskedImage(GfxState *, Object *, Stream *, int width, int height, GfxImageColorMap *colorMap, bool, Stream *, int maskWidth, int maskHeight, GfxImageColorMap *maskColorMap, bool)
{
    std::string text = "softMaskedImage " + std::to_string(width) + "x" + std::to_string(height) + " " + describeMap(colorMap) + " mask " + std::to_string(maskWidth) + "x" + std::to_string(maskHeight) + " "
            + describeMap(maskColorMap) + " matte=";
    // The matte is stored with the mask's map but is a colour of the image, so the image's
    // component count decides how many values are written.
    const GfxColor *matte = maskColorMap->getMatteColor();
    if (!matte) {
        text += "none";
    } else {
        for (int i = 0; i < colorMap->getNumPixelComps(); ++i) {
            text += (i ? "," : "") + std::to_string(matte->c[i]);
        }
    }
    add(text);
}

void XTraceDev::endMarkedContent(GfxState *)
{
    add("emc");
}

void XTraceDev::beginMarkedContent(const char *name, Dict *properties)
{
    add(std::string("bmc ") + name + " " + describeDict(properties));
}

void XTraceDev::markPoint(const char *name)
{
    add(std::string("mp ") + name);
}

// A null dictionary is written as "none", while the overload without one ends after the name, so
// the trace shows which was called.
void XTraceDev::markPoint(const char *name, Dict *properties)
{
    add(std::string("mp ") + name + " " + describeDict(properties));
}

void XTraceDev::opiBegin(GfxState *, Dict *)
{
    add("opiBegin");
}

void XTraceDev::opiEnd(GfxState *, Dict *)
{
    add("opiEnd");
}

void XTraceDev::type3D0(GfxState *, double wx, double wy)
{
    add("d0 " + xnum(wx) + " " + xnum(wy));
}

void XTraceDev::type3D1(GfxState *, double wx, double wy, double llx, double lly, double urx, double ury)
{
    add("d1 " + xnum(wx) + " " + xnum(wy) + " " + xnum(llx) + " " + xnum(lly) + " " + xnum(urx) + " " + xnum(ury));
}

void XTraceDev::beginForm(Object *, Ref id)
{
    add("beginForm " + refText(id));
}

void XTraceDev::drawForm(Ref id)
{
    add("drawForm " + refText(id));
}

void XTraceDev::endForm(Object *, Ref id)
{
    add("endForm " + refText(id));
}

void XTraceDev::psXObject(Stream *, Stream *level1Stream)
{
    add(std::string("psXObject level1=") + (level1Stream ? "yes" : "no"));
}

// Answers from the test's setting and leaves no line.
bool XTraceDev::checkTransparencyGroup(GfxState *, bool)
{
    return groupAnswer;
}

// Blend mode and opacity are read from the state at this moment. paintTransparencyGroup() writes
// the same two, so a test can see how they differ between opening a group and painting it.
void XTraceDev::beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask)
{
    add("beginGroup " + xnum(bbox[0]) + "," + xnum(bbox[1]) + " " + xnum(bbox[2]) + "," + xnum(bbox[3]) + " cs=" + (blendingColorSpace ? std::to_string(blendingColorSpace->getNumComps()) : std::string("none")) + " isolated="
        + std::to_string(isolated) + " knockout=" + std::to_string(knockout) + " softMask=" + std::to_string(forSoftMask) + " bm=" + std::to_string(state->getBlendMode()) + " ca=" + xnum(state->getFillOpacity()));
}

void XTraceDev::endTransparencyGroup(GfxState *)
{
    add("endGroup");
}

void XTraceDev::paintTransparencyGroup(GfxState *state, const double *)
{
    add("paintGroup bm=" + std::to_string(state->getBlendMode()) + " ca=" + xnum(state->getFillOpacity()));
}

void XTraceDev::setSoftMask(GfxState *, const double *, bool alpha, Function *, GfxColor *)
{
    add("setSoftMask alpha=" + std::to_string(alpha));
}

void XTraceDev::clearSoftMask(GfxState *)
{
    add("clearSoftMask");
}

// Reserves numbers 1 to 4, which open() fills in later; the first object a test adds is therefore
// 5.
XDoc::XDoc()
{
    for (int i = 0; i < 4; ++i) {
        builder.add("null");
    }
}

// The name goes into a PDF string unescaped, so it must hold no backslash or unbalanced
// parenthesis.
int XDoc::addGroup(const std::string &name)
{
    return add("<< /Type /OCG /Name (" + name + ") >>");
}

// Keeps the entry as text for open(), so it must be called before that; a second call replaces the
// first. Groups 5 and 6 with 6 off give "/OCGs [ 5 0 R 6 0 R ]" and "/OFF [ 6 0 R ]".
void XDoc::setOff(std::vector<int> groups, std::vector<int> offGroups)
{
    std::string all, off;
    for (int g : groups) {
        all += " " + std::to_string(g) + " 0 R";
    }
    for (int g : offGroups) {
        off += " " + std::to_string(g) + " 0 R";
    }
    catalogExtra = "/OCProperties << /OCGs [" + all + " ] /D << /OFF [" + off + " ] >> >>";
}

void XDoc::open(const std::string &resources, const std::string &content)
{
    builder.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    builder.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // Empty resources become an empty dictionary; otherwise /Resources would take the name
    // /Contents as its value.
    builder.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + (resources.empty() ? std::string("<< >>") : resources) + " /Contents 4 0 R >>");
    builder.setStream(4, "", content);
    builder.setRoot(1);
    const std::string bytes = builder.build();
    document = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    // The assertion needs a void function, and its failure leaves open() but not the calling test.
    ASSERT_TRUE(document->isOk()) << "fixture document does not open";
}

// The result refers to the device's own list: it lives as long as dev and changes with the next
// run. If the page is missing, the test is marked as failed and the list is returned as it was.
const std::vector<std::string> &XDoc::run(XTraceDev &dev, bool (*abortCheck)(void *), void *abortData)
{
    Page *page = document ? document->getPage(1) : nullptr;
    if (!page) {
        ADD_FAILURE() << "fixture page missing";
        return dev.lines;
    }
    {
        Gfx gfx(document.get(), &dev, 1, page->getResourceDict(), 72, 72, page->getMediaBox(), nullptr, 0, abortCheck, abortData);
        // Clearing has to follow the constructor, whose set-up calls are already in the list; it
        // also removes the lines of an earlier run.
        dev.lines.clear();
        Object contents = page->getContents();
        gfx.display(&contents);
    }
    // The interpreter has been destroyed by now, so anything it called on dev while ending is
    // included.
    return dev.lines;
}

void XObjectTest::SetUp()
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
}

void XObjectTest::TearDown()
{
    globalParams.reset();
}
