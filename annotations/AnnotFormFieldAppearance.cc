// The content of form-field appearances: text, comb, multi-line and list-box
// values, buttons, signatures and the field border.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "annotations/DefaultAppearance.h"
#include "annotations/HorizontalTextLayouter.h"
#include "base/Error.h"
#include "base/GooFile.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "forms/Form.h"
#include "interpreter/GfxResources.h"
#include "syntax/Dict.h"

namespace {

// The DA tokens with the positions of the font name and matrix, and the
// font they name.
struct DaFont
{
    // Changed in place and later written out, so the content repeats the other operators of the
    // DA, such as its colour.
    std::vector<std::string> tokens;
    // Index of the font name; the size follows at tfPos + 1. It is -1 until a Tf is found.
    int tfPos = -1;
    // Index of the first of the six matrix numbers, so x is at tmPos + 4 and y at tmPos + 5. It is
    // -1 without a Tm.
    int tmPos = -1;
    std::shared_ptr<const GfxFont> font;
    // 0 asks the text and list-box layouts to compute a size that fits.
    double fontSize = 0;
};

std::string twoDecimals(double value)
{
    return GooString::format("{0:.2f}", value).toStr();
}

// Splits and scans the DA and finds its font; false (reported) when the DA
// cannot be used.
bool resolveDaFont(const GooString *da, bool forceZapfDingbats, GfxResources *resources, XRef *xref, Dict *resourcesDict, DaFont *out)
{
    if (da) {
        out->tokens = DefaultAppearance::splitDaTokens(da->toStr());
    }
    if (!da || out->tokens.size() < 3) {
        error(syntaxError, -1, "Missing 'Tf' operator in field's DA string");
        return false;
    }
    const int count = static_cast<int>(out->tokens.size());
    // The scan does not stop at a match, so the last Tf and the last Tm win. In "/Helv 12 Tf 0 g"
    // the Tf is token 2, which gives tfPos 0. A Tm with fewer than six tokens before it is
    // ignored.
    for (int i = 2; i < count; ++i) {
        if (out->tokens[static_cast<size_t>(i)] == "Tf") {
            out->tfPos = i - 2;
        } else if (i >= 6 && out->tokens[static_cast<size_t>(i)] == "Tm") {
            out->tmPos = i - 6;
        }
    }
    if (out->tfPos < 0) {
        error(syntaxError, -1, "Missing 'Tf' operator in field's DA string");
        return false;
    }
    // A reference into tokens, so a forced name also reaches the content that the callers write
    // out.
    std::string &nameToken = out->tokens[static_cast<size_t>(out->tfPos)];
    if (forceZapfDingbats && nameToken != "/ZaDb") {
        nameToken = "/ZaDb";
    }
    if (nameToken.empty() || nameToken[0] != '/') {
        error(syntaxError, -1, "Invalid font name in 'Tf' operator in field's DA string");
        return false;
    }
    const std::string name = nameToken.substr(1);
    std::shared_ptr<const GfxFont> font = resources ? resources->lookupFont(name.c_str()) : nullptr;
    if (!font) {
        // The replacement font is requested under the resource name from the DA, because the Tf
        // written later still uses that name.
        if (xref && resourcesDict) {
            const std::string baseFont = pickFallbackFontName(nameToken, forceZapfDingbats ? "ZapfDingbats" : "Helvetica");
            font = makeAnnotDrawingFont(xref, resourcesDict, name.c_str(), baseFont.c_str());
        } else {
            error(syntaxError, -1, "Unknown font in field's DA string");
        }
    }
    out->fontSize = gatof(out->tokens[static_cast<size_t>(out->tfPos + 1)].c_str());
    out->font = std::move(font);
    return out->font != nullptr;
}

// An index out of range is ignored, but an offset from an unset position is not caught: -1 + 4 is
// 3, an ordinary token. Callers must make sure that tmPos is set first.
void setToken(DaFont *da, int index, const std::string &value)
{
    if (index >= 0 && index < static_cast<int>(da->tokens.size())) {
        da->tokens[static_cast<size_t>(index)] = value;
    }
}

// The first character's code length and advance at size 1.
int nextChar(const GfxFont &font, const char *bytes, int length, double *advance)
{
    CharCode code;
    const Unicode *u;
    int uLen;
    double dx, dy, ox, oy;
    const int n = font.getNextChar(bytes, length, &code, &u, &uLen, &dx, &dy, &ox, &oy);
    *advance = dx;
    return n;
}

// Lets the layout code subtract a border width without testing for a missing border.
double borderWidthOf(const AnnotBorder *border)
{
    return border ? border->lineWidth() : 0;
}

// The fill or stroke operator of colour values: g/rg/k or G/RG/K.
void appendColorValues(AnnotAppearanceBuilder *builder, const std::vector<double> &v, bool fill)
{
    // The number of values picks the colour space. Other counts write nothing, so the current
    // colour stays in force.
    switch (v.size()) {
    case 1:
        builder->appendFormatted("{0:.5f} {1:c}\n", v[0], fill ? 'g' : 'G');
        break;
    case 3:
        builder->appendFormatted("{0:.5f} {1:.5f} {2:.5f} {3:s}\n", v[0], v[1], v[2], fill ? "rg" : "RG");
        break;
    case 4:
        builder->appendFormatted("{0:.5f} {1:.5f} {2:.5f} {3:.5f} {4:c}\n", v[0], v[1], v[2], v[3], fill ? 'k' : 'K');
        break;
    default:
        break;
    }
}

// The two band colours of a beveled or inset border; lightening and
// darkening swap for CMYK, where larger values are darker.
void bandColors(const AnnotColor *color, bool beveled, std::vector<double> *first, std::vector<double> *second)
{
    const int n = color->getLength();
    const double *v = color->getValues();
    // A beveled gray 0.4 gives 0.7 for the first band and 0.2 for the second, and inset swaps
    // them. A beveled CMYK 0.4 gives 0.2 for the first band, which is less ink and so still the
    // lighter one.
    bool lightenFirst = beveled;
    if (n == 4) {
        lightenFirst = !lightenFirst;
    }
    // Values are appended, so both vectors must arrive empty for appendColorValues to see the
    // right count.
    for (int i = 0; i < n; ++i) {
        const double light = 0.5 + v[i] / 2;
        const double dark = v[i] / 2;
        first->push_back(lightenFirst ? light : dark);
        second->push_back(lightenFirst ? dark : light);
    }
}

} // namespace

