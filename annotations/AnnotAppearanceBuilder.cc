/*
 * Turns annotation shapes into PDF content operators, collected as text in one buffer, and
 * measures the box they need. Colour, font and border operators must be appended before the shapes
 * they apply to, since content is read in order. Line endings are laid out as if the line ran
 * along the x axis, and their points then go through the caller's matrix, so the buffer holds
 * final coordinates. AnnotAppearanceExtent grows in coordinates relative to the annotation's
 * corner and converts them back for the page.
 */
#include "annotations/AnnotAppearanceBuilder.h"

#include <cstdarg>
#include <cstring>

#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "interpreter/Matrix.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Indexed by AnnotLineEndingStyle, so the order must follow the enum; the loop and the range check
// below rely on ten entries.
constexpr const char *lineEndingNames[] = { "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "None", "Butt", "ROpenArrow", "RClosedArrow", "Slash" };
// Control point distance, as a fraction of the radius, that makes a cubic curve follow a quarter
// circle closely.
constexpr double bezierCircle = 0.55228475;

} // namespace

AnnotLineEndingStyle lineEndingStyleFromName(const GooString *name)
{
    if (name) {
        for (int i = 0; i < 10; ++i) {
            if (name->toStr() == lineEndingNames[i]) {
                return static_cast<AnnotLineEndingStyle>(i);
            }
        }
    }
    return annotLineEndingNone;
}

const char *lineEndingStyleName(int style)
{
    return style >= 0 && style < 10 ? lineEndingNames[style] : nullptr;
}

// Line endings shared by lines and polylines.
void readLineEndingStyles(const Object &le, AnnotLineEndingStyle *start, AnnotLineEndingStyle *end)
{
    *start = *end = annotLineEndingNone;
    if (!le.isArray() || le.arrayGetLength() != 2) {
        return;
    }
    auto style = [&](int i) {
        Object name = le.arrayGet(i);
        if (!name.isName()) {
            return annotLineEndingNone;
        }
        const GooString text(name.getName());
        return lineEndingStyleFromName(&text);
    };
    *start = style(0);
    *end = style(1);
}

Object lineEndingStylesObject(AnnotLineEndingStyle start, AnnotLineEndingStyle end, XRef *xref)
{
    auto *array = new Array(xref);
    for (AnnotLineEndingStyle style : { start, end }) {
        const char *name = lineEndingStyleName(style);
        array->add(Object(objName, name ? name : "None"));
    }
    return Object(array);
}

// These closed shapes lie on the line itself, from x - size to x, where the line would otherwise
// run through them.
bool lineEndingInsetsLine(AnnotLineEndingStyle style)
{
    return style == annotLineEndingSquare || style == annotLineEndingCircle || style == annotLineEndingDiamond || style == annotLineEndingClosedArrow;
}

double lineEndingOverhang(AnnotLineEndingStyle style, double size)
{
    if (style == annotLineEndingROpenArrow || style == annotLineEndingRClosedArrow) {
        return size;
    }
    if (style == annotLineEndingSlash) {
        return size * 0.5000000000000001 * 0.5;
    }
    return 0;
}

// The box is relative to the lower left corner of rect: a rectangle of 100, 200, 150, 220 starts
// as a box from 0, 0 to 50, 20.
AnnotAppearanceExtent::AnnotAppearanceExtent(const PDFRectangle &rect) : x(rect.x1), y(rect.y1), borderWidth(0), minX(0), minY(0), maxX(rect.x2 - rect.x1), maxY(rect.y2 - rect.y1) { }

void AnnotAppearanceExtent::extendTo(double px, double py)
{
    if (px < minX) {
        minX = px;
    } else if (px > maxX) {
        maxX = px;
    }
    if (py < minY) {
        minY = py;
    } else if (py > maxY) {
        maxY = py;
    }
}

PDFRectangle AnnotAppearanceExtent::bboxRect() const
{
    return PDFRectangle(minX - borderWidth, minY - borderWidth, maxX + borderWidth, maxY + borderWidth);
}

// With the rectangle 100, 200, 150, 220, a point added at -5, 10 and a border width of 2, the
// local box is -7, -2, 52, 22 and the result is 93, 198, 152, 222.
PDFRectangle AnnotAppearanceExtent::pageRect() const
{
    const PDFRectangle box = bboxRect();
    return PDFRectangle(box.x1 + x, box.y1 + y, box.x2 + x, box.y2 + y);
}

