/*
 * Reads a line annotation from its dictionary, lets callers change it, and draws it when it has no
 * appearance. Both constructors end in initialize, which fills the members and supplies defaults
 * for missing or malformed entries. The setters change those members and, where the drawing
 * depends on the value, call invalidateAppearance. draw and getAppearanceResDict take the lock and
 * run generateLineAppearance first if appearance is null. That method works in a frame where the
 * line runs along the x axis, and a matrix carries the results into the form.
 */
#include "annotations/AnnotLine.h"

#include <algorithm>
#include <cmath>

#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "interpreter/Gfx.h"
#include "interpreter/Matrix.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// A non-number reads as 0 and does not reject the array: [10 /A 30 40] under "L" gives (10, 0) and
// (30, 40).
double numberAt(const Object &array, int i)
{
    Object element = array.arrayGet(i);
    return element.isNum() ? element.getNum() : 0;
}

} // namespace

AnnotLine::AnnotLine(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeLine;
    annotObj.dictSet("Subtype", Object(objName, "Line"));
    initialize(docA, annotObj.getDict());
}

AnnotLine::AnnotLine(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeLine;
    initialize(docA, annotObj.getDict());
}

AnnotLine::~AnnotLine() = default;

void AnnotLine::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    measure = nullptr;
    Object obj = dict->lookup("L");
    // Both branches create the points, because the coordinate getters and generateLineAppearance
    // dereference them without a test. An array of any length but four counts as missing.
    if (obj.isArray() && obj.arrayGetLength() == 4) {
        coord1 = std::make_unique<AnnotCoord>(numberAt(obj, 0), numberAt(obj, 1));
        coord2 = std::make_unique<AnnotCoord>(numberAt(obj, 2), numberAt(obj, 3));
    } else {
        coord1 = std::make_unique<AnnotCoord>();
        coord2 = std::make_unique<AnnotCoord>();
    }

    readLineEndingStyles(dict->lookup("LE"), &startStyle, &endStyle);

    obj = dict->lookup("IC");
    if (obj.isArray()) {
        interiorColor = std::make_unique<AnnotColor>(obj.getArray());
    }

    obj = dict->lookup("LL");
    // The sign of LL is kept, as it picks the side on which the line is drawn; the extension is a
    // plain length, so negative values become 0.
    leaderLineLength = obj.isNum() ? obj.getNum() : 0;
    obj = dict->lookup("LLE");
    leaderLineExtension = obj.isNum() ? std::max(obj.getNum(), 0.0) : 0;

    obj = dict->lookup("Cap");
    caption = obj.isBool() && obj.getBool();
    intent = dict->lookup("IT").isName("LineDimension") ? intentLineDimension : intentLineArrow;

    obj = dict->lookup("LLO");
    leaderLineOffset = obj.isNum() ? std::max(obj.getNum(), 0.0) : 0;
    captionPos = dict->lookup("CP").isName("Top") ? captionPosTop : captionPosInline;

    obj = dict->lookup("CO");
    captionTextHorizontal = captionTextVertical = 0;
    if (obj.isArray() && obj.arrayGetLength() == 2) {
        captionTextHorizontal = numberAt(obj, 0);
        captionTextVertical = numberAt(obj, 1);
    }

    readBorderStyle(dict);
}

void AnnotLine::setContents(std::unique_ptr<GooString> &&newContent)
{
    Annot::setContents(std::move(newContent));
    // The contents are drawn only as the caption, so without one the appearance still holds.
    if (caption) {
        invalidateAppearance();
    }
}

// The array keeps the order x1, y1, x2, y2 that initialize reads back. rect is not set here;
// generateLineAppearance grows its extent from it instead.
void AnnotLine::setVertices(double x1, double y1, double x2, double y2)
{
    coord1 = std::make_unique<AnnotCoord>(x1, y1);
    coord2 = std::make_unique<AnnotCoord>(x2, y2);
    auto *array = new Array(doc->getXRef());
    for (double v : { x1, y1, x2, y2 }) {
        array->add(Object(v));
    }
    update("L", Object(array));
    invalidateAppearance();
}

void AnnotLine::setStartEndStyle(AnnotLineEndingStyle start, AnnotLineEndingStyle end)
{
    startStyle = start;
    endStyle = end;
    update("LE", lineEndingStylesObject(start, end, doc->getXRef()));
    invalidateAppearance();
}