// The match is exact, since case alone tells HeBo (bold) from HeBO (bold oblique). An unlisted
// name gives nullptr, which pickFallbackFontName turns into its default.
const char *standardFontForFormResourceName(const std::string &resourceName)
{
    // The names form producers give the standard fonts in a DR.
    static const struct
    {
        const char *resourceName;
        const char *fontName;
    } names[] = {
        { "Helv", "Helvetica" }, { "HeBo", "Helvetica-Bold" }, { "HeOb", "Helvetica-Oblique" }, { "HeBO", "Helvetica-BoldOblique" },
        { "Cour", "Courier" }, { "CoBo", "Courier-Bold" }, { "CoOb", "Courier-Oblique" }, { "CoBO", "Courier-BoldOblique" },
        { "TiRo", "Times-Roman" }, { "TiBo", "Times-Bold" }, { "TiIt", "Times-Italic" }, { "TiBI", "Times-BoldItalic" },
        { "Symb", "Symbol" }, { "ZaDb", "ZapfDingbats" },
    };
    for (const auto &entry : names) {
        if (resourceName == entry.resourceName) {
            return entry.fontName;
        }
    }
    return nullptr;
}

// Takes the token with its slash and tries two special names before the table; /TiRo must come
// first because the table would answer Times-Roman. /CoBo gives Courier-Bold, while /F1 is not
// listed and gives defaultName.
std::string pickFallbackFontName(const std::string &daFontToken, const std::string &defaultName)
{
    if (daFontToken == "/Helvetica-Bold") {
        return "Helvetica-Bold";
    }
    // TimesNewRoman is the alias the font lookup maps to Times-Roman.
    if (daFontToken == "/TiRo") {
        return "TimesNewRoman";
    }
    if (daFontToken.size() > 1 && daFontToken[0] == '/') {
        if (const char *standard = standardFontForFormResourceName(daFontToken.substr(1))) {
            return standard;
        }
    }
    return defaultName;
}

// Chooses the drawing routine by field type. True with nothing appended means that there is
// nothing to show, as for a text field without a value. False means that no content was made, for
// instance because the DA cannot be used.
bool AnnotAppearanceBuilder::appendFieldContent(const FormField *field, const Form *form, GfxResources *resources, const GooString *da, const AnnotBorder *border, const AnnotAppearanceCharacs *characs,
                                                const PDFRectangle *rect, const GooString *state, XRef *xref, Dict *resourcesDict)
{
    // The quadding of the field wins over that of the form; with neither the text is
    // left-justified.
    auto quaddingOf = [&](const FormField *f) {
        if (f->hasTextQuadding()) {
            return f->getTextQuadding();
        }
        return form ? form->getTextQuadding() : VariableTextQuadding::leftJustified;
    };
    switch (field->getType()) {
    case formButton:
        return appendButtonContent(static_cast<const FormFieldButton *>(field), form, resources, da, border, characs, rect, state, xref, resourcesDict);
    case formText: {
        const auto *text = static_cast<const FormFieldText *>(field);
        const GooString *content = text->getAppearanceContent();
        if (!content) {
            return true;
        }
        FieldTextOptions options;
        options.textField = true;
        options.multiline = text->isMultiline();
        options.password = text->isPassword();
        // 0 turns the comb layout off. A multi-line field ignores the cells, since appendFieldText
        // tests for multi-line first.
        const int combCells = text->isComb() ? text->getMaxLen() : 0;
        return appendFieldText(content, form, da, resources, border, characs, rect, quaddingOf(field), xref, resourcesDict, options, combCells);
    }
    case formChoice: {
        const auto *choice = static_cast<const FormFieldChoice *>(field);
        // Only a list box shows several options; a combo box is drawn like a one-line text field
        // holding its selected choice.
        if (!choice->isCombo()) {
            return appendListBoxText(choice, border, rect, da, resources, quaddingOf(field), xref, resourcesDict);
        }
        const GooString *selected = choice->getAppearanceSelectedChoice();
        if (!selected) {
            return true;
        }
        FieldTextOptions options;
        options.textField = true;
        return appendFieldText(selected, form, da, resources, border, characs, rect, quaddingOf(field), xref, resourcesDict, options, 0);
    }
    case formSignature:
        return appendSignatureContent(static_cast<const FormFieldSignature *>(field), form, da, border, rect, xref, resourcesDict);
    default:
        error(syntaxError, -1, "Unknown field type");
        return false;
    }
}