AnnotAppearanceBuilder::AnnotAppearanceBuilder() = default;
AnnotAppearanceBuilder::~AnnotAppearanceBuilder() = default;

void AnnotAppearanceBuilder::append(const char *text)
{
    content.append(text);
}

void AnnotAppearanceBuilder::appendFormatted(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    content.appendfv(format, args);
    va_end(args);
}

// The number of components selects the colour space: 1 is grey, 3 is RGB, 4 is CMYK. Lower case
// operators set the fill colour, upper case ones the stroke colour. Otherwise nothing is written
// and the current colour stays in force.
void AnnotAppearanceBuilder::appendColorOperator(const AnnotColor *color, bool fill)
{
    if (!color) {
        return;
    }
    const double *v = color->getValues();
    switch (color->getLength()) {
    case 1:
        content.appendf("{0:.5f} {1:c}\n", v[0], fill ? 'g' : 'G');
        break;
    case 3:
        content.appendf("{0:.5f} {1:.5f} {2:.5f} {3:s}\n", v[0], v[1], v[2], fill ? "rg" : "RG");
        break;
    case 4:
        content.appendf("{0:.5f} {1:.5f} {2:.5f} {3:.5f} {4:c}\n", v[0], v[1], v[2], v[3], fill ? 'k' : 'K');
        break;
    default:
        break;
    }
}

void AnnotAppearanceBuilder::appendFontOperator(const Object &fontName, double fontSize)
{
    if (fontName.isName() && fontName.getName()[0] != '\0') {
        content.appendf("/{0:s} {1:.2f} Tf\n", PDFDoc::sanitizedName(fontName.getName()).c_str(), fontSize);
    }
}

// border must not be null. Dashes of 3 and 2 with width 1 give "[ 3.00 2.00 ] 0 d" and "1.00 w".
void AnnotAppearanceBuilder::applyBorderStyle(const AnnotBorder *border)
{
    if (border->lineStyle() == AnnotBorder::borderDashed) {
        content.append("[");
        for (double dash : border->dashPattern()) {
            content.appendf(" {0:.2f}", dash);
        }
        content.append(" ] 0 d\n");
    } else {
        content.append("[] 0 d\n");
    }
    content.appendf("{0:.2f} w\n", border->lineWidth());
}

// Draws four quarter curves counterclockwise from the rightmost point. For radius 10 around the
// origin the first has control points 10, 5.52 and 5.52, 10. With neither fill nor stroke the path
// is left unpainted.
void AnnotAppearanceBuilder::appendCircle(double cx, double cy, double rx, double ry, bool fill, bool stroke)
{
    const double k = bezierCircle;
    content.appendf("{0:.2f} {1:.2f} m\n", cx + rx, cy);
    content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    if (fill && stroke) {
        content.append("b\n");
    } else if (fill) {
        content.append("f\n");
    } else if (stroke) {
        content.append("s\n");
    }
}

// op may hold more than one operator, as in "l S", which adds the last line and paints the path.
void AnnotAppearanceBuilder::point(const char *op, double px, double py, const Matrix &m)
{
    double tx, ty;
    m.transformPoint(px, py, &tx, &ty);
    content.appendf("{0:.2f} {1:.2f} {2:s}\n", tx, ty, op);
}

void AnnotAppearanceBuilder::appendSquareEnding(double x, double y, double size, bool fill, const Matrix &m)
{
    const double h = size / 2;
    point("m", x, y + h, m);
    point("l", x - size, y + h, m);
    point("l", x - size, y - h, m);
    point("l", x, y - h, m);
    content.append(fill ? "b\n" : "s\n");
}

// The circle touches the end point and has its centre size / 2 behind it: with x 100 and size 10
// the centre is at 95.
void AnnotAppearanceBuilder::appendCircleEnding(double x, double y, double size, bool fill, const Matrix &m)
{
    const double r = size / 2;
    const double c = x - r;
    const double k = bezierCircle;
    point("m", x, y, m);
    const double curves[4][6] = {
        { x, y + k * r, c + k * r, y + r, c, y + r },
        { c - k * r, y + r, x - size, y + k * r, x - size, y },
        { x - size, y - k * r, c - k * r, y - r, c, y - r },
        { c + k * r, y - r, x, y - k * r, x, y },
    };
    for (const auto &curve : curves) {
        double t[6];
        for (int i = 0; i < 6; i += 2) {
            m.transformPoint(curve[i], curve[i + 1], &t[i], &t[i + 1]);
        }
        content.appendf("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} c\n", t[0], t[1], t[2], t[3], t[4], t[5]);
    }
    content.append(fill ? "b\n" : "s\n");
}