void AnnotLine::setInteriorColor(std::unique_ptr<AnnotColor> &&newColor)
{
    if (newColor) {
        update("IC", newColor->writeToObject(doc->getXRef()));
    }
    interiorColor = std::move(newColor);
    invalidateAppearance();
}

void AnnotLine::setLeaderLineLength(double len)
{
    leaderLineLength = len;
    update("LL", Object(len));
    invalidateAppearance();
}

void AnnotLine::setLeaderLineExtension(double len)
{
    leaderLineExtension = len;
    update("LLE", Object(len));
    // LL is written as well, since the PDF format requires it wherever LLE is present.
    update("LL", Object(leaderLineLength));
    invalidateAppearance();
}

void AnnotLine::setCaption(bool newCap)
{
    caption = newCap;
    update("Cap", Object(newCap));
    invalidateAppearance();
}

// No invalidation, as generateLineAppearance does not read the intent.
void AnnotLine::setIntent(AnnotLineIntent newIntent)
{
    intent = newIntent;
    update("IT", Object(objName, newIntent == intentLineArrow ? "LineArrow" : "LineDimension"));
}

// Appends the line, its endings, the caption and the leader lines in that painting order. Each
// part also grows appearBBox, so the form can only be created at the end, when the box is final.
void AnnotLine::generateLineAppearance()
{
    const double x1 = coord1->getX(), y1 = coord1->getY(), x2 = coord2->getX(), y2 = coord2->getY();
    const double angle = std::atan2(y2 - y1, x2 - x1);
    const double cosA = std::cos(angle), sinA = std::sin(angle);
    const double length = std::hypot(x2 - x1, y2 - y1);
    const double ll = leaderLineLength, lle = leaderLineExtension;
    // Maps the line's own frame to one with its origin at the (x1, y1) corner of rect. For a line
    // from (100, 100) to (100, 200) and a corner at (90, 90), the far end (100, 0) becomes (10,
    // 110).
    const Matrix m(cosA, sinA, -sinA, cosA, x1 - rect->x1, y1 - rect->y1);

    appearBBox = std::make_unique<AnnotAppearanceExtent>(*rect);
    AnnotAppearanceBuilder builder;
    builder.append("q\n");
    if (color) {
        builder.appendColorOperator(color.get(), false);
    }
    if (interiorColor) {
        builder.appendColorOperator(interiorColor.get(), true);
    }
    builder.applyBorderStyle(border.get());
    const double borderWidth = border->lineWidth();
    appearBBox->setBorderWidth(std::max(1.0, borderWidth));
    // Capped at half the length so that insets at both ends cannot cross on a short line: width 2
    // and length 20 give min(12, 10) = 10.
    const double size = std::min(6 * borderWidth, length / 2);

    auto grow = [&](double px, double py) {
        double tx, ty;
        m.transformPoint(px, py, &tx, &ty);
        appearBBox->extendTo(tx, ty);
    };
    auto point = [&](const char *format, double px, double py) {
        double tx, ty;
        m.transformPoint(px, py, &tx, &ty);
        builder.appendFormatted(format, tx, ty);
    };

    Object resources = Object::null();
    std::unique_ptr<GfxFont> font;
    const GooString *text = getContents();
    double captionWidth = 0, captionHeight = 0;
    bool onTop = captionPos == captionPosTop;
    if (caption) {
        resources = Object(new Dict(doc->getXRef()));
        font = makeAnnotDrawingFont(doc->getXRef(), resources.getDict());
    }
    // Lines of the caption with their widths at font size 9.
    std::vector<std::pair<GooString, double>> lines;
    // Each pass lays out one caption line and moves i past the text used. A pass without progress
    // must end the loop, or it would run forever. Widths are scaled from font size 1 to 9.
    if (font && text) {
        for (int i = 0; i < text->getLength();) {
            const int before = i;
            GooString line;
            double width = 0;
            layoutText(text, &line, &i, *font, &width, 0, nullptr, false);
            if (i <= before) {
                break;
            }
            lines.emplace_back(std::move(line), width * 9);
            captionWidth = std::max(captionWidth, width * 9);
        }
        captionHeight = static_cast<double>(lines.size()) * 9;
        // An inline caption needs 2 units of gap on each side; if the line is too short for that,
        // the caption goes on top.
        onTop = onTop || captionWidth > length - 4;
    }

    const double startInset = lineEndingInsetsLine(startStyle) ? size : 0;
    point("{0:.2f} {1:.2f} m\n", startInset, ll);
    grow(startInset, ll);
    // Breaks the stroke around an inline caption: length 100 and caption width 40 leave a gap from
    // 28 to 72. The second path is finished by the stroke to the end point below.
    if (captionWidth != 0 && !onTop) {
        point("{0:.2f} {1:.2f} l S\n", (length - captionWidth) / 2 - 2, ll);
        point("{0:.2f} {1:.2f} m\n", (length + captionWidth) / 2 + 2, ll);
    }
    const double endInset = lineEndingInsetsLine(endStyle) ? size : 0;
    point("{0:.2f} {1:.2f} l S\n", length - endInset, ll);
    grow(length - endInset, ll);

    if (startStyle != annotLineEndingNone) {
        builder.appendLineEnding(startStyle, 0, ll, -size, interiorColor != nullptr, m);
        const double e = lineEndingOverhang(startStyle, size);
        grow(-e, ll + size / 2);
        grow(-e, ll - size / 2);
    }
    if (endStyle != annotLineEndingNone) {
        builder.appendLineEnding(endStyle, length, ll, size, interiorColor != nullptr, m);
        const double e = lineEndingOverhang(endStyle, size);
        grow(length + e, ll + size / 2);
        grow(length + e, ll - size / 2);
    }

    if (font && !lines.empty()) {
        const double tx = (length - captionWidth) / 2 + captionTextHorizontal;
        // ty is the upper edge of the caption block, which sits above the line or is centred on
        // it. With ll 0, two lines (height 18), border width 1 and no offset, it is 20 or 9.
        const double ty = (onTop ? ll + captionHeight + 2 * borderWidth : ll + captionHeight / 2) + captionTextVertical;
        grow(tx, ty - captionHeight);
        grow(tx + captionWidth, ty - captionHeight);
        grow(tx + captionWidth, ty);
        grow(tx, ty);
        double mx, my;
        m.transformPoint(tx, ty, &mx, &my);
        // Black is set only after the endings, which may need the interior colour as their fill.
        builder.appendFormatted("0 g BT /AnnotDrawFont {0:.2f} Tf\n", 9.0);
        builder.appendFormatted("{0:.2f} {1:.2f} {2:.2f} {3:.2f} {4:.2f} {5:.2f} Tm\n", cosA, sinA, -sinA, cosA, mx, my);
        builder.appendFormatted("0 {0:.2f} Td\n", -9 * font->getAscent());
        double previousX = 0;
        for (const auto &[line, width] : lines) {
            // Td moves relative to the start of the previous line, so only the change in x is
            // written: centred widths of 40, 20 and 40 move by 0, 10 and -10.
            const double x = (captionWidth - width) / 2;
            builder.appendFormatted("{0:.2f} {1:.2f} Td\n", x - previousX, -9.0);
            previousX = x;
            builder.appendEscapedString(&line);
            builder.append("Tj\n");
        }
        builder.append("ET\n");
    }

    if (std::fabs(ll) + lle != 0) {
        // Leader lines start at the two points and pass the drawn line by the extension, on the
        // side given by the sign: ll -20 and lle 5 give -25.
        const double d = ll < 0 ? -(std::fabs(ll) + lle) : std::fabs(ll) + lle;
        for (double x : { 0.0, length }) {
            point("{0:.2f} {1:.2f} m\n", x, 0);
            point("{0:.2f} {1:.2f} l S\n", x, d);
            grow(x, 0);
            grow(x, d);
        }
    }
    builder.append("Q\n");

    const PDFRectangle box = appearBBox->bboxRect();
    const double bbox[4] = { box.x1, box.y1, box.x2, box.y2 };
    appearance = createAppearanceForm(builder.buffer(), bbox, std::move(resources), nullptr);
}

Object AnnotLine::getAppearanceResDict()
{
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        generateLineAppearance();
    }
    return Annot::getAppearanceResDict();
}

void AnnotLine::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        generateLineAppearance();
    }
    Object stream = appearance.fetch(gfx->getXRef());
    // A generated appearance can reach beyond rect, so its own extent places it; without an
    // extent, rect is used.
    const PDFRectangle box = appearBBox ? appearBBox->pageRect() : *rect;
    gfx->drawAnnot(&stream, nullptr, color.get(), box.x1, box.y1, box.x2, box.y2, getRotation());
}
