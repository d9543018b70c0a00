#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "interpreter/OutputDev.h"
#include "tests/support/PdfBuilder.h"

// A device that writes the text-related calls it receives as one line each,
// so a test compares the whole sequence with what the operators must send.
// Numbers are rounded to 1e-6 and printed without trailing zeros.
class TextTraceDev : public OutputDev
{
public:
    bool drawChars = true; // wantsDrawChar
    bool runsType3 = true; // interpretsType3Chars
    bool countsChars = false; // needsCharCounts
    bool cachesType3 = false; // beginType3Char's answer
    bool recordsProgress = false; // keep partialUpdate lines

    std::vector<std::string> lines;

    // The lines starting with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string> &prefixes) const;
    size_t count(const std::string &prefix) const;

    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return drawChars; }
    bool interpretsType3Chars() override { return runsType3; }
    bool needsCharCounts() override { return countsChars; }

    void partialUpdate() override;
    void saveState(GfxState *state) override;
    void restoreState(GfxState *state) override;
    void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32) override;
    void updateFont(GfxState *state) override;
    void updateTextMat(GfxState *state) override;
    void updateCharSpace(GfxState *state) override;
    void updateRender(GfxState *state) override;
    void updateRise(GfxState *state) override;
    void updateWordSpace(GfxState *state) override;
    void updateHorizScaling(GfxState *state) override;
    void updateTextPos(GfxState *state) override;
    void updateTextShift(GfxState *state, double shift) override;
    void saveTextPos(GfxState *state) override;
    void restoreTextPos(GfxState *state) override;
    void fill(GfxState *state) override;
    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;
    void beginTextShowOp(GfxState *state) override;
    void endTextShowOp(GfxState *state) override;
    void beginString(GfxState *state, const GooString *s) override;
    void endString(GfxState *state) override;
    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    void drawString(GfxState *state, const GooString *s) override;
    bool beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *u, int uLen) override;
    void endType3Char(GfxState *state) override;
    void beginTextObject(GfxState *state) override;
    void endTextObject(GfxState *state) override;
    void incCharCount(int nChars) override;
    void beginMarkedContent(const char *name, Dict *properties) override;
    void endMarkedContent(GfxState *state) override;
    void type3D0(GfxState *state, double wx, double wy) override;
    void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury) override;

private:
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// Shortest form of a number after rounding to 1e-6 ("-0" prints as "0").
std::string num(double v);
// "x,y".
std::string pt(double x, double y);

// A one-page document built in the test: objects (fonts, glyph procedures,
// optional-content groups) are added first, then open() writes the page with
// its resources and content. Objects 1 to 4 are the catalog, the page tree,
// the page and its content stream.
class TextDoc
{
public:
    TextDoc();

    int add(const std::string &body) { return builder.add(body); }
    int addStream(const std::string &entries, const std::string &data) { return builder.addStream(entries, data); }
    // A simple font without a program: /Helvetica with the given extra entries.
    int addSimpleFont(const std::string &extra = "");
    // A Type 3 font with FontMatrix [0.001 0 0 0.001 0 0]; glyphs maps codes
    // to the content of their procedures (each glyph is named g<code>, width 500).
    int addType3Font(const std::vector<std::pair<int, std::string>> &glyphs, const std::string &extra = "", PdfBuilder::Compression compression = PdfBuilder::Compression::None);
    // A Type 0 font over an Identity CIDFontType2 descendant.
    int addType0Font(const std::string &encoding, const std::string &descendantExtra);

    // catalogExtra goes into the catalog (e.g. /OCProperties).
    void open(const std::string &resources, const std::string &content, const std::string &catalogExtra = "");
    PDFDoc *doc() const { return document.get(); }

    // Runs the page's content through a page interpreter at 72 dpi onto
    // dev; the calls of the page set-up are not kept. Returns dev.lines.
    // The content gets a tail of operators that send nothing, so that the
    // parser's look-ahead has not left the stream when the last operators
    // of a test report their position.
    const std::vector<std::string> &run(TextTraceDev &dev);

private:
    PdfBuilder builder;
    std::unique_ptr<PDFDoc> document;
};

// Process-wide parameters over the test data directory for each test; the
// messages a test expects are captured, the rest stay quiet.
class GfxTextTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// Widths from FirstChar 32 to LastChar 126: 250 for the space, 500 for the rest.
std::string simpleWidths();
