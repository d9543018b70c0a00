#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "interpreter/OutputDev.h"
#include "tests/support/PdfBuilder.h"

// A device that writes the image, form, group, soft-mask, marked-content and
// painting calls it receives as one line each. Image slots read no data, so
// the interpreter alone must find the end of an inline image.
class XTraceDev : public OutputDev
{
public:
    bool nonText = true; // needsNonText
    bool countsChars = false; // needsCharCounts
    bool formsItself = false; // handlesForms
    bool groupAnswer = false; // checkTransparencyGroup
    bool jpxSMask = false; // handlesJpxSMaskInData

    std::vector<std::string> lines;

    // The lines starting with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string> &prefixes) const;
    size_t count(const std::string &prefix) const;

    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return true; }
    bool needsNonText() override { return nonText; }
    bool needsCharCounts() override { return countsChars; }
    bool handlesForms() override { return formsItself; }
    bool handlesJpxSMaskInData() override { return jpxSMask; }

    void saveState(GfxState *state) override;
    void restoreState(GfxState *state) override;
    void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32) override;
    void updateLineDash(GfxState *state) override;
    void updateLineWidth(GfxState *state) override;
    void updateStrokeColor(GfxState *state) override;
    void updateBlendMode(GfxState *state) override;
    void updateFillOpacity(GfxState *state) override;
    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void clip(GfxState *state) override;
    void incCharCount(int nChars) override;
    void beginActualText(GfxState *state, const GooString *text) override;
    void endActualText(GfxState *state) override;
    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, GfxImageColorMap *maskColorMap,
                             bool maskInterpolate) override;
    void endMarkedContent(GfxState *state) override;
    void beginMarkedContent(const char *name, Dict *properties) override;
    void markPoint(const char *name) override;
    void markPoint(const char *name, Dict *properties) override;
    void opiBegin(GfxState *state, Dict *opiDict) override;
    void opiEnd(GfxState *state, Dict *opiDict) override;
    void type3D0(GfxState *state, double wx, double wy) override;
    void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury) override;
    void beginForm(Object *obj, Ref id) override;
    void drawForm(Ref id) override;
    void endForm(Object *obj, Ref id) override;
    void psXObject(Stream *psStream, Stream *level1Stream) override;
    bool checkTransparencyGroup(GfxState *state, bool knockout) override;
    void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask) override;
    void endTransparencyGroup(GfxState *state) override;
    void paintTransparencyGroup(GfxState *state, const double *bbox) override;
    void setSoftMask(GfxState *state, const double *bbox, bool alpha, Function *transferFunc, GfxColor *backdropColor) override;
    void clearSoftMask(GfxState *state) override;

private:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// A one-page document (MediaBox [0 0 200 200]) built in the test: objects
// are added first, then open() writes the page with its resources and
// content. Objects 1 to 4 are the catalog, the page tree, the page and its
// content stream.
class XDoc
{
public:
    XDoc();

    int add(const std::string &body) { return builder.add(body); }
    int addStream(const std::string &entries, const std::string &data) { return builder.addStream(entries, data); }
    int nextNumber() const { return builder.nextNumber(); }
    void setStream(int num, const std::string &entries, const std::string &data) { builder.setStream(num, entries, data); }
    // An optional-content group and the catalog entry that turns it off
    // (off true) or leaves it on.
    int addGroup(const std::string &name);
    void setOff(std::vector<int> groups, std::vector<int> offGroups);

    void open(const std::string &resources, const std::string &content);
    PDFDoc *doc() const { return document.get(); }

    // Runs the page's content through a page interpreter at 72 dpi onto dev;
    // the page set-up calls are not kept. An abort check may be given.
    const std::vector<std::string> &run(XTraceDev &dev, bool (*abortCheck)(void *) = nullptr, void *abortData = nullptr);

private:
    PdfBuilder builder;
    std::string catalogExtra;
    std::unique_ptr<PDFDoc> document;
};

// Process-wide parameters for each test; messages stay quiet unless captured.
class XObjectTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// Shortest form of a number after rounding to 1e-6.
std::string xnum(double v);
