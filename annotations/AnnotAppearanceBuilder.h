#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "document/PDFRectangle.h"
#include "syntax/Object.h"

class AnnotAppearanceCharacs;
class AnnotBorder;
class AnnotColor;
class DefaultAppearance;
class Dict;
class Form;
class FormField;
class FormFieldButton;
class FormFieldChoice;
class FormFieldSignature;
class GfxFont;
class GfxResources;
class Matrix;
class XRef;

enum AnnotLineEndingStyle
{
    annotLineEndingSquare = 0,
    annotLineEndingCircle = 1,
    annotLineEndingDiamond = 2,
    annotLineEndingOpenArrow = 3,
    annotLineEndingClosedArrow = 4,
    annotLineEndingNone = 5,
    annotLineEndingButt = 6,
    annotLineEndingROpenArrow = 7,
    annotLineEndingRClosedArrow = 8,
    annotLineEndingSlash = 9
};

// The exact (case-sensitive) name of a style; None for anything else.
VELDRIN_EXPORT AnnotLineEndingStyle lineEndingStyleFromName(const GooString *name);
// The name of a style, null outside 0-9.
VELDRIN_EXPORT const char *lineEndingStyleName(int style);

// "LE" as read: an array of exactly two entries, each a name of the table
// (anything else None); otherwise None at both ends.
VELDRIN_EXPORT void readLineEndingStyles(const Object &le, AnnotLineEndingStyle *start, AnnotLineEndingStyle *end);
// "LE" as written: two names, "None" for a style outside 0-9.
VELDRIN_EXPORT Object lineEndingStylesObject(AnnotLineEndingStyle start, AnnotLineEndingStyle end, XRef *xref);
// Whether the line stops short of its point for the ending to sit there.
VELDRIN_EXPORT bool lineEndingInsetsLine(AnnotLineEndingStyle style);
// How far an ending of the given size sticks out behind its point.
VELDRIN_EXPORT double lineEndingOverhang(AnnotLineEndingStyle style, double size);

enum class VariableTextQuadding
{
    leftJustified = 0,
    centered = 1,
    rightJustified = 2
};

// The box that grows with what a generator draws, relative to the lower-left
// corner of the annotation rectangle it was made from.
class VELDRIN_EXPORT AnnotAppearanceExtent
{
public:
    explicit AnnotAppearanceExtent(const PDFRectangle &rect);

    void extendTo(double x, double y);
    PDFRectangle bboxRect() const;
    PDFRectangle pageRect() const;

    void setOrigin(double xA, double yA)
    {
        x = xA;
        y = yA;
    }
    void setSize(double width, double height)
    {
        maxX = width;
        maxY = height;
    }
    void setBorderWidth(double width) { borderWidth = width; }
    double getX() const { return x; }
    double getY() const { return y; }
    double getBorderWidth() const { return borderWidth; }
    double getMinX() const { return minX; }
    double getMinY() const { return minY; }
    double getMaxX() const { return maxX; }
    double getMaxY() const { return maxY; }

private:
    double x, y;
    double borderWidth;
    double minX, minY;
    double maxX, maxY;
};

// A multi-line text block: the content and its line count.
struct VELDRIN_EXPORT AnnotTextBlock
{
    std::string text;
    int nLines = 0;
};

// The content of a generated appearance, built by appending operator lines.
class VELDRIN_EXPORT AnnotAppearanceBuilder
{
public:
    AnnotAppearanceBuilder();
    AnnotAppearanceBuilder(const AnnotAppearanceBuilder &) = delete;
    AnnotAppearanceBuilder &operator=(const AnnotAppearanceBuilder &) = delete;
    ~AnnotAppearanceBuilder();

