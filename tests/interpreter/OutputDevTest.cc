#include "interpreter/OutputDev.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/PDFRectangle.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxState.h"
#include "syntax/Stream.h"
#include "tests/support/VtableSlot.h"

namespace {

// Every operation overridden to log its name, so a call through an
// OutputDev pointer shows which slot it reached.
class LoggingDev : public OutputDev
{
public:
    std::vector<std::string> log;

#define LOG_BODY log.push_back(__func__)
    bool isUpsideDown() override { LOG_BODY; return false; }
    bool wantsDrawChar() override { LOG_BODY; return false; }
    bool handlesTilingPatterns() override { LOG_BODY; return false; }
    bool handlesShadingType(int) override { LOG_BODY; return false; }
    bool wantsFillColorStops() override { LOG_BODY; return false; }
    bool handlesForms() override { LOG_BODY; return false; }
    bool interpretsType3Chars() override { LOG_BODY; return false; }
    bool needsNonText() override { LOG_BODY; return false; }
    bool needsCharCounts() override { LOG_BODY; return false; }
    bool needsCropBoxClip() override { LOG_BODY; return false; }
    bool handlesJpxSMaskInData() override { LOG_BODY; return false; }
    void setDefaultCTM(const double *) override { LOG_BODY; }
    bool checkPageSlice(Page *, double, double, int, bool, bool, int, int, int, int, bool, AbortCheckCallback, void *, AnnotDisplayDecideCallback, void *) override { LOG_BODY; return false; }
    void startPage(int, GfxState *, XRef *) override { LOG_BODY; }
    void endPage() override { LOG_BODY; }
    void partialUpdate() override { LOG_BODY; }
    void prepareState(GfxState *) override { LOG_BODY; }
    void cvtDevToUser(double, double, double *, double *) override { LOG_BODY; }
    void cvtUserToDev(double, double, int *, int *) override { LOG_BODY; }
    void saveState(GfxState *) override { LOG_BODY; }
    void restoreState(GfxState *) override { LOG_BODY; }
    void updateAll(GfxState *) override { LOG_BODY; }
    void updateCTM(GfxState *, double, double, double, double, double, double) override { LOG_BODY; }
    void updateLineDash(GfxState *) override { LOG_BODY; }
    void updateFlatness(GfxState *) override { LOG_BODY; }
    void updateLineJoin(GfxState *) override { LOG_BODY; }
    void updateLineCap(GfxState *) override { LOG_BODY; }
    void updateMiterLimit(GfxState *) override { LOG_BODY; }
    void updateLineWidth(GfxState *) override { LOG_BODY; }
    void updateStrokeAdjust(GfxState *) override { LOG_BODY; }
    void updateAlphaShapeFlag(GfxState *) override { LOG_BODY; }
    void updateKnockoutFlag(GfxState *) override { LOG_BODY; }
    void updateFillColorSpace(GfxState *) override { LOG_BODY; }
    void updateStrokeColorSpace(GfxState *) override { LOG_BODY; }
    void updateFillColor(GfxState *) override { LOG_BODY; }
    void updateStrokeColor(GfxState *) override { LOG_BODY; }
    void updateBlendMode(GfxState *) override { LOG_BODY; }
    void updateFillOpacity(GfxState *) override { LOG_BODY; }
    void updateStrokeOpacity(GfxState *) override { LOG_BODY; }
    void updatePatternOpacity(GfxState *) override { LOG_BODY; }
    void clearPatternOpacity(GfxState *) override { LOG_BODY; }
    void updateFillOverprint(GfxState *) override { LOG_BODY; }
    void updateStrokeOverprint(GfxState *) override { LOG_BODY; }
    void updateOverprintMode(GfxState *) override { LOG_BODY; }
    void updateTransfer(GfxState *) override { LOG_BODY; }
    void addFillColorStop(GfxState *, double) override { LOG_BODY; }
    void updateFont(GfxState *) override { LOG_BODY; }
    void updateTextMat(GfxState *) override { LOG_BODY; }
    void updateCharSpace(GfxState *) override { LOG_BODY; }
    void updateRender(GfxState *) override { LOG_BODY; }
    void updateRise(GfxState *) override { LOG_BODY; }
    void updateWordSpace(GfxState *) override { LOG_BODY; }
    void updateHorizScaling(GfxState *) override { LOG_BODY; }
    void updateTextPos(GfxState *) override { LOG_BODY; }
    void updateTextShift(GfxState *, double) override { LOG_BODY; }
    void saveTextPos(GfxState *) override { LOG_BODY; }
    void restoreTextPos(GfxState *) override { LOG_BODY; }
    void stroke(GfxState *) override { LOG_BODY; }
    void fill(GfxState *) override { LOG_BODY; }
    void eoFill(GfxState *) override { LOG_BODY; }
    bool tilingPatternFill(GfxState *, Gfx *, Catalog *, GfxTilingPattern *, const double *, int, int, int, int, double, double) override { LOG_BODY; return false; }
    bool functionShadedFill(GfxState *, GfxFunctionShading *) override { LOG_BODY; return false; }
    bool axialShadedFill(GfxState *, GfxAxialShading *, double, double) override { LOG_BODY; return false; }
    bool handlesAxialExtend(GfxState *, GfxAxialShading *) override { LOG_BODY; return false; }
    bool radialShadedFill(GfxState *, GfxRadialShading *, double, double) override { LOG_BODY; return false; }
    bool handlesRadialExtend(GfxState *, GfxRadialShading *) override { LOG_BODY; return false; }
    bool gouraudTriangleShadedFill(GfxState *, GfxGouraudTriangleShading *) override { LOG_BODY; return false; }
    bool patchMeshShadedFill(GfxState *, GfxPatchMeshShading *) override { LOG_BODY; return false; }
    void clip(GfxState *) override { LOG_BODY; }
    void eoClip(GfxState *) override { LOG_BODY; }
    void clipToStrokePath(GfxState *) override { LOG_BODY; }
    void beginTextShowOp(GfxState *) override { LOG_BODY; }
    void endTextShowOp(GfxState *) override { LOG_BODY; }
    void beginString(GfxState *, const GooString *) override { LOG_BODY; }
    void endString(GfxState *) override { LOG_BODY; }
    void drawChar(GfxState *, double, double, double, double, double, double, unsigned int, int, const unsigned int *, int) override { LOG_BODY; }
    void drawString(GfxState *, const GooString *) override { LOG_BODY; }
    bool beginType3Char(GfxState *, double, double, double, double, unsigned int, const unsigned int *, int) override { LOG_BODY; return false; }
    void endType3Char(GfxState *) override { LOG_BODY; }
    void beginTextObject(GfxState *) override { LOG_BODY; }
    void endTextObject(GfxState *) override { LOG_BODY; }
    void incCharCount(int) override { LOG_BODY; }
    void beginActualText(GfxState *, const GooString *) override { LOG_BODY; }
    void endActualText(GfxState *) override { LOG_BODY; }
    void drawImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, bool) override { LOG_BODY; }
    void setSoftMaskFromImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, double *) override { LOG_BODY; }
    void unsetSoftMaskFromImageMask(GfxState *, double *) override { LOG_BODY; }
    void drawImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, const int *, bool) override { LOG_BODY; }
    void drawMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool) override { LOG_BODY; }
    void drawSoftMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, GfxImageColorMap *, bool) override { LOG_BODY; }
    void endMarkedContent(GfxState *) override { LOG_BODY; }
    void beginMarkedContent(const char *, Dict *) override { LOG_BODY; }
    void markPoint(const char *) override { log.push_back("markPoint1"); }
    void markPoint(const char *, Dict *) override { log.push_back("markPoint2"); }
    void opiBegin(GfxState *, Dict *) override { LOG_BODY; }
    void opiEnd(GfxState *, Dict *) override { LOG_BODY; }
    void type3D0(GfxState *, double, double) override { LOG_BODY; }
    void type3D1(GfxState *, double, double, double, double, double, double) override { LOG_BODY; }
    void beginForm(Object *, Ref) override { LOG_BODY; }
    void drawForm(Ref) override { LOG_BODY; }
    void endForm(Object *, Ref) override { LOG_BODY; }
    void psXObject(Stream *, Stream *) override { LOG_BODY; }
    bool checkTransparencyGroup(GfxState *, bool) override { LOG_BODY; return false; }
    void beginTransparencyGroup(GfxState *, const double *, GfxColorSpace *, bool, bool, bool) override { LOG_BODY; }
    void endTransparencyGroup(GfxState *) override { LOG_BODY; }
    void paintTransparencyGroup(GfxState *, const double *) override { LOG_BODY; }
    void setSoftMask(GfxState *, const double *, bool, Function *, GfxColor *) override { LOG_BODY; }
    void clearSoftMask(GfxState *) override { LOG_BODY; }
    void processLink(AnnotLink *) override { LOG_BODY; }
    bool getVectorAntialias() override { LOG_BODY; return false; }
    void setVectorAntialias(bool) override { LOG_BODY; }