// Writes one text value: the DA tokens with size and position filled in, then the strings.
// appendTokens copies the tokens out, so each of the three layouts must settle size and position
// before calling it. A DA that cannot be used returns false before anything is appended.
bool AnnotAppearanceBuilder::appendFieldText(const GooString *text, const Form *form, const GooString *da, GfxResources *resources, const AnnotBorder *border, const AnnotAppearanceCharacs *characs,
                                             const PDFRectangle *rect, VariableTextQuadding quadding, XRef *xref, Dict *resourcesDict, const FieldTextOptions &options, int combCells)
{
    DaFont daFont;
    if (!resolveDaFont(da, options.forceZapfDingbats, resources, xref, resourcesDict, &daFont)) {
        return false;
    }
    const GfxFont &font = *daFont.font;
    double fontSize = daFont.fontSize;
    const bool rawCodes = options.forceZapfDingbats;

    // An identity matrix is added when the DA has none, so that the layouts below can store x and
    // y through tmPos.
    if (daFont.tmPos < 0) {
        daFont.tmPos = static_cast<int>(daFont.tokens.size());
        for (const char *token : { "1", "0", "0", "1", "0", "0", "Tm" }) {
            daFont.tokens.emplace_back(token);
        }
    }
    const double w = borderWidthOf(border);

    // Declared at function level because text may point to it until the end.
    GooString stars;
    if (options.password) {
        long long n = text->getLength();
        // The marker takes two bytes and each UTF-16 unit two more: a string of 10 bytes gives (10
        // - 2) / 2 = 4 stars.
        if (text->hasUnicodeMarker()) {
            n = (n - 2) / 2;
        }
        stars.append(static_cast<size_t>(std::max(0LL, n)), '*');
        text = &stars;
    }

    // The EMC at the end depends on the same option; the two must stay paired.
    if (options.textField) {
        content.append("/Tx BMC\n");
    }
    content.append("q\n");

    const double rectWidth = rect->x2 - rect->x1;
    const double rectHeight = rect->y2 - rect->y1;
    double boxWidth = rectWidth;
    double boxHeight = rectHeight;
    // The layouts work in an upright box from (0, 0), and the matrix turns that box onto the
    // rectangle. At 90 degrees a 100 by 20 rectangle gives a box 20 wide and 100 high, whose
    // corner (0, 0) lands on (100, 0) and (20, 100) on (0, 20). Quarter turns swap width and
    // height, a half turn does not, and other values leave the text unrotated. Code below must use
    // the box, not the rectangle.
    switch (characs ? characs->getRotation() : 0) {
    case 90:
        content.appendf("0 1 -1 0 {0:.2f} 0 cm\n", rectWidth);
        boxWidth = rectHeight;
        boxHeight = rectWidth;
        break;
    case 180:
        content.appendf("-1 0 0 -1 {0:.2f} {1:.2f} cm\n", rectWidth, rectHeight);
        break;
    case 270:
        content.appendf("0 -1 1 0 0 {0:.2f} cm\n", rectHeight);
        boxWidth = rectHeight;
        boxHeight = rectWidth;
        break;
    default:
        break;
    }
    content.append("BT\n");

    auto appendTokens = [&]() {
        for (const std::string &token : daFont.tokens) {
            content.append(token);
            content.append(" ");
        }
    };

    if (options.multiline) {
        if (fontSize == 0) {
            // The width allowed is the box less the border and a margin of 2 on both sides,
            // matching the w + 2 passed to appendTextBlock: a box of 100 with a border of 1 leaves
            // 94.
            fontSize = Annot::calculateFontSize(form, &font, text, boxWidth - 2 * w - 4, boxHeight, rawCodes);
            setToken(&daFont, daFont.tfPos + 1, twoDecimals(fontSize));
        }
        // x stays 0 because the side margin and the quadding are handed to appendTextBlock
        // instead.
        setToken(&daFont, daFont.tmPos + 4, "0");
        setToken(&daFont, daFont.tmPos + 5, twoDecimals(boxHeight - 3));
        appendTokens();
        const AnnotTextBlock block = appendTextBlock(text, form, font, boxWidth, fontSize, w + 2, std::string(), quadding);
        content.append(block.text);
    } else if (combCells > 0) {
        const int n = combCells;
        // The border comes off both sides before the rest is split: 102 wide with a border of 1
        // and 5 cells gives 20 for each.
        const double cell = (boxWidth - 2 * w) / n;
        if (fontSize == 0) {
            // The smaller of cell width and inner height limits the size, which is then rounded
            // down.
            fontSize = std::floor(std::min(cell, boxHeight - 2 * w));
            setToken(&daFont, daFont.tfPos + 1, twoDecimals(fontSize));
        }
        HorizontalTextLayouter layouter(text, form, &font, std::nullopt, rawCodes);
        // Characters beyond the last cell are not drawn, so they must not count in the shift
        // either. Right-justified, 2 characters in 5 cells start 3 cells in.
        const int k = std::min(layouter.totalCharCount(), n);
        double x = w;
        if (quadding == VariableTextQuadding::rightJustified) {
            x += (n - k) * cell;
        } else if (quadding == VariableTextQuadding::centered) {
            x += 0.5 * (n - k) * cell;
        }
        // The baseline lies 0.4 of the font size below the middle of the box: height 20 and size
        // 10 give 6.
        const double y = boxHeight / 2 - 0.4 * fontSize;
        setToken(&daFont, daFont.tmPos + 4, twoDecimals(x));
        setToken(&daFont, daFont.tmPos + 5, twoDecimals(y));
        appendTokens();

        int drawn = 0;
        // Starting at cell cancels the cell in the first Td, which then moves by the first offset
        // alone.
        double previousOffset = cell;
        for (const HorizontalTextLayouter::Run &run : layouter.getRuns()) {
            const GfxFont *runFont = &font;
            std::shared_ptr<const GfxFont> fallback;
            // A run with a font name uses a fallback font, so its codes are measured with that
            // font. If the form's resources do not have it, the field's font does the measuring.
            if (!run.fontName.empty() && form && form->getDefaultResources()) {
                fallback = form->getDefaultResources()->lookupFont(run.fontName.c_str());
                if (fallback) {
                    runFont = fallback.get();
                }
            }
            const char *bytes = run.text.c_str();
            int left = run.text.getLength();
            while (left > 0 && drawn < n) {
                double advance = 0;
                const int length = nextChar(*runFont, bytes, left, &advance);
                // No progress, or a length past the end of the run, ends the run, which keeps the
                // loop from hanging or reading too far.
                if (length <= 0 || length > left) {
                    break;
                }
                if (!run.fontName.empty()) {
                    content.append(" q\n");
                    content.appendf("/{0:s} {1:.2f} Tf\n", PDFDoc::sanitizedName(run.fontName).c_str(), fontSize);
                }
                // Td counts from the start of the previous character, so each step is one cell
                // plus the change in centring offset. With cells of 20, size 10 and advances 0.6
                // and 0.4, the offsets are 7 and 8, and the steps are 7 and then 20 + 8 - 7 = 21.
                const double offset = (cell - fontSize * advance) / 2;
                content.appendf("{0:.2f} 0 Td\n", cell + (offset - previousOffset));
                previousOffset = offset;
                appendEscapedString(bytes, length);
                content.append(" Tj\n");
                if (!run.fontName.empty()) {
                    content.append(" Q\n");
                }
                bytes += length;
                left -= length;
                ++drawn;
            }
        }
    } else {
        HorizontalTextLayouter layouter(text, form, &font, std::nullopt, rawCodes);
        // Measured at size 1, so it must be multiplied by the font size to give a real width.
        const double textWidth = layouter.totalWidth();
        if (fontSize == 0) {
            // A box of 104 by 20 with a border of 1 and a text width of 7 allows 98 / 7 = 14
            // across and 18 in height, so the size is 14. Empty text has width 0 and needs its own
            // branch to avoid the division.
            if (textWidth > 0) {
                fontSize = std::floor(std::min(boxHeight - 2 * w, (boxWidth - 4 - 2 * w) / textWidth));
            } else {
                fontSize = std::floor(boxHeight - 2 * w);
            }
            setToken(&daFont, daFont.tfPos + 1, twoDecimals(fontSize));
        }
        double x;
        if (quadding == VariableTextQuadding::centered) {
            // Text wider than the box makes x negative, so it sticks out equally on both sides.
            x = (boxWidth - textWidth * fontSize) / 2;
        } else if (quadding == VariableTextQuadding::rightJustified) {
            x = boxWidth - w - 2 - textWidth * fontSize;
        } else {
            x = w + 2;
        }
        const double y = boxHeight / 2 - 0.4 * fontSize;
        setToken(&daFont, daFont.tmPos + 4, twoDecimals(x));
        setToken(&daFont, daFont.tmPos + 5, twoDecimals(y));
        appendTokens();
        content.append("\n");
        for (const HorizontalTextLayouter::Run &run : layouter.getRuns()) {
            if (!run.fontName.empty()) {
                content.append(" q\n");
                content.appendf("/{0:s} {1:.2f} Tf\n", PDFDoc::sanitizedName(run.fontName).c_str(), fontSize);
            }
            appendEscapedString(&run.text);
            content.append(" Tj\n");
            if (!run.fontName.empty()) {
                content.append(" Q\n");
            }
        }
    }

    content.append("ET\n");
    content.append("Q\n");
    if (options.textField) {
        content.append("EMC\n");
    }
    return true;
}

