/*
 * Reads, edits and draws a note annotation that shows as a small icon. Both constructors hand the
 * annotation's dictionary to initialize, which fills the open flag, the icon name and the state.
 * The setters change a member and write the same value to the dictionary with update; a new icon
 * also invalidates the cached appearance. draw, holding the mutex, rebuilds a missing appearance
 * from iconContent, which looks the name up in a table of path strings laid out in a 24 by 24
 * square.
 */
#include "annotations/AnnotText.h"

#include <cstdio>
#include <cctype>
#include <sstream>
#include <vector>
#include <string_view>

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/GooFile.h"
#include "base/GooString.h"
#include "interpreter/Gfx.h"
#include "syntax/Dict.h"

namespace {

// Distance of a control point from the end of its arc, as a fraction of the radius, at which one
// cubic curve closely follows a quarter circle.
constexpr double bezierCircle = 0.5526;

std::string number(double v)
{
    // The formatter writes "." whatever the process locale (snprintf does not).
    std::string text = GooString::format("{0:.3f}", v).toStr();
    // The point stops this loop, so "10.000" shrinks to "10." and then to "10", not to "1";
    // "19.699" keeps its three digits.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Traces the square clockwise from the left end of the top edge, one line per side and one curve
// per corner. With lo 0, hi 24 and r 3.602, the straight part runs from 3.602 to 20.398 and k is
// about 1.99, so the control points of the top right corner are about (22.388, 24) and (24,
// 22.388).
std::string roundedSquare(double lo, double hi, double r)
{
    const double k = r * bezierCircle;
    const double a = lo + r, b = hi - r;
    std::string p;
    auto pt = [&](double x, double y) { p += number(x) + " " + number(y) + " "; };
    pt(a, hi), p += "m ";
    pt(b, hi), p += "l ";
    pt(b + k, hi), pt(hi, b + k), pt(hi, b), p += "c ";
    pt(hi, a), p += "l ";
    pt(hi, a - k), pt(b + k, lo), pt(b, lo), p += "c ";
    pt(a, lo), p += "l ";
    pt(a - k, lo), pt(lo, a - k), pt(lo, a), p += "c ";
    pt(lo, b), p += "l ";
    pt(lo, b + k), pt(a - k, hi), pt(a, hi), p += "c h\n";
    // The outline is already closed and a lone move adds no area, so f fills just the square, in
    // whatever fill colour the caller has set.
    pt(a, hi), p += "m f\n";
    return p;
}

// Four quarter arcs, counterclockwise from the rightmost point. The string ends by closing and
// stroking its own path, so the table can join circles and other strokes by plain concatenation.
std::string circle(double cx, double cy, double r)
{
    const double k = r * bezierCircle;
    std::string p;
    auto pt = [&](double x, double y) { p += number(x) + " " + number(y) + " "; };
    pt(cx + r, cy), p += "m ";
    pt(cx + r, cy + k), pt(cx + k, cy + r), pt(cx, cy + r), p += "c ";
    pt(cx - k, cy + r), pt(cx - r, cy + k), pt(cx - r, cy), p += "c ";
    pt(cx - r, cy - k), pt(cx - k, cy - r), pt(cx, cy - r), p += "c ";
    pt(cx + k, cy - r), pt(cx + r, cy - k), pt(cx + r, cy), p += "c h S\n";
    return p;
}

// The strokes moved up by dy: the numbers before "m", "l" and "c" are
// coordinate pairs.
std::string shifted(const std::string &strokes, double dy)
{
    std::istringstream in(strokes);
    std::string out, token;
    // Numbers wait here until their operator is read, since only the operator tells whether they
    // are coordinates.
    std::vector<std::string> pending;
    while (in >> token) {
        if (token == "m" || token == "l" || token == "c") {
            for (size_t i = 0; i < pending.size(); ++i) {
                // Odd positions are y: with dy 1, "7 19 m" becomes "7 20 m", the x being copied as
                // text.
                out += (i % 2 ? number(gatof(pending[i].c_str()) + dy) : pending[i]) + " ";
            }
            pending.clear();
            out += token + " ";
        } else if (!token.empty() && (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.')) {
            pending.push_back(token);
        } else {
            // Operands of any other operator are not coordinates and pass through unchanged.
            for (const std::string &n : pending) {
                out += n + " ";
            }
            pending.clear();
            out += token + (token == "S" ? "\n" : " ");
        }
    }
    return out;
}

// The rounded square of every icon but Note, from (1, 1) to (23, 23).
constexpr const char *smallFrame = "4.301 23 m 19.699 23 l 21.523 23 23 21.523 23 19.699 c 23 4.301 l 23\n"
                                   "2.477 21.523 1 19.699 1 c 4.301 1 l 2.477 1 1 2.477 1 4.301 c 1 19.699\n"
                                   "l 1 21.523 2.477 23 4.301 23 c h\n4.301 23 m f\n";

// One row of the icon table. fullFrame picks the computed 0 to 24 square instead of smallFrame.
// style sets the line parameters once for both passes over strokes, and ends in a space because
// strokes is appended directly to it.
struct IconDesign
{
    const char *name;
    bool fullFrame;
    const char *style;
    std::string strokes;
};

// The table is built on the first call, because some rows run circle, and then lives until the
// program ends, so the returned reference stays valid.
const std::vector<IconDesign> &iconDesigns()
{
    static const std::vector<IconDesign> designs = {
        { "Note", true, "1.5 w\n1 J\n1 j\n[] 0.0 d\n4 M ",
          "7 19 m 15 19 l 18 16 l 18 5 l 7 5 l 7 19 l h S\n15 19 m 15 16 l 18 16 l S\n9 14 m 15 14 l S\n9 11 m 15 11 l S\n9 8 m 13 8 l S\n" + circle(16.5, 6.5, 1.5) },
        { "Comment", false, "2 w\n0 J\n1 j\n[] 0.0 d\n4 M ",
          "6 18 m 18 18 l 19.1 18 20 17.1 20 16 c 20 10 l 20 8.9 19.1 8 18 8 c 11 8 l 7 5 l 8 8 l 6 8 l 4.9 8 4 8.9 4 10 c 4 16 l 4 17.1 4.9 18 6 18 c h S\n" },
        { "Key", false, "2 w\n1 J\n1 j\n[] 0.0 d\n4 M ",
          circle(8.5, 15.5, 4) + circle(8.5, 15.5, 1) + "11.5 12.5 m 19 5 l S\n15.5 8.5 m 18 11 l S\n17.5 6.5 m 19.5 8.5 l S\n" },
        { "Help", false, "2.5 w\n1 J\n1 j\n[] 0.0 d\n4 M ",
          "8.5 15 m 8.5 17.5 10 19 12 19 c 14 19 15.5 17.5 15.5 15.8 c 15.5 13 12 12.8 12 10 c 12 9 l S\n12 6 m 12 5.5 l S\n" },
        { "NewParagraph", false, "2 w\n0 J\n0 j\n[] 0.0 d\n4 M ",
          "14 4 m 14 12 l S\n17 4 m 17 12 l S\n10 12 m 18 12 l S\n14 12 m 11 12 l 9.3 12 8 10.7 8 9 c 8 7.3 9.3 6 11 6 c 14 6 l S\n12 20 m 12 15 l S\n9.5 18.5 m 14.5 16.5 l S\n9.5 16.5 m 14.5 18.5 l S\n" },
        { "Paragraph", false, "2 w\n0 J\n0 j\n[] 0.0 d\n4 M ",
          "13 5 m 13 19 l S\n17 5 m 17 19 l S\n9.5 19 m 18 19 l S\n13 19 m 10 19 l 7.8 19 6 17.2 6 15 c 6 12.8 7.8 11 10 11 c 13 11 l S\n" },
        { "Insert", false, "2 w\n1 J\n0 j\n[] 0.0 d\n4 M ",
          "6 5 m 12 13 l 18 5 l S\n6 17 m 18 17 l S\n6 20 m 18 20 l S\n" },
        { "Cross", false, "2.5 w\n1 J\n0 j\n[] 0.0 d\n4 M ", "18 5 m 6 17 l S\n6 5 m 18 17 l S\n" },
        { "Circle", false, "2.5 w\n1 J\n1 j\n[] 0.0 d\n4 M ", circle(12, 11.5, 7.5) },
    };
    return designs;
}

} // namespace

// The order matters because later painting covers earlier: the filled frame, then the strokes in a
// darker grey, then the same strokes one unit higher in a lighter grey, which leaves the dark ones
// visible as a lower edge.
std::string AnnotText::iconContent(const std::string &iconName)
{
    for (const IconDesign &design : iconDesigns()) {
        if (iconName == design.name) {
            std::string content = design.fullFrame ? roundedSquare(0, 24, 3.602) : std::string(smallFrame);
            content += "0.533333 0.541176 0.521569 RG ";
            content += design.style;
            content += design.strokes;
            content += "0.729412 0.741176 0.713725 RG ";
            content += shifted(design.strokes, 1);
            return content;
        }
    }
    return std::string();
}

AnnotText::AnnotText(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeText;
    flags |= flagNoZoom | flagNoRotate;
    annotObj.dictSet("Subtype", Object(objName, "Text"));
    initialize(docA, annotObj.getDict());
}

AnnotText::AnnotText(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeText;
    flags |= flagNoZoom | flagNoRotate;
    initialize(docA, annotObj.getDict());
}

AnnotText::~AnnotText() = default;

// Missing or mistyped entries do not fail: Open falls back to false and Name to "Note".
void AnnotText::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Open");
    open = obj.isBool() && obj.getBool();

    obj = dict->lookup("Name");
    icon = std::make_unique<GooString>(obj.isName() ? obj.getName() : "Note");

    state = stateUnknown;
    Object model = dict->lookup("StateModel");
    // Without a string StateModel, any State entry is ignored and the state stays unknown.
    if (!model.isString()) {
        return;
    }
    obj = dict->lookup("State");
    if (obj.isString()) {
        static const std::pair<const char *, AnnotTextState> names[] = { { "Marked", stateMarked },       { "Unmarked", stateUnmarked },   { "Accepted", stateAccepted }, { "Rejected", stateRejected },
                                                                          { "Cancelled", stateCancelled }, { "Completed", stateCompleted }, { "None", stateNone } };
        for (const auto &[text, value] : names) {
            if (obj.getString()->toStr() == text) {
                state = value;
            }
        }
    }
    const std::string modelName = model.getString()->toStr();
    // The model decides which states count. Here a missing or unrecognised State becomes marked,
    // while a review state such as "Completed" becomes unknown.
    if (modelName == "Marked") {
        if (state == stateUnknown) {
            state = stateMarked;
        } else if (state != stateMarked && state != stateUnmarked) {
            state = stateUnknown;
        }
    } else if (modelName == "Review") {
        // The marking states do not belong to this model and become unknown; a missing or
        // unrecognised State becomes stateNone instead.
        if (state == stateMarked || state == stateUnmarked) {
            state = stateUnknown;
        } else if (state == stateUnknown) {
            state = stateNone;
        }
    } else {
        state = stateUnknown;
    }
}

// draw does not look at the open flag, so the appearance can stay as it is.
void AnnotText::setOpen(bool openA)
{
    open = openA;
    update("Open", Object(open));
}

// A null newIcon selects "Note". The name is copied, so the caller keeps its own string.
void AnnotText::setIcon(GooString *newIcon)
{
    if (newIcon && icon && newIcon->toStr() == icon->toStr()) {
        return;
    }
    icon = std::make_unique<GooString>(newIcon ? newIcon->toStr() : std::string("Note"));
    update("Name", Object(objName, icon->c_str()));
    invalidateAppearance();
}

void AnnotText::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        AnnotAppearanceBuilder builder;
        builder.append("q\n");
        // iconContent sets no fill colour, so one must be in force before its frame is filled;
        // white serves when the annotation has none.
        if (color) {
            builder.appendColorOperator(color.get(), true);
        } else {
            builder.append("1 1 1 rg\n");
        }
        builder.append(iconContent(icon->toStr()).c_str());
        builder.append("Q\n");

        appearBBox = std::make_unique<AnnotAppearanceExtent>(*rect);
        // The icon hangs from the rectangle's top left corner whatever the rectangle's size: a y2
        // of 700 gives a square from 676 to 700.
        appearBBox->setOrigin(rect->x1, rect->y2 - 24);
        appearBBox->setSize(24, 24);
        appearBBox->setBorderWidth(0);
        const double bbox[4] = { 0, 0, 24, 24 };
        appearance = createAppearanceForm(builder.buffer(), bbox, Object::null(), nullptr);
    }
    Object stream = appearance.fetch(gfx->getXRef());
    const PDFRectangle box = appearBBox ? appearBBox->pageRect() : *rect;
    gfx->drawAnnot(&stream, nullptr, color.get(), box.x1, box.y1, box.x2, box.y2, getRotation());
}