#undef LOG_BODY
};

struct Slot
{
    std::string name;
    std::ptrdiff_t slot;
    std::function<void(OutputDev *)> call;
};

// One row per operation, in the shared order: its vtable slot and a call
// through the base class.
std::vector<Slot> slotTable()
{
    GfxState *s = nullptr;
    double d[6] = {};
    int i = 0;
    Object o;
    return {
#define ROW(name, ...) { #name, slotOf(&OutputDev::name), [&](OutputDev *dev) { dev->name(__VA_ARGS__); } }
        ROW(isUpsideDown),
        ROW(wantsDrawChar),
        ROW(handlesTilingPatterns),
        ROW(handlesShadingType, 1),
        ROW(wantsFillColorStops),
        ROW(handlesForms),
        ROW(interpretsType3Chars),
        ROW(needsNonText),
        ROW(needsCharCounts),
        ROW(needsCropBoxClip),
        ROW(handlesJpxSMaskInData),
        ROW(setDefaultCTM, d),
        ROW(checkPageSlice, nullptr, 72, 72, 0, false, false, 0, 0, 0, 0, false, nullptr, nullptr, nullptr, nullptr),
        ROW(startPage, 1, s, nullptr),
        ROW(endPage),
        ROW(partialUpdate),
        ROW(prepareState, s),
        ROW(cvtDevToUser, 0, 0, &d[0], &d[1]),
        ROW(cvtUserToDev, 0, 0, &i, &i),
        ROW(saveState, s),
        ROW(restoreState, s),
        ROW(updateAll, s),
        ROW(updateCTM, s, 1, 0, 0, 1, 0, 0),
        ROW(updateLineDash, s),
        ROW(updateFlatness, s),
        ROW(updateLineJoin, s),
        ROW(updateLineCap, s),
        ROW(updateMiterLimit, s),
        ROW(updateLineWidth, s),
        ROW(updateStrokeAdjust, s),
        ROW(updateAlphaShapeFlag, s),
        ROW(updateKnockoutFlag, s),
        ROW(updateFillColorSpace, s),
        ROW(updateStrokeColorSpace, s),
        ROW(updateFillColor, s),
        ROW(updateStrokeColor, s),
        ROW(updateBlendMode, s),
        ROW(updateFillOpacity, s),
        ROW(updateStrokeOpacity, s),
        ROW(updatePatternOpacity, s),
        ROW(clearPatternOpacity, s),
        ROW(updateFillOverprint, s),
        ROW(updateStrokeOverprint, s),
        ROW(updateOverprintMode, s),
        ROW(updateTransfer, s),
        ROW(addFillColorStop, s, 0.5),
        ROW(updateFont, s),
        ROW(updateTextMat, s),
        ROW(updateCharSpace, s),
        ROW(updateRender, s),
        ROW(updateRise, s),
        ROW(updateWordSpace, s),
        ROW(updateHorizScaling, s),
        ROW(updateTextPos, s),
        ROW(updateTextShift, s, 1),
        ROW(saveTextPos, s),
        ROW(restoreTextPos, s),
        ROW(stroke, s),
        ROW(fill, s),
        ROW(eoFill, s),
        ROW(tilingPatternFill, s, nullptr, nullptr, nullptr, d, 0, 0, 0, 0, 1, 1),
        ROW(functionShadedFill, s, nullptr),
        ROW(axialShadedFill, s, nullptr, 0, 1),
        ROW(handlesAxialExtend, s, nullptr),
        ROW(radialShadedFill, s, nullptr, 0, 1),
        ROW(handlesRadialExtend, s, nullptr),
        ROW(gouraudTriangleShadedFill, s, nullptr),
        ROW(patchMeshShadedFill, s, nullptr),
        ROW(clip, s),
        ROW(eoClip, s),
        ROW(clipToStrokePath, s),
        ROW(beginTextShowOp, s),
        ROW(endTextShowOp, s),
        ROW(beginString, s, nullptr),
        ROW(endString, s),
        ROW(drawChar, s, 0, 0, 0, 0, 0, 0, 65u, 1, nullptr, 0),
        ROW(drawString, s, nullptr),
        ROW(beginType3Char, s, 0, 0, 0, 0, 65u, nullptr, 0),
        ROW(endType3Char, s),
        ROW(beginTextObject, s),
        ROW(endTextObject, s),
        ROW(incCharCount, 1),
        ROW(beginActualText, s, nullptr),
        ROW(endActualText, s),
        ROW(drawImageMask, s, &o, nullptr, 1, 1, false, false, false),
        ROW(setSoftMaskFromImageMask, s, &o, nullptr, 1, 1, false, false, d),
        ROW(unsetSoftMaskFromImageMask, s, d),
        ROW(drawImage, s, &o, nullptr, 1, 1, nullptr, false, nullptr, false),
        ROW(drawMaskedImage, s, &o, nullptr, 1, 1, nullptr, false, nullptr, 1, 1, false, false),
        ROW(drawSoftMaskedImage, s, &o, nullptr, 1, 1, nullptr, false, nullptr, 1, 1, nullptr, false),
        ROW(endMarkedContent, s),
        ROW(beginMarkedContent, "Span", nullptr),
        { "markPoint1", slotOf(static_cast<void (OutputDev::*)(const char *)>(&OutputDev::markPoint)), [](OutputDev *dev) { dev->markPoint("P"); } },
        { "markPoint2", slotOf(static_cast<void (OutputDev::*)(const char *, Dict *)>(&OutputDev::markPoint)), [](OutputDev *dev) { dev->markPoint("P", nullptr); } },
        ROW(opiBegin, s, nullptr),
        ROW(opiEnd, s, nullptr),
        ROW(type3D0, s, 1, 0),
        ROW(type3D1, s, 1, 0, 0, 0, 1, 1),
        ROW(beginForm, &o, Ref::INVALID()),
        ROW(drawForm, Ref::INVALID()),
        ROW(endForm, &o, Ref::INVALID()),
        ROW(psXObject, nullptr, nullptr),
        ROW(checkTransparencyGroup, s, false),
        ROW(beginTransparencyGroup, s, d, nullptr, false, false, false),
        ROW(endTransparencyGroup, s),
        ROW(paintTransparencyGroup, s, d),
        ROW(setSoftMask, s, d, false, nullptr, nullptr),
        ROW(clearSoftMask, s),
        ROW(processLink, nullptr),
        ROW(getVectorAntialias),
        ROW(setVectorAntialias, true),
#undef ROW
    };
}

