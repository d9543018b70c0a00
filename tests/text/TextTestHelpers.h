#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "interpreter/GfxState.h"
#include "text/TextOutputDev.h"
#include "tests/support/RecordingOutputDev.h"

// A text page fed glyph by glyph, as the text device feeds it, over a
// US-letter page whose state maps PDF user space to y-down device space.
class PageFeeder
{
public:
    explicit PageFeeder(bool rawOrder = false, bool discardDiag = false);
    ~PageFeeder();
    PageFeeder(const PageFeeder &) = delete;
    PageFeeder &operator=(const PageFeeder &) = delete;

    // No font (ascent 0.95, descent -0.35); size in user units.
    void setFontSize(double size);
    // One glyph at user-space (x, y) advancing dx, dy, with the given code
    // points (none: an unmapped glyph).
    void glyph(double x, double y, double dx, double dy, std::vector<Unicode> u, int nBytes = 1, CharCode code = 'a');
    // ASCII text from (x, y), every glyph advance wide; spaces included.
    void text(double x, double y, const std::string &ascii, double advance);
    // endPage and coalesce.
    void finish(bool physLayout = false, double fixedPitch = 0);
    std::string dump(bool physLayout = false, EndOfLineKind eol = eolUnix, bool pageBreaks = false);

    TextPage *page() { return textPage; }
    GfxState &state() { return *gfxState; }

private:
    ScopedGlobalParams params;
    PDFRectangle box { 0, 0, 612, 792 };
    std::unique_ptr<GfxState> gfxState;
    TextPage *textPage;
};

// A one-page document over the given content stream whose resources name
// Helvetica as /F1 (plus extra resource entries), read from memory.
// Further objects (numbered from 5) are separated by "\n%%\n"; catalogExtra
// goes into the catalog dictionary.
std::unique_ptr<PDFDoc> makeTextDoc(const std::string &content, const std::string &extraResources = "", const std::string &extraObjects = "", const std::string &catalogExtra = "");

// The page text in reading order as the device writes it.
std::string deviceText(PDFDoc *doc, int page = 1, bool physLayout = false, bool rawOrder = false);

// The words of the page ("text@xMin,yMin" rounded) in word-list order.
std::vector<std::string> wordTexts(TextWordList *words);

// UTF-8 text as code points.
std::vector<Unicode> ucs4(const std::string &utf8);