// Draws the options from the top index on, each in its own q and Q so that nothing set for one row
// reaches the next. The loop does not stop at the bottom edge, so rows below it are written too.
bool AnnotAppearanceBuilder::appendListBoxText(const FormFieldChoice *choiceField, const AnnotBorder *border, const PDFRectangle *rect, const GooString *da, GfxResources *resources, VariableTextQuadding quadding,
                                               XRef *xref, Dict *resourcesDict)
{
    DaFont daFont;
    if (!resolveDaFont(da, false, resources, xref, resourcesDict, &daFont)) {
        return false;
    }
    const GfxFont &font = *daFont.font;
    double fontSize = daFont.fontSize;
    const double w = borderWidthOf(border);
    const double dx = rect->x2 - rect->x1;
    const double dy = rect->y2 - rect->y1;
    const int numChoices = choiceField->getNumChoices();

    // laidOut receives the text as it is later drawn, so the width measured here belongs to
    // exactly those bytes. The result is for size 1.
    auto widthAtSizeOne = [&](const GooString *text, GooString *laidOut) {
        int i = 0;
        double width = 0;
        Annot::layoutText(text, laidOut, &i, font, &width, 0, nullptr, false);
        return width;
    };

    if (fontSize == 0) {
        // One size serves the whole list, so the widest option sets it, even if that option lies
        // above the top index and is not drawn. The inner height is the other limit.
        double widest = 0;
        for (int i = 0; i < numChoices; ++i) {
            const GooString *option = choiceField->getChoice(i);
            if (!option) {
                error(syntaxError, -1, "Invalid annotation listbox");
                return false;
            }
            GooString laidOut;
            widest = std::max(widest, widthAtSizeOne(option, &laidOut));
        }
        fontSize = std::floor(std::min((dx - 4 - 2 * w) / widest, dy - 2 * w));
        setToken(&daFont, daFont.tfPos + 1, twoDecimals(fontSize));
    }

    // Baselines are 1.1 times the font size apart. In a box 50 high with size 10 the first is at
    // 39 and the next at 28.
    double y = dy - 1.1 * fontSize;
    for (int i = std::max(0, choiceField->getTopIndex()); i < numChoices; ++i) {
        const bool selected = choiceField->isSelected(i);
        content.append("q\n");
        if (selected) {
            content.append("0 g f\n");
            // The bar starts 0.2 of the size below the baseline and is one row high, so the bars
            // of neighbouring rows touch without overlapping: baseline 39 at size 10 gives 37 to
            // 48, and baseline 28 gives 26 to 37.
            content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} re f\n", w, y - 0.2 * fontSize, dx - 2 * w, 1.1 * fontSize);
        }
        content.append("BT\n");
        GooString laidOut;
        const GooString empty;
        // A null option becomes an empty row here, since the check above runs only when the size
        // is computed.
        const GooString *option = choiceField->getChoice(i);
        const double width = widthAtSizeOne(option ? option : &empty, &laidOut) * fontSize;
        double x;
        if (quadding == VariableTextQuadding::rightJustified) {
            x = dx - w - 2 - width;
        } else if (quadding == VariableTextQuadding::centered) {
            x = (dx - width) / 2;
        } else {
            x = w + 2;
        }
        // A Tm from the DA is overwritten for each row. Without one, the matrix is written after
        // the tokens.
        if (daFont.tmPos >= 0) {
            setToken(&daFont, daFont.tmPos + 4, twoDecimals(x));
            setToken(&daFont, daFont.tmPos + 5, twoDecimals(y));
            for (const std::string &token : daFont.tokens) {
                content.append(token);
                content.append(" ");
            }
        } else {
            for (const std::string &token : daFont.tokens) {
                content.append(token);
                content.append(" ");
            }
            content.appendf("1 0 0 1 {0:.2f} {1:.2f} Tm\n", x, y);
        }
        // White for the text on the dark bar must follow the DA tokens, which may set a colour of
        // their own.
        if (selected) {
            content.append("1 g\n");
        }
        appendEscapedString(&laidOut);
        content.append(" Tj\n");
        content.append("ET\n");
        content.append("Q\n");
        y -= 1.1 * fontSize;
    }
    return true;
}