TEST(OutputDevLayoutTest, OperationsKeepTheirSlots)
{
    const std::vector<Slot> table = slotTable();
    ASSERT_EQ(table.size(), 111u);
    LoggingDev logging;
    OutputDev *dev = &logging;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].slot, static_cast<std::ptrdiff_t>(i) + 2) << table[i].name;
        logging.log.clear();
        table[i].call(dev);
        ASSERT_EQ(logging.log.size(), 1u) << table[i].name;
        EXPECT_EQ(logging.log[0], table[i].name);
    }
}

// A device that keeps every default and logs only the update slots, to see
// what the defaults call.
class UpdateLogDev : public OutputDev
{
public:
    std::vector<std::string> log;
    std::vector<std::string> images;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }

#define LOGGED(name) \
    void name(GfxState *) override { log.push_back(#name); }
    LOGGED(updateLineDash)
    LOGGED(updateFlatness)
    LOGGED(updateLineJoin)
    LOGGED(updateLineCap)
    LOGGED(updateMiterLimit)
    LOGGED(updateLineWidth)
    LOGGED(updateStrokeAdjust)
    LOGGED(updateAlphaShapeFlag)
    LOGGED(updateKnockoutFlag)
    LOGGED(updateFillColorSpace)
    LOGGED(updateStrokeColorSpace)
    LOGGED(updateFillColor)
    LOGGED(updateStrokeColor)
    LOGGED(updateBlendMode)
    LOGGED(updateFillOpacity)
    LOGGED(updateStrokeOpacity)
    LOGGED(updatePatternOpacity)
    LOGGED(clearPatternOpacity)
    LOGGED(updateFillOverprint)
    LOGGED(updateStrokeOverprint)
    LOGGED(updateOverprintMode)
    LOGGED(updateTransfer)
    LOGGED(updateFont)
    LOGGED(updateTextMat)
    LOGGED(updateCharSpace)
    LOGGED(updateRender)
    LOGGED(updateRise)
    LOGGED(updateWordSpace)
    LOGGED(updateHorizScaling)
    LOGGED(updateTextPos)
#undef LOGGED
    void updateCTM(GfxState *, double, double, double, double, double, double) override { log.push_back("updateCTM"); }
};

TEST(OutputDevTest, UpdateAllCallsEighteenSlotsInOrder)
{
    UpdateLogDev dev;
    dev.updateAll(nullptr);
    const std::vector<std::string> expected = {
        "updateLineDash",       "updateFlatness",        "updateLineJoin",  "updateLineCap",     "updateMiterLimit",   "updateLineWidth",
        "updateStrokeAdjust",   "updateFillColorSpace",  "updateFillColor", "updateStrokeColorSpace", "updateStrokeColor", "updateBlendMode",
        "updateFillOpacity",    "updateStrokeOpacity",   "updateFillOverprint", "updateStrokeOverprint", "updateTransfer", "updateFont",
    };
    EXPECT_EQ(dev.log, expected);
}

TEST(OutputDevTest, DefaultCtmAndItsInverse)
{
    UpdateLogDev dev;
    const double identity[6] = { 1, 0, 0, 1, 0, 0 };
    dev.setDefaultCTM(identity);
    EXPECT_EQ(std::vector<double>(dev.getDefICTM(), dev.getDefICTM() + 6), std::vector<double>(identity, identity + 6));

    const double scale[6] = { 2, 0, 0, 2, 10, 20 };
    dev.setDefaultCTM(scale);
    EXPECT_EQ(std::vector<double>(dev.getDefICTM(), dev.getDefICTM() + 6), (std::vector<double> { 0.5, 0, 0, 0.5, -5, -10 }));
    double ux, uy;
    dev.cvtDevToUser(12, 24, &ux, &uy);
    EXPECT_EQ(ux, 1);
    EXPECT_EQ(uy, 2);

    // Singular matrices, including determinants that under- or overflow,
    // get the identity inverse instead of infinities.
    const double singular[][6] = { { 0, 0, 0, 0, 0, 0 }, { 1, 2, 2, 4, 0, 0 }, { 1e-170, 0, 0, 1e-170, 0, 0 }, { 1e200, 0, 0, 1e200, 0, 0 }, { INFINITY, 0, 0, 1, 0, 0 } };
    for (const auto &m : singular) {
        dev.setDefaultCTM(m);
        EXPECT_EQ(std::vector<double>(dev.getDefICTM(), dev.getDefICTM() + 6), std::vector<double>(identity, identity + 6)) << m[0];
        EXPECT_EQ(std::vector<double>(dev.getDefCTM(), dev.getDefCTM() + 6), std::vector<double>(m, m + 6));
    }
}

TEST(OutputDevTest, UserToDeviceRoundsHalfUpThenTruncates)
{
    UpdateLogDev dev;
    const double shift[6] = { 1, 0, 0, 1, 0, 0 };
    dev.setDefaultCTM(shift);
    int x, y;
    dev.cvtUserToDev(-0.7, 2.5, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 3);
    dev.cvtUserToDev(1e300, -1e300, &x, &y);
    EXPECT_EQ(x, INT_MAX);
    EXPECT_EQ(y, INT_MIN);
    dev.cvtUserToDev(NAN, 1, &x, &y);
    EXPECT_EQ(x, 0);
}

// A memory stream that counts reads, resets and closes.
class CountingStream : public MemStream
{
public:
    CountingStream(const std::string &data, bool resetOk = true) : MemStream(data.data(), 0, static_cast<long long>(data.size()), Object::null()), bytes(data), canReset(resetOk) { }
    bool reset() override
    {
        ++resets;
        return canReset && MemStream::reset();
    }
    int getChar() override
    {
        const int c = MemStream::getChar();
        if (c != EOF) {
            ++reads;
        }
        return c;
    }
    // Block reads count as well: the slots may read either way.
    int getChars(int nChars, unsigned char *buffer) override
    {
        const int n = MemStream::getChars(nChars, buffer);
        reads += n > 0 ? n : 0;
        return n;
    }
    void close() override
    {
        ++closes;
        MemStream::close();
    }
    std::string bytes;
    bool canReset;
    int resets = 0;
    long long reads = 0;
    int closes = 0;
};

TEST(OutputDevTest, DefaultImageSlotsConsumeInlineData)
{
    UpdateLogDev dev;
    const std::string data(200, 'x');
    Object ref;
    Object noDecode = Object::null();
    GfxImageColorMap rgb(8, &noDecode, std::make_unique<GfxDeviceRGBColorSpace>());
    ASSERT_TRUE(rgb.isOk());

    struct Case
    {
        const char *what;
        std::function<void(CountingStream *)> draw;
        long long reads;
        int closes;
    };
    const Case cases[] = {
        { "inline 10x3 RGB image", [&](CountingStream *s) { dev.drawImage(nullptr, &ref, s, 10, 3, &rgb, false, nullptr, true); }, 90, 1 },
        { "non-inline image", [&](CountingStream *s) { dev.drawImage(nullptr, &ref, s, 10, 3, &rgb, false, nullptr, false); }, 0, 0 },
        { "inline 9x2 mask", [&](CountingStream *s) { dev.drawImageMask(nullptr, &ref, s, 9, 2, false, false, true); }, 4, 1 },
        { "soft mask from inline mask", [&](CountingStream *s) { dev.setSoftMaskFromImageMask(nullptr, &ref, s, 9, 2, false, true, nullptr); }, 4, 1 },
        { "masked image is never inline", [&](CountingStream *s) { dev.drawMaskedImage(nullptr, &ref, s, 10, 3, &rgb, false, nullptr, 1, 1, false, false); }, 0, 0 },
        { "soft-masked image is never inline", [&](CountingStream *s) { dev.drawSoftMaskedImage(nullptr, &ref, s, 10, 3, &rgb, false, nullptr, 1, 1, nullptr, false); }, 0, 0 },
        { "empty mask", [&](CountingStream *s) { dev.drawImageMask(nullptr, &ref, s, 0, 5, false, false, true); }, 0, 1 },
        { "negative size", [&](CountingStream *s) { dev.drawImageMask(nullptr, &ref, s, -9, 5, false, false, true); }, 0, 1 },
        // Sizes whose byte count overflows 32 and 64 bits stop at the end of the data.
        { "huge mask", [&](CountingStream *s) { dev.drawImageMask(nullptr, &ref, s, INT_MAX, INT_MAX, false, false, true); }, 200, 1 },
        { "huge image", [&](CountingStream *s) { dev.drawImage(nullptr, &ref, s, INT_MAX, INT_MAX, &rgb, false, nullptr, true); }, 200, 1 },
    };
    for (const Case &c : cases) {
        CountingStream stream(data);
        c.draw(&stream);
        EXPECT_EQ(stream.reads, c.reads) << c.what;
        EXPECT_EQ(stream.closes, c.closes) << c.what;
    }

    CountingStream broken(data, false);
    dev.drawImageMask(nullptr, &ref, &broken, 9, 2, false, false, true);
    EXPECT_EQ(broken.resets, 1);
    EXPECT_EQ(broken.reads, 0);
    EXPECT_EQ(broken.closes, 0);
}

TEST(OutputDevTest, DefaultAnswers)
{
    UpdateLogDev dev;
    EXPECT_FALSE(dev.handlesTilingPatterns());
    EXPECT_FALSE(dev.handlesShadingType(2));
    EXPECT_TRUE(dev.needsNonText());
    EXPECT_FALSE(dev.needsCharCounts());
    EXPECT_TRUE(dev.checkPageSlice(nullptr, 72, 72, 0, false, false, 0, 0, 0, 0, false, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(dev.checkTransparencyGroup(nullptr, true));
    EXPECT_FALSE(dev.beginType3Char(nullptr, 0, 0, 0, 0, 0, nullptr, 0));
    EXPECT_FALSE(dev.getVectorAntialias());
}

TEST(OutputDevTest, ProfileTable)
{
    UpdateLogDev dev;
    EXPECT_EQ(dev.endProfile(), nullptr);
    dev.startProfile();
    (*dev.getProfileHash())["Tj"].addElement(1);
    dev.startProfile();
    EXPECT_TRUE(dev.getProfileHash()->empty());
    OperatorProfile &row = (*dev.getProfileHash())["Tf"];
    row.addElement(0.2);
    row.addElement(0.1);
    row.addElement(0.3);
    EXPECT_EQ(row.count, 3);
    EXPECT_DOUBLE_EQ(row.total, 0.6);
    EXPECT_EQ(row.min, 0.1);
    EXPECT_EQ(row.max, 0.3);
    std::unique_ptr<OperatorProfileTable> table = dev.endProfile();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), 1u);
    EXPECT_EQ(dev.getProfileHash(), nullptr);
}

} // namespace