void AnnotAppearanceBuilder::appendDiamondEnding(double x, double y, double size, bool fill, const Matrix &m)
{
    const double h = size / 2;
    point("m", x, y, m);
    point("l", x - h, y + h, m);
    point("l", x - size, y, m);
    point("l", x - h, y - h, m);
    content.append(fill ? "b\n" : "s\n");
}

// The tip is at x, y. Orientation 1 puts the base behind it and -1 beyond it; for size 10 the base
// corners lie 5.77 to either side. An open arrow is stroked without closing, so its base has no
// line.
void AnnotAppearanceBuilder::appendArrowEnding(double x, double y, double size, bool fill, const Matrix &m, int orientation, bool open)
{
    const double base = x - orientation * size;
    const double d = size * 0.5773502691896257;
    point("m", base, y + d, m);
    point("l", x, y, m);
    point("l", base, y - d, m);
    if (open) {
        content.append("S\n");
    } else {
        content.append(fill ? "b\n" : "s\n");
    }
}

// None and unknown styles draw nothing. fill matters for the closed shapes alone.
void AnnotAppearanceBuilder::appendLineEnding(int style, double x, double y, double size, bool fill, const Matrix &m)
{
    switch (style) {
    case annotLineEndingSquare:
        appendSquareEnding(x, y, size, fill, m);
        break;
    case annotLineEndingCircle:
        appendCircleEnding(x, y, size, fill, m);
        break;
    case annotLineEndingDiamond:
        appendDiamondEnding(x, y, size, fill, m);
        break;
    case annotLineEndingOpenArrow:
        appendArrowEnding(x, y, size, fill, m, 1, true);
        break;
    case annotLineEndingClosedArrow:
        appendArrowEnding(x, y, size, fill, m, 1, false);
        break;
    case annotLineEndingButt:
        point("m", x, y + size / 2, m);
        point("l S", x, y - size / 2, m);
        break;
    case annotLineEndingROpenArrow:
        appendArrowEnding(x, y, size, fill, m, -1, true);
        break;
    case annotLineEndingRClosedArrow:
        appendArrowEnding(x, y, size, fill, m, -1, false);
        break;
    case annotLineEndingSlash: {
        const double h = (size / 2) * 0.5000000000000001;
        point("m", x - h, y - size / 2, m);
        point("l", x + h, y + size / 2, m);
        content.append("S\n");
        break;
    }
    default:
        break;
    }
}

// Builds a literal string. Parentheses and backslashes could end or change it, so they get a
// backslash; control bytes become three octal digits, so a line feed is \012. The length is
// explicit, so zero bytes are kept as \000, and bytes from 0x80 up pass unchanged.
void AnnotAppearanceBuilder::appendEscapedString(const char *bytes, int length)
{
    content.append("(");
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '(' || c == ')' || c == '\\') {
            content.append('\\');
            content.append(static_cast<char>(c));
        } else if (c < 0x20) {
            content.appendf("\\{0:03o}", static_cast<int>(c));
        } else {
            content.append(static_cast<char>(c));
        }
    }
    content.append(")");
}

// The same dictionary serves the returned font and the resources, so measuring and display agree.
// A font already listed under resourceName is replaced, and other fonts are kept.
std::unique_ptr<GfxFont> makeAnnotDrawingFont(XRef *xref, Dict *resources, const char *resourceName, const char *baseFont)
{
    auto *fontDict = new Dict(xref);
    fontDict->add("BaseFont", Object(objName, baseFont));
    fontDict->add("Subtype", Object(objName, "Type1"));
    // These two fonts bring their own encoding, and WinAnsiEncoding would map codes to glyphs they
    // do not have.
    if (std::strcmp(baseFont, "ZapfDingbats") != 0 && std::strcmp(baseFont, "Symbol") != 0) {
        fontDict->add("Encoding", Object(objName, "WinAnsiEncoding"));
    }
    Object fontDictObj(fontDict);
    Object fonts = resources->lookup("Font");
    if (fonts.isDict()) {
        fonts.dictSet(resourceName, fontDictObj.copy());
    } else {
        auto *newFonts = new Dict(xref);
        newFonts->add(resourceName, fontDictObj.copy());
        resources->add("Font", Object(newFonts));
    }
    return GfxFont::makeFont(xref, resourceName, Ref::INVALID(), fontDict);
}