// Check boxes and radio buttons draw their mark in ZapfDingbats whatever font the DA names, while
// a push button shows its caption in the DA font. The marks and captions are centred and carry no
// text-field marking.
bool AnnotAppearanceBuilder::appendButtonContent(const FormFieldButton *buttonField, const Form *form, GfxResources *resources, const GooString *da, const AnnotBorder *border,
                                                 const AnnotAppearanceCharacs *characs, const PDFRectangle *rect, const GooString *state, XRef *xref, Dict *resourcesDict)
{
    const GooString *caption = characs ? characs->getNormalCaption() : nullptr;
    // A missing state counts as off. Testing this first keeps the radio case from using a null
    // state.
    const bool off = !state || state->toStr() == "Off";
    FieldTextOptions zapf;
    zapf.forceZapfDingbats = true;
    switch (buttonField->getButtonType()) {
    case formButtonCheck: {
        if (off) {
            return true;
        }
        // In ZapfDingbats the character code of the digit 3 shows a check mark.
        const GooString check("3");
        return appendFieldText(caption ? caption : &check, form, da, resources, border, characs, rect, VariableTextQuadding::centered, xref, resourcesDict, zapf, 0);
    }
    case formButtonPush:
        if (!caption) {
            return true;
        }
        return appendFieldText(caption, form, da, resources, border, characs, rect, VariableTextQuadding::centered, xref, resourcesDict, FieldTextOptions(), 0);
    case formButtonRadio:
        if (off || !buttonField->stateMatches(state->c_str())) {
            return true;
        }
        if (caption) {
            return appendFieldText(caption, form, da, resources, border, characs, rect, VariableTextQuadding::centered, xref, resourcesDict, zapf, 0);
        }
        // Without a caption the mark is a filled dot in the border colour: a 20 by 30 field gives
        // radius 4 around (10, 15). Without a border colour no mark is drawn.
        if (characs && characs->getBorderColor()) {
            const double dx = rect->x2 - rect->x1;
            const double dy = rect->y2 - rect->y1;
            const double r = 0.2 * std::min(dx, dy);
            appendColorOperator(characs->getBorderColor(), true);
            appendCircle(dx / 2, dy / 2, r, r, true, false);
        }
        return true;
    }
    return true;
}

