#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "interpreter/GfxColor.h"
#include "interpreter/OutputDev.h"
#include "syntax/Object.h"

class GfxFont;
class UnicodeMap;

// One run of collected text sharing a font and a colour. Copies share one
// record.
class VELDRIN_EXPORT TextSpan
{
public:
    TextSpan(const std::shared_ptr<GfxFont> &font, std::unique_ptr<GooString> text, const GfxRGB &color) : data(std::make_shared<Data>(Data { font, std::move(text), color })) { }

    const std::shared_ptr<GfxFont> &getFont() const { return data->font; }
    const GooString *getText() const { return data->text.get(); }
    GfxRGB getColor() const { return data->colour; }

private:
    struct Data
    {
        std::shared_ptr<GfxFont> font;
        std::unique_ptr<GooString> text;
        GfxRGB colour;
    };
    std::shared_ptr<Data> data;
};

using TextSpanArray = std::vector<TextSpan>;

// Collects the text of the marked-content sequence with one MCID in one
// content stream (a form's reference, or any other object for the page's
// own content), as runs of one font and colour.
class VELDRIN_EXPORT MarkedContentOutputDev : public OutputDev
{
public:
    MarkedContentOutputDev(int mcidA, const Object &stmObj);
    ~MarkedContentOutputDev() override;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }
    bool needsNonText() override { return false; }
    bool needsCharCounts() override { return false; }

    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;
    void drawChar(GfxState *state, double xx, double yy, double dx, double dy, double ox, double oy, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    void endMarkedContent(GfxState *state) override;
    void beginMarkedContent(const char *name, Dict *properties) override;
    void beginForm(Object *obj, Ref id) override;
    void endForm(Object *obj, Ref id) override;

    // The device's own slot after those of OutputDev.
    virtual bool isValid() { return true; }

    const TextSpanArray &getTextSpans() const { return textSpans; }

private:
    bool contentStreamMatch() const;
    bool needFontChange(const std::shared_ptr<GfxFont> &font) const;
    void endSpan();
    bool inMarkedContent() const { return !mcidStack.empty(); }

    std::shared_ptr<GfxFont> currentFont;
    std::unique_ptr<GooString> currentText;
    GfxRGB currentColor { 0, 0, 0 };
    TextSpanArray textSpans;
    int mcid;
    // Levels opened while collecting; those without an MCID are kept as
    // placeholders so that their ends do not close the collected level.
    std::vector<int> mcidStack;
    std::vector<Ref> formStack;
    double pageWidth = 0;
    double pageHeight = 0;
    const UnicodeMap *unicodeMap = nullptr;
    Object stmRef;
};
