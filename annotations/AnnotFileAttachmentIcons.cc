/*
 * Produces the PDF path operators for the built-in attachment and sound icons. Two tables describe
 * each pictogram as stroked parts. iconContent finds a design by name, fills the rounded frame and
 * strokes each part twice, dark and then light and shifted upwards, which gives a raised look. The
 * frame takes whatever fill colour is current, so the drawing depends on iconAppearanceContent to
 * set one first and to keep all state changes between q and Q.
 */
#include "annotations/AnnotFileAttachmentIcons.h"

#include <vector>

#include "annotations/AnnotAppearanceBuilder.h"

namespace {

// Writes path operators with every y moved by dy, numbers with at most
// three decimals.
class IconPen
{
public:
    IconPen(GooString *outA, double dyA) : out(outA), dy(dyA) { }

    IconPen &move(double x, double y) { return points("m", { x, y }); }
    IconPen &line(double x, double y) { return points("l", { x, y }); }
    IconPen &curve(double x1, double y1, double x2, double y2, double x3, double y3) { return points("c", { x1, y1, x2, y2, x3, y3 }); }
    IconPen &close()
    {
        out->append("h ");
        return *this;
    }
    // S ends the path, so a part that strokes more than once must begin each path with move, as
    // Mic does.
    void stroke() { out->append("S\n"); }
    // A circle of four curves, stroked.
    void circle(double cx, double cy, double r)
    {
        // 0.5523 times the radius is the usual control-point distance for a quarter circle drawn
        // as one Bezier curve. For r = 1.2, k is about 0.663.
        const double k = r * 0.5523;
        move(cx + r, cy);
        curve(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
        curve(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
        curve(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
        curve(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
        close().stroke();
    }

private:
    // Values alternate between x and y, starting with x, and only y is shifted. With dy 1, move(8,
    // 20) writes 8 21 m.
    IconPen &points(const char *op, std::initializer_list<double> values)
    {
        bool isY = false;
        for (double v : values) {
            out->appendf("{0:.3g} ", isY ? v + dy : v);
            isY = !isY;
        }
        out->append(op);
        out->append(" ");
        return *this;
    }

    // Borrowed from the caller, which must keep it alive as long as the pen.
    GooString *out;
    double dy;
};

// One stroked part of a pictogram: its line style, its path, and how far
// its light copy is moved up.
struct IconPart
{
    // Line width, cap and join operators. One left out keeps the value of the part drawn before,
    // so the order of parts matters: the circle in Tag sets only a width and keeps the cap and
    // join of the outline.
    const char *style;
    void (*draw)(IconPen &pen);
    double lightShift = 1;
};

struct IconDesign
{
    const char *name;
    // Dark and light copies part by part, instead of all dark parts first.
    bool alternate;
    std::vector<IconPart> parts;
};

constexpr const char *darkStroke = "0.533333 0.541176 0.521569 RG\n";
constexpr const char *lightStroke = "0.729412 0.741176 0.713725 RG\n";

const std::vector<IconDesign> &attachmentDesigns()
{
    // Built on the first call and shared by later ones. The lambdas capture nothing, which lets
    // them convert to the plain function pointer in IconPart.
    static const std::vector<IconDesign> designs = {
        { "PushPin",
          false,
          { { "2.5 w\n1 J\n1 j\n", [](IconPen &p) { p.move(8, 20).line(16, 20).stroke(); } },
            { "1.5 w\n0 J\n1 j\n", [](IconPen &p) { p.move(10, 19).line(10, 14).line(7.5, 11.5).line(16.5, 11.5).line(14, 14).line(14, 19).stroke(); } },
            { "1.5 w\n1 J\n", [](IconPen &p) { p.move(12, 11.5).line(12, 4).stroke(); } } } },
        { "Paperclip",
          false,
          { { "1.5 w\n1 J\n1 j\n",
              [](IconPen &p) {
                  // Legs joined by half circles of radius 1.25, 2.25, 3.25.
                  p.move(11, 8).line(11, 15);
                  // Control points lie 0.5523 of the radius from the ends of each quarter: 15 +
                  // 1.25 * 0.5523 gives 15.69, and the top of the arc is 15 + 1.25 = 16.25.
                  p.curve(11, 15.69, 11.56, 16.25, 12.25, 16.25).curve(12.94, 16.25, 13.5, 15.69, 13.5, 15);
                  p.line(13.5, 7);
                  p.curve(13.5, 5.757, 12.493, 4.75, 11.25, 4.75).curve(10.007, 4.75, 9, 5.757, 9, 7);
                  p.line(9, 17);
                  p.curve(9, 18.795, 10.455, 20.25, 12.25, 20.25).curve(14.045, 20.25, 15.5, 18.795, 15.5, 17);
                  p.line(15.5, 9).stroke();
              } } } },
        { "Graph",
          true,
          { { "1.5 w\n0 J\n0 j\n", [](IconPen &p) { p.move(5, 19).line(5, 5).line(19, 5).stroke(); } },
            { "1.5 w\n1 J\n1 j\n", [](IconPen &p) { p.move(7, 8).line(10.5, 13).line(13.5, 10).line(18, 16).stroke(); } } } },
        { "Tag",
          true,
          { { "1.5 w\n0 J\n1 j\n", [](IconPen &p) { p.move(4.5, 19.5).line(11, 19.5).line(19.5, 11).line(13, 4.5).line(4.5, 13).close().stroke(); } },
            { "1 w\n", [](IconPen &p) { p.circle(8, 16, 1.2); } },
            { "1.5 w\n1 J\n",
              [](IconPen &p) {
                  p.move(10, 12).line(13, 15).stroke();
                  p.move(12, 10).line(15, 13).stroke();
              } } } },
    };
    return designs;
}

const std::vector<IconDesign> &soundDesigns()
{
    static const std::vector<IconDesign> designs = {
        { "Speaker",
          false,
          { { "1.5 w\n0 J\n1 j\n", [](IconPen &p) { p.move(4, 14.5).line(4, 9.5).line(7, 9.5).line(11, 6).line(11, 18).line(7, 14.5).close().stroke(); } },
            { "1.5 w\n1 J\n",
              [](IconPen &p) {
                  p.move(14, 9.5).curve(15.3, 10.8, 15.3, 13.2, 14, 14.5).stroke();
                  p.move(16.5, 7.5).curve(19, 10, 19, 14, 16.5, 16.5).stroke();
              },
              0.602 } } },
        { "Mic",
          false,
          { { "1.5 w\n1 J\n1 j\n",
              [](IconPen &p) {
                  p.move(9.5, 16.5).line(9.5, 13.5).curve(9.5, 12.1, 10.6, 11, 12, 11).curve(13.4, 11, 14.5, 12.1, 14.5, 13.5);
                  p.line(14.5, 16.5).curve(14.5, 17.9, 13.4, 19, 12, 19).curve(10.6, 19, 9.5, 17.9, 9.5, 16.5).close().stroke();
                  p.move(7.5, 14).curve(7.5, 10.8, 9.5, 8.5, 12, 8.5).curve(14.5, 8.5, 16.5, 10.8, 16.5, 14).stroke();
                  p.move(12, 8.5).line(12, 5.5).stroke();
                  p.move(9, 5).line(15, 5).stroke();
              } } } },
    };
    return designs;
}

std::string iconContent(const std::vector<IconDesign> &designs, const std::string &iconName)
{
    for (const IconDesign &design : designs) {
        if (iconName != design.name) {
            continue;
        }
        GooString out;
        // The rounded square from (1, 1) to (23, 23), corner radius 3.301.
        IconPen frame(&out, 0);
        frame.move(4.301, 23).line(19.699, 23).curve(21.523, 23, 23, 21.523, 23, 19.699).line(23, 4.301);
        frame.curve(23, 2.477, 21.523, 1, 19.699, 1).line(4.301, 1).curve(2.477, 1, 1, 2.477, 1, 4.301);
        frame.line(1, 19.699).curve(1, 21.523, 2.477, 23, 4.301, 23).close();
        // The frame is filled before the parts, which it would otherwise cover. No fill colour is
        // set here, since the parts use stroke colours only.
        out.append("\n4.301 23 m f\n");

        // Strokes the parts from first up to, but not including, last in one colour. Light copies
        // use the shift of their own part.
        auto drawParts = [&](const char *colour, size_t first, size_t last, bool light) {
            out.append(colour);
            for (size_t i = first; i < last; ++i) {
                out.append(design.parts[i].style);
                IconPen pen(&out, light ? design.parts[i].lightShift : 0);
                design.parts[i].draw(pen);
            }
        };
        // Alternating lets the dark copy of a later part cover the light copy of an earlier one
        // where they cross. Otherwise all light copies lie above all dark ones.
        if (design.alternate) {
            for (size_t i = 0; i < design.parts.size(); ++i) {
                drawParts(darkStroke, i, i + 1, false);
                drawParts(lightStroke, i, i + 1, true);
            }
        } else {
            drawParts(darkStroke, 0, design.parts.size(), false);
            drawParts(lightStroke, 0, design.parts.size(), true);
        }
        return out.toStr();
    }
    return std::string();
}

} // namespace

std::string fileAttachmentIconContent(const std::string &iconName)
{
    return iconContent(attachmentDesigns(), iconName);
}

std::string soundIconContent(const std::string &iconName)
{
    return iconContent(soundDesigns(), iconName);
}

GooString iconAppearanceContent(const AnnotColor *color, const std::string &iconDrawing)
{
    AnnotAppearanceBuilder builder;
    // The fill colour must come before the drawing, whose frame relies on it. The closing Q then
    // undoes the colours and line settings.
    builder.append("q\n");
    if (color) {
        builder.appendColorOperator(color, true);
    } else {
        builder.append("1 1 1 rg\n");
    }
    builder.append(iconDrawing.c_str());
    builder.append("Q\n");
    return GooString(builder.buffer()->toStr());
}