// Draws the border with the lower left corner of the field at (0, 0). No q is written here, so the
// colours, the dash pattern and the clip of the rectangular form stay in force for whatever is
// appended next.
void AnnotAppearanceBuilder::appendFieldBorder(const FormField *field, const AnnotBorder *border, const AnnotAppearanceCharacs *characs, const PDFRectangle *rect)
{
    if (!border || !characs) {
        return;
    }
    // The background colour stands in only when there is no border colour object; a border colour
    // without components ends the drawing.
    const AnnotColor *color = characs->getBorderColor() ? characs->getBorderColor() : characs->getBackColor();
    if (!color || color->getLength() == 0) {
        return;
    }
    const double w = border->lineWidth();
    const double dx = rect->x2 - rect->x1;
    const double dy = rect->y2 - rect->y1;
    const auto style = border->lineStyle();
    const bool radio = field && field->getType() == formButton && static_cast<const FormFieldButton *>(field)->getButtonType() == formButtonRadio;
    // A radio button with a caption gets the rectangular border like other fields.
    const bool round = radio && !characs->getNormalCaption();

    auto appendDash = [&]() {
        content.append("[");
        for (double dash : border->dashPattern()) {
            content.appendf(" {0:.2f}", dash);
        }
        content.append("] 0 d\n");
    };

    if (!round) {
        switch (style) {
        case AnnotBorder::borderDashed:
        case AnnotBorder::borderSolid:
            if (style == AnnotBorder::borderDashed) {
                appendDash();
            }
            content.appendf("{0:.2f} w\n", w);
            appendColorOperator(color, false);
            // A stroke lies half on either side of its path, so the path is inset by half the
            // width. With width 2 in a field 100 wide it starts at 1 and is 98 wide, and the ink
            // covers 0 to 2 and 98 to 100.
            content.appendf("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re s\n", w / 2, dx - w, dy - w);
            break;
        case AnnotBorder::borderBeveled:
        case AnnotBorder::borderInset: {
            std::vector<double> first, second;
            bandColors(color, style == AnnotBorder::borderBeveled, &first, &second);
            // The first band covers the left and top edges, the second the bottom and right ones.
            // They meet along diagonals at the bottom left and top right corners.
            appendColorValues(this, first, true);
            content.append("0 0 m\n");
            content.appendf("0 {0:.2f} l\n", dy);
            content.appendf("{0:.2f} {1:.2f} l\n", dx, dy);
            content.appendf("{0:.2f} {1:.2f} l\n", dx - w, dy - w);
            content.appendf("{0:.2f} {1:.2f} l\n", w, dy - w);
            content.appendf("{0:.2f} {0:.2f} l\n", w);
            content.append("f\n");
            appendColorValues(this, second, true);
            content.append("0 0 m\n");
            content.appendf("{0:.2f} 0 l\n", dx);
            content.appendf("{0:.2f} {1:.2f} l\n", dx, dy);
            content.appendf("{0:.2f} {1:.2f} l\n", dx - w, dy - w);
            content.appendf("{0:.2f} {1:.2f} l\n", dx - w, w);
            content.appendf("{0:.2f} {0:.2f} l\n", w);
            content.append("f\n");
            break;
        }
        case AnnotBorder::borderUnderlined:
            content.appendf("{0:.2f} w\n", w);
            appendColorOperator(color, false);
            content.appendf("0 0 m {0:.2f} 0 l s\n", dx);
            break;
        default:
            break;
        }
        // Clips later content to the area inside the border; n ends the path without painting it.
        content.appendf("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re W n\n", w, dx - 2 * w, dy - 2 * w);
        return;
    }

    const double r = std::min(dx, dy) / 2;
    const double cx = dx / 2;
    const double cy = dy / 2;
    switch (style) {
    case AnnotBorder::borderDashed:
    case AnnotBorder::borderSolid:
    case AnnotBorder::borderUnderlined:
        if (style == AnnotBorder::borderDashed) {
            appendDash();
        }
        content.appendf("{0:.2f} w\n", w);
        appendColorOperator(color, false);
        // The radius shrinks by half the line width so that the outer edge of the stroke just
        // reaches the nearer sides of the field.
        appendCircle(cx, cy, r - w / 2, r - w / 2, false, true);
        break;
    case AnnotBorder::borderBeveled:
    case AnnotBorder::borderInset: {
        // Two rings of half the width share the border. With radius 10 and width 2 the outer ring
        // runs along 9.5 and covers 9 to 10, while the arcs below run along 8.5 and cover 8 to 9.
        // They reuse this line width.
        content.appendf("{0:.2f} w\n", w / 2);
        appendColorOperator(color, false);
        appendCircle(cx, cy, r - w / 4, r - w / 4, false, true);
        std::vector<double> first, second;
        bandColors(color, style == AnnotBorder::borderBeveled, &first, &second);
        // d is the x and y distance from the centre to the points at 45 degrees on the inner ring.
        // a and b place the Bezier control points for the quarter circles between them, at 1 -
        // 0.5523 and 1 + 0.5523 times d.
        const double d = (r - 0.75 * w) / std::sqrt(2.0);
        const double a = 0.44771525 * d;
        const double b = 1.55228475 * d;
        // This arc is the upper left half, from 45 to 225 degrees, and the next one the lower
        // right half, so the light falls as on the rectangular bands.
        appendColorValues(this, first, false);
        content.appendf("{0:.2f} {1:.2f} m\n", cx + d, cy + d);
        content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx + a, cy + b, cx - a, cy + b, cx - d, cy + d);
        content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx - b, cy + a, cx - b, cy - a, cx - d, cy - d);
        content.append("S\n");
        appendColorValues(this, second, false);
        content.appendf("{0:.2f} {1:.2f} m\n", cx - d, cy - d);
        content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx - a, cy - b, cx + a, cy - b, cx + d, cy - d);
        content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx + b, cy - a, cx + b, cy + a, cx + d, cy + d);
        content.append("S\n");
        break;
    }
    default:
        break;
    }
}