    void append(const char *text);
    void appendFormatted(const char *format, ...);
    void appendColorOperator(const AnnotColor *color, bool fill);
    // A non-empty name as "/Name size Tf", in name syntax.
    void appendFontOperator(const Object &fontName, double fontSize);
    void applyBorderStyle(const AnnotBorder *border);
    void appendCircle(double cx, double cy, double rx, double ry, bool fill, bool stroke);
    void appendLineEnding(int style, double x, double y, double size, bool fill, const Matrix &m);
    void appendSquareEnding(double x, double y, double size, bool fill, const Matrix &m);
    void appendCircleEnding(double x, double y, double size, bool fill, const Matrix &m);
    void appendDiamondEnding(double x, double y, double size, bool fill, const Matrix &m);
    void appendArrowEnding(double x, double y, double size, bool fill, const Matrix &m, int orientation, bool open);
    // A PDF string literal: ( ) and backslash escaped, bytes below 0x20 as
    // three octal digits, the rest unchanged.
    void appendEscapedString(const char *bytes, int length);
    void appendEscapedString(const GooString *text) { appendEscapedString(text->c_str(), text->getLength()); }

    // The block of text lines (annotations/AnnotTextLayout.cc); the caller
    // opens and closes the text object.
    static AnnotTextBlock appendTextBlock(const GooString *text, const Form *form, const GfxFont &font, double availableWidth, double fontSize, double margin, const std::string &defaultFontName,
                                          VariableTextQuadding quadding);

    const GooString *buffer() const { return &content; }

    // (annotations/AnnotFormFieldAppearance.cc) True when the content was
    // drawn or there was nothing to draw; on false the caller may try again
    // with the form's DA.
    struct FieldTextOptions
    {
        bool multiline = false;
        bool textField = false; // wrapped in /Tx BMC ... EMC
        bool forceZapfDingbats = false;
        bool password = false;
    };
    bool appendFieldContent(const FormField *field, const Form *form, GfxResources *resources, const GooString *da, const AnnotBorder *border, const AnnotAppearanceCharacs *characs, const PDFRectangle *rect,
                            const GooString *state, XRef *xref, Dict *resourcesDict);
    bool appendFieldText(const GooString *text, const Form *form, const GooString *da, GfxResources *resources, const AnnotBorder *border, const AnnotAppearanceCharacs *characs, const PDFRectangle *rect,
                         VariableTextQuadding quadding, XRef *xref, Dict *resourcesDict, const FieldTextOptions &options, int combCells);
    bool appendListBoxText(const FormFieldChoice *choiceField, const AnnotBorder *border, const PDFRectangle *rect, const GooString *da, GfxResources *resources, VariableTextQuadding quadding, XRef *xref,
                           Dict *resourcesDict);
    bool appendButtonContent(const FormFieldButton *buttonField, const Form *form, GfxResources *resources, const GooString *da, const AnnotBorder *border, const AnnotAppearanceCharacs *characs,
                             const PDFRectangle *rect, const GooString *state, XRef *xref, Dict *resourcesDict);
    bool appendSignatureContent(const FormFieldSignature *signatureField, const Form *form, const GooString *da, const AnnotBorder *border, const PDFRectangle *rect, XRef *xref, Dict *resourcesDict);
    void appendSignatureText(const GooString *text, const Form *form, const DefaultAppearance &da, const AnnotBorder *border, const PDFRectangle *rect, XRef *xref, Dict *resourcesDict, double xOffset,
                             bool centerVertically, bool centerHorizontally);
    // field may be null (a rectangular border).
    void appendFieldBorder(const FormField *field, const AnnotBorder *border, const AnnotAppearanceCharacs *characs, const PDFRectangle *rect);

private:
    void point(const char *op, double px, double py, const Matrix &m);

    GooString content;
};

// The standard base font for a DA font token: /Helvetica-Bold, the common
// form resource names (/Helv, /HeBo, /Cour, /TiRo, /Symb, /ZaDb, ...) are
// known, anything else gives defaultName.
VELDRIN_EXPORT std::string pickFallbackFontName(const std::string &daFontToken, const std::string &defaultName);

// The standard-14 font that a common form resource name stands for ("Helv"
// is Helvetica, "TiBI" Times-BoldItalic); null for other names.
VELDRIN_EXPORT const char *standardFontForFormResourceName(const std::string &resourceName);

// A standard Type 1 font put into resources under resourceName, and built.
VELDRIN_EXPORT std::unique_ptr<GfxFont> makeAnnotDrawingFont(XRef *xref, Dict *resources, const char *resourceName = "AnnotDrawFont", const char *baseFont = "Helvetica");