// Puts an optional image under one or two blocks of text. The right text decides: when it is empty
// the method returns false before drawing the image or the left text.
bool AnnotAppearanceBuilder::appendSignatureContent(const FormFieldSignature *signatureField, const Form *form, const GooString *da, const AnnotBorder *border, const PDFRectangle *rect, XRef *xref,
                                                    Dict *resourcesDict)
{
    const GooString &rightText = signatureField->getCustomAppearanceContent();
    if (rightText.empty()) {
        return false;
    }
    const Ref imageRef = signatureField->getImageResource();
    if (imageRef != Ref::INVALID() && imageRef.num >= 0 && resourcesDict) {
        Object xObjects = resourcesDict->lookup("XObject");
        if (!xObjects.isDict()) {
            xObjects = Object(new Dict(xref));
            resourcesDict->set("XObject", xObjects.copy());
        }
        xObjects.dictSet("SigImg", Object(imageRef));
        // An image fills the unit square, so the matrix stretches it over the field: 200 by 50
        // gives scales of 200 and 50. It is written before the text and therefore lies beneath it.
        content.appendf("\nq {0:.1g} {1:.1g} {2:.1g} {3:.1g} {4:.1g} {5:.1g} cm /{6:s} Do Q\n", rect->x2 - rect->x1, 0.0, 0.0, rect->y2 - rect->y1, 0.0, 0.0, "SigImg");
    }

    const GooString &leftText = signatureField->getCustomAppearanceLeftContent();
    // Without a left text the right one takes the whole field, starting at the top left and with
    // the size from the DA.
    if (leftText.empty()) {
        DefaultAppearance appearance(da);
        appendSignatureText(&rightText, form, appearance, border, rect, xref, resourcesDict, 0, false, false);
        return true;
    }

    const double dx = rect->x2 - rect->x1;
    const double dy = rect->y2 - rect->y1;
    const double w = borderWidthOf(border);
    auto fittingSize = [&](const DefaultAppearance &appearance, const GooString *text) {
        std::shared_ptr<const GfxFont> font;
        if (form && form->getDefaultResources() && appearance.getFontName().isName()) {
            font = form->getDefaultResources()->lookupFont(appearance.getFontName().getName());
        }
        // Each half gets an equal share of the width that remains after both borders and a margin
        // of 4: 200 wide with a border of 1 gives (200 - 2 - 4) / 2 = 97.
        return Annot::calculateFontSize(form, font.get(), text, (dx - 2 * w - 4) / 2, dy - 2 * w, false);
    };

    DefaultAppearance left(da);
    const double leftSize = signatureField->getCustomAppearanceLeftFontSize();
    // A left font size of 0 means that the size is fitted to the half; the size in the DA is not
    // used for this block.
    left.setFontPtSize(leftSize != 0 ? leftSize : fittingSize(left, &leftText));
    const PDFRectangle leftRect(rect->x1, rect->y1, rect->x1 + dx / 2, rect->y2);
    appendSignatureText(&leftText, form, left, border, &leftRect, xref, resourcesDict, 0, true, true);

    DefaultAppearance right(da);
    if (right.getFontPtSize() == 0) {
        right.setFontPtSize(fittingSize(right, &rightText));
    }
    // appendSignatureText takes only width and height from the rectangle, so the right block also
    // needs dx / 2 as its x offset.
    const PDFRectangle rightRect(rect->x1 + dx / 2, rect->y1, rect->x2, rect->y2);
    appendSignatureText(&rightText, form, right, border, &rightRect, xref, resourcesDict, dx / 2, true, false);
    return true;
}

// Draws one text block, clipped to its part of the field. The font checks come before the first
// output, so a font that cannot be found is reported and leaves no unpaired q behind.
void AnnotAppearanceBuilder::appendSignatureText(const GooString *text, const Form *form, const DefaultAppearance &da, const AnnotBorder *border, const PDFRectangle *rect, XRef *xref, Dict *resourcesDict,
                                                 double xOffset, bool centerVertically, bool centerHorizontally)
{
    if (!da.getFontName().isName()) {
        // A DA whose font token is no name cannot choose a font.
        error(syntaxError, -1, "Invalid font name in 'Tf' operator in field's DA string");
        return;
    }
    const double dx = rect->x2 - rect->x1;
    const double dy = rect->y2 - rect->y1;
    const char *fontName = da.getFontName().getName();
    std::shared_ptr<const GfxFont> font;
    if (form && form->getDefaultResources()) {
        font = form->getDefaultResources()->lookupFont(fontName);
    }
    if (!font && xref && resourcesDict) {
        font = makeAnnotDrawingFont(xref, resourcesDict, fontName, "Helvetica");
    }
    if (!font) {
        error(syntaxError, -1, "Unknown font in field's DA string");
        return;
    }

    content.append("q\n");
    const double w = borderWidthOf(border);
    if (w > 0) {
        applyBorderStyle(border);
    }
    // The clip leaves twice the border width free on each side, and the text is laid out to the
    // same width, dx - 4 * w.
    content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} re W n\n", xOffset + 2 * w, 2 * w, dx - 4 * w, dy - 4 * w);
    appendColorOperator(da.getFontColor(), true);
    // Laid out before the position is written, because centring needs the number of lines.
    const AnnotTextBlock block = appendTextBlock(text, form, *font, dx - 4 * w, da.getFontPtSize(), 0, fontName, centerHorizontally ? VariableTextQuadding::centered : VariableTextQuadding::leftJustified);
    double y = dy - 2 * w;
    const double height = da.getFontPtSize() * block.nLines;
    // Two lines of size 10 in a height of 50 are 20 high, so y becomes 50 - 15 = 35. Text as high
    // as the rectangle or higher keeps the start near the top edge.
    if (centerVertically && height < dy) {
        y = dy - (dy - height) / 2;
    }
    content.appendf("BT 1 0 0 1 {0:.2f} {1:.2f} Tm\n", xOffset + 2 * w, y);
    content.append(block.text);
    content.append("ET Q\n");
}
