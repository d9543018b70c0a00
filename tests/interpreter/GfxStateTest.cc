/*
 * Builds GfxState objects by hand and checks how they set up the page matrix, save and restore,
 * build paths, shrink the clip box and hold colours, patterns and functions. Results are compared
 * exactly where the inputs are chosen to have exact answers. States made with new form a chain:
 * save() returns a new top, restore() goes back to the state below, and the test deletes what
 * remains. Further tests measure the memory that nested saves cost and rewrite a path through its
 * reusable iterator.
 */
#include "interpreter/GfxState.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/PDFRectangle.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "syntax/Array.h"
#include "syntax/Object.h"
#include "tests/interpreter/MemoryProbe.h"
#include "tests/support/VtableSlot.h"

// Field offsets of GfxState in declaration order, read through the friend
// declaration of the class.
struct GfxStateLayout
{
    static std::vector<std::ptrdiff_t> offsets(const GfxState &s)
    {
        const char *base = reinterpret_cast<const char *>(&s);
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        // The order of this list is the expectation itself, so a new field has to be entered where
        // the class declares it.
        return {
            at(&s.hDPI),         at(&s.vDPI),          at(&s.ctm),           at(&s.px1),           at(&s.py1),          at(&s.px2),          at(&s.py2),
            at(&s.pageWidth),    at(&s.pageHeight),    at(&s.rotate),        at(&s.fillColorSpace), at(&s.strokeColorSpace), at(&s.fillColor), at(&s.strokeColor),
            at(&s.fillPattern),  at(&s.strokePattern), at(&s.blendMode),     at(&s.fillOpacity),   at(&s.strokeOpacity), at(&s.fillOverprint), at(&s.strokeOverprint),
            at(&s.overprintMode), at(&s.transfer),     at(&s.lineWidth),     at(&s.lineDash),      at(&s.lineDashStart), at(&s.flatness),     at(&s.lineJoin),
            at(&s.lineCap),      at(&s.miterLimit),    at(&s.strokeAdjust),  at(&s.alphaIsShape),  at(&s.textKnockout), at(&s.font),         at(&s.fontSize),
            at(&s.textMat),      at(&s.charSpace),     at(&s.wordSpace),     at(&s.horizScaling),  at(&s.leading),      at(&s.rise),         at(&s.render),
            at(&s.path),         at(&s.curX),          at(&s.curY),          at(&s.lineX),         at(&s.lineY),        at(&s.clipXMin),     at(&s.clipYMin),
            at(&s.clipXMax),     at(&s.clipYMax),      at(&s.renderingIntent), at(&s.saved),
        };
    }
};

namespace {

// With its origin at zero and at 72 dpi, one user unit is one device unit, so device results can
// be read as page coordinates.
PDFRectangle letter(0, 0, 612, 792);

std::vector<double> ctmOf(const GfxState &s)
{
    return std::vector<double>(s.getCTM(), s.getCTM() + 6);
}

// The clip box in device space; userClipOf() gives the same box taken back through the inverse of
// the CTM.
std::vector<double> clipOf(const GfxState &s)
{
    std::vector<double> box(4);
    s.getClipBBox(&box[0], &box[1], &box[2], &box[3]);
    return box;
}

std::vector<double> userClipOf(const GfxState &s)
{
    std::vector<double> box(4);
    s.getUserClipBBox(&box[0], &box[1], &box[2], &box[3]);
    return box;
}

TEST(GfxStateLayoutTest, FieldsAreInTheSharedOrder)
{
    GfxState state(72, 72, &letter, 0, true);
    const std::vector<std::ptrdiff_t> offsets = GfxStateLayout::offsets(state);
    for (size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
    EXPECT_EQ(sizeof(state.getRenderingIntent()[0]) * 32, 32u);
    // Pins the numeric values at three places, so a mode inserted or removed ahead of one of them
    // shows as a shifted number.
    EXPECT_EQ(gfxBlendNormal, 0);
    EXPECT_EQ(gfxBlendSoftLight, 9);
    EXPECT_EQ(gfxBlendLuminosity, 15);
    // Patterns: the destructor, then copy.
    EXPECT_EQ(slotOf(&GfxPattern::copy), 2);
}

// The matrix maps x to a * x + c * y + e and y to b * x + d * y + f. For 90 degrees upside-down,
// the corner (10, 20) goes to (2 * 20 - 40, 10 - 10), the origin, and (310, 420) goes to (800,
// 300). The page size is in device units after rotation, so at 90 and 270 degrees the sides change
// places.
struct CtmCase
{
    int rotate;
    bool upsideDown;
    double ctm[6];
    double pageWidth, pageHeight;
};

// 144 x 72 dpi (kx = 2, ky = 1) over the box (10, 20, 310, 420), so a swapped
// resolution or corner shows in the numbers.
const CtmCase ctmCases[] = {
    { 0, true, { 2, 0, 0, -1, -20, 420 }, 600, 400 },    { 0, false, { 2, 0, 0, 1, -20, -20 }, 600, 400 },
    { 90, true, { 0, 1, 2, 0, -40, -10 }, 800, 300 },    { 90, false, { 0, -1, 2, 0, -40, 310 }, 800, 300 },
    { 180, true, { -2, 0, 0, 1, 620, -20 }, 600, 400 },  { 180, false, { -2, 0, 0, -1, 620, 420 }, 600, 400 },
    { 270, true, { 0, -1, -2, 0, 840, 310 }, 800, 300 }, { 270, false, { 0, 1, -2, 0, 840, -10 }, 800, 300 },
};

TEST(GfxStateTest, PageCtmForEveryRotation)
{
    const PDFRectangle box(10, 20, 310, 420);
    for (const CtmCase &c : ctmCases) {
        SCOPED_TRACE(std::to_string(c.rotate) + (c.upsideDown ? " upside-down" : ""));
        GfxState state(144, 72, &box, c.rotate, c.upsideDown);
        EXPECT_EQ(ctmOf(state), std::vector<double>(c.ctm, c.ctm + 6));
        EXPECT_EQ(state.getPageWidth(), c.pageWidth);
        EXPECT_EQ(state.getPageHeight(), c.pageHeight);
        EXPECT_EQ(clipOf(state), (std::vector<double> { 0, 0, c.pageWidth, c.pageHeight }));
        // The page box fills the page exactly.
        double x0, y0, x1, y1;
        state.transform(box.x1, box.y1, &x0, &y0);
        state.transform(box.x2, box.y2, &x1, &y1);
        // Which corner lands at zero depends on rotation and direction, hence min and max.
        // Unrotated and upside-down, (10, 20) maps to (0, 400) and (310, 420) to (600, 0).
        EXPECT_EQ(std::min(x0, x1), 0);
        EXPECT_EQ(std::max(x0, x1), c.pageWidth);
        EXPECT_EQ(std::min(y0, y1), 0);
        EXPECT_EQ(std::max(y0, y1), c.pageHeight);
    }
}

TEST(GfxStateTest, PageStateDefaults)
{
    GfxState state(72, 72, &letter, 0, true);
    EXPECT_EQ(ctmOf(state), (std::vector<double> { 1, 0, 0, -1, 0, 792 }));
    EXPECT_EQ(state.getFillColorSpace()->getSpaceMode(), csDeviceGray);
    EXPECT_EQ(state.getStrokeColorSpace()->getSpaceMode(), csDeviceGray);
    EXPECT_EQ(state.getFillColor()->c[0], 0);
    EXPECT_EQ(state.getFillPattern(), nullptr);
    EXPECT_EQ(state.getBlendMode(), gfxBlendNormal);
    EXPECT_EQ(state.getFillOpacity(), 1.0);
    EXPECT_EQ(state.getLineWidth(), 1.0);
    EXPECT_EQ(state.getMiterLimit(), 10.0);
    EXPECT_EQ(state.getFlatness(), 1);
    EXPECT_EQ(state.getHorizScaling(), 1.0);
    EXPECT_EQ(state.getTransfer(0), nullptr);
    // Starts at a value the getter must overwrite, so the 0 below is known to come from the state.
    double start = -1;
    EXPECT_TRUE(state.getLineDash(&start).empty());
    EXPECT_EQ(start, 0);
    EXPECT_FALSE(state.isCurPt());
    EXPECT_STREQ(state.getRenderingIntent(), "");
    EXPECT_FALSE(state.hasSaves());

    const PDFRectangle box(0, 0, 612, 792);
    GfxState rotated(144, 144, &box, 90, false);
    // The page origin lands at the bottom, y = 612 * 2 = 1224, and the long side of 792 becomes
    // the width, 1584.
    EXPECT_EQ(ctmOf(rotated), (std::vector<double> { 0, -2, 2, 0, 0, 1224 }));
    EXPECT_EQ(rotated.getPageWidth(), 1584);
    EXPECT_EQ(rotated.getPageHeight(), 1224);

    // An angle that is no quarter turn gives the unrotated matrix, yet getRotate() still reports
    // it as passed.
    GfxState odd(72, 72, &letter, 45, true);
    EXPECT_EQ(ctmOf(odd), ctmOf(state));
    EXPECT_EQ(odd.getRotate(), 45);
}

TEST(GfxStateTest, SaveSharesThePathAndRestoreHandsItDown)
{
    auto *bottom = new GfxState(72, 72, &letter, 0, false);
    GfxState *top = bottom->save();
    EXPECT_EQ(top->getSaved(), bottom);
    // A save shares the path instead of copying it, and the two states part only when one of them
    // starts a new path.
    EXPECT_EQ(top->getPath(), bottom->getPath());

    top->moveTo(10, 20);
    top->lineTo(30, 40);
    // Sets the text line position, which clearPath() and the path operators after it leave alone.
    top->textMoveTo(5, 6);
    top->clearPath();
    top->moveTo(1, 2);
    top->lineTo(3, 4);
    GfxPath *built = top->getPath();

    // The path and the current point are not undone by a restore: the lower state takes over the
    // path the top built, with the point (3, 4) and the line position (5, 6). PDF keeps the
    // current path outside the saved graphics state, so a path may be begun before a restore and
    // painted after it.
    GfxState *restored = top->restore();
    EXPECT_EQ(restored, bottom);
    EXPECT_EQ(restored->getPath(), built);
    EXPECT_EQ(restored->getPath()->getNumSubpaths(), 1);
    EXPECT_EQ(restored->getCurX(), 3);
    EXPECT_EQ(restored->getCurY(), 4);
    EXPECT_EQ(restored->getLineX(), 5);
    EXPECT_EQ(restored->getLineY(), 6);

    // Without a saved state restore is a no-op.
    EXPECT_EQ(restored->restore(), restored);
    EXPECT_EQ(restored->getPath(), built);
    delete restored;
}

TEST(GfxStateTest, SavedStateCanBeDeletedWhileTheTopKeepsThePath)
{
    auto *bottom = new GfxState(72, 72, &letter, 0, false);
    GfxState *top = bottom->save();
    // Gives the top a path of its own, different from the one it shared with the bottom.
    top->clearPath();
    top->moveTo(1, 1);
    top->lineTo(2, 2);
    // A state deleted from below the top must not free what the top uses.
    delete bottom;
    EXPECT_EQ(top->getPath()->getNumSubpaths(), 1);
    delete top;
}

TEST(GfxStateTest, CopyWithPathIsDeep)
{
    GfxState state(72, 72, &letter, 0, false);
    state.moveTo(1, 1);
    state.lineTo(2, 2);
    // The second argument asks for the path to be duplicated, so the point added to the copy below
    // leaves the original with two. The copy also starts without a saved state, even when used as
    // a starting point for further saves.
    GfxState copy(&state, true);
    EXPECT_NE(copy.getPath(), state.getPath());
    copy.lineTo(3, 3);
    EXPECT_EQ(state.getPath()->getSubpath(0)->getNumPoints(), 2);
    EXPECT_EQ(copy.getPath()->getSubpath(0)->getNumPoints(), 3);
    EXPECT_EQ(copy.getSaved(), nullptr);
}

TEST(GfxStateTest, PathOperationsTrackTheCurrentPoint)
{
    GfxState state(72, 72, &letter, 0, false);
    state.moveTo(1, 1);
    // A second moveTo without drawing in between simply moves the current point.
    state.moveTo(2, 2);
    EXPECT_EQ(state.getCurX(), 2);
    state.lineTo(3, 3);
    // The first two pairs are control points; the curve ends at the last pair, which becomes the
    // current point.
    state.curveTo(4, 4, 5, 5, 6, 7);
    EXPECT_EQ(state.getCurX(), 6);
    EXPECT_EQ(state.getCurY(), 7);
    // Closing returns to where the subpath began, (2, 2), not to the last point drawn.
    state.closePath();
    EXPECT_EQ(state.getCurX(), 2);
    EXPECT_EQ(state.getCurY(), 2);

    state.setTextMat(2, 0, 0, 2, 100, 200);
    // The offset goes through the text matrix: 2 * 10 + 100 is 120 and 2 * 20 + 200 is 240.
    state.textMoveTo(10, 20);
    EXPECT_EQ(state.getCurX(), 120);
    EXPECT_EQ(state.getCurY(), 240);
    // This step is scaled by the text matrix as well, so 1 becomes 2, while shift() below adds its
    // numbers unchanged.
    state.textShift(1, 1);
    EXPECT_EQ(state.getCurX(), 122);
    EXPECT_EQ(state.getCurY(), 242);
    state.shift(-2, -2);
    EXPECT_EQ(state.getCurX(), 120);
}

TEST(GfxStateTest, ClipBoxOnlyShrinks)
{
    GfxState state(72, 72, &letter, 0, false);
    // Clipping to an empty path leaves an empty box at the origin, not the whole page.
    state.clip();
    EXPECT_EQ(clipOf(state), (std::vector<double> { 0, 0, 0, 0 }));

    GfxState rect(72, 72, &letter, 0, false);
    // The right edge of 1000 is cut back to the page width of 612; the other edges lie inside the
    // page and are taken as given.
    rect.clipToRect(100, 200, 1000, 300);
    EXPECT_EQ(clipOf(rect), (std::vector<double> { 100, 200, 612, 300 }));

    GfxState stroke(72, 72, &letter, 0, false);
    // Unequal scales in x and y, so a line width widened by the wrong factor shows. The points map
    // to x = 100 and 200 and y = 50 and 60 before the widening.
    stroke.concatCTM(2, 0, 0, 1, 0, 0);
    stroke.setLineWidth(10);
    stroke.moveTo(50, 50);
    stroke.lineTo(100, 60);
    stroke.clipToStrokePath();
    // Half the line width, 5, widens x by 5 * 2 and y by 5 * 1.
    EXPECT_EQ(clipOf(stroke), (std::vector<double> { 90, 45, 210, 65 }));

    // The CTM and the clip box move together by the same device offset, which keeps the clip in
    // place relative to what is drawn.
    stroke.shiftCTMAndClip(1, 2);
    EXPECT_EQ(clipOf(stroke), (std::vector<double> { 91, 47, 211, 67 }));
    EXPECT_EQ(stroke.getCTM()[4], 1);
    EXPECT_EQ(stroke.getCTM()[5], 2);
}

TEST(GfxStateTest, UserClipBoxAndSingularCtms)
{
    GfxState state(72, 72, &letter, 0, true);
    // The upside-down CTM flips y, yet the box comes back with its smaller values first.
    EXPECT_EQ(userClipOf(state), (std::vector<double> { 0, 0, 612, 792 }));
    // Zero, a determinant that underflows, and one that overflows.
    const double singular[][6] = { { 0, 0, 0, 0, 5, 5 }, { 1e-200, 0, 0, 1e-200, 0, 0 }, { 1e300, 0, 0, 1e300, 0, 0 }, { NAN, 0, 0, 1, 0, 0 } };
    for (const auto &m : singular) {
        state.setCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
        // A matrix without a usable inverse has to give an empty box, not infinities or NaN.
        EXPECT_EQ(userClipOf(state), (std::vector<double> { 0, 0, 0, 0 })) << m[0];
    }
}

TEST(GfxStateTest, GeometryQueries)
{
    GfxState state(72, 72, &letter, 0, false);
    EXPECT_EQ(state.transformWidth(0), 0);
    state.setCTM(3, 0, 0, 4, 0, 0);
    // The width is scaled by the root mean square of the two axis scales, 3 and 4, about 3.54,
    // which makes 7.07 of 2.
    EXPECT_DOUBLE_EQ(state.transformWidth(2), 2 * std::sqrt((9.0 + 16.0) / 2));
    state.setTextMat(1, 0, 0.5, 2, 0, 0);
    state.setFont(nullptr, 10);
    // (tc, td) * s = (5, 20) through the CTM: (15, 80).
    EXPECT_DOUBLE_EQ(state.getTransformedFontSize(), std::sqrt(15.0 * 15 + 80.0 * 80));
    double m11, m12, m21, m22;
    // Text matrix, font size and CTM combined without any offsets: 1 * 10 * 3 is 30, 0.5 * 10 * 3
    // is 15 and 2 * 10 * 4 is 80.
    state.getFontTransMat(&m11, &m12, &m21, &m22);
    EXPECT_EQ(m11, 30);
    EXPECT_EQ(m12, 0);
    EXPECT_EQ(m21, 15);
    EXPECT_EQ(m22, 80);

    GfxState concat(72, 72, &letter, 0, false);
    concat.setCTM(1, 2, 3, 4, 5, 6);
    // The new matrix is applied before the old one. The x offset is therefore 10 * 1 + 20 * 3 + 5
    // = 75 and the y offset 10 * 2 + 20 * 4 + 6 = 106; the reverse order would give other numbers.
    concat.concatCTM(2, 0, 0, 3, 10, 20);
    EXPECT_EQ(ctmOf(concat), (std::vector<double> { 2, 4, 9, 12, 75, 106 }));
}

TEST(GfxStateTest, RenderingIntentIsCutTo31Bytes)
{
    GfxState state(72, 72, &letter, 0, false);
    const std::string forty(40, 'R');
    state.setRenderingIntent(forty.c_str());
    EXPECT_EQ(std::string(state.getRenderingIntent()), forty.substr(0, 31));
    // A shorter name after a longer one must end where it ends, with no remains of the 31 bytes
    // before.
    state.setRenderingIntent("Perceptual");
    EXPECT_STREQ(state.getRenderingIntent(), "Perceptual");
    GfxState copy(&state, false);
    EXPECT_STREQ(copy.getRenderingIntent(), "Perceptual");
}

// The fold over the comma operator adds the items from left to right, which matters because the
// parser takes the first name it knows. With no items it does nothing and the array stays empty.
template<typename... Items>
Object nameArray(Items &&...items)
{
    auto *array = new Array(static_cast<XRef *>(nullptr));
    (array->add(std::forward<Items>(items)), ...);
    return Object(array);
}

TEST(GfxStateTest, ParseBlendMode)
{
    struct Case
    {
        const char *what;
        Object obj;
        bool ok;
        GfxBlendMode mode;
    };
    // In an array the first known name wins, and names that are all unknown, or no names, mean
    // Normal. An entry that is not a name makes the parse fail when it is met before a known one.
    // Names are matched with their case.
    Case cases[] = {
        { "Compatible", Object(objName, "Compatible"), true, gfxBlendNormal },
        { "Luminosity", Object(objName, "Luminosity"), true, gfxBlendLuminosity },
        { "lower-case", Object(objName, "multiply"), false, gfxBlendDifference },
        { "[/Foo /Multiply]", nameArray(Object(objName, "Foo"), Object(objName, "Multiply")), true, gfxBlendMultiply },
        { "[/Foo]", nameArray(Object(objName, "Foo")), true, gfxBlendNormal },
        { "[]", nameArray(), true, gfxBlendNormal },
        { "[/Foo 1]", nameArray(Object(objName, "Foo"), Object(1)), false, gfxBlendDifference },
        { "[1 /Multiply]", nameArray(Object(1), Object(objName, "Multiply")), false, gfxBlendDifference },
        { "number", Object(3), false, gfxBlendDifference },
    };
    for (Case &c : cases) {
        // None of the accepted rows yields Difference, so finding it afterwards proves that a
        // refusal leaves the caller's mode untouched.
        GfxBlendMode mode = gfxBlendDifference;
        EXPECT_EQ(GfxState::parseBlendMode(&c.obj, &mode), c.ok) << c.what;
        EXPECT_EQ(mode, c.mode) << c.what;
    }
}

// A colour space and a function holding a large table, as a Separation with
// a big sampled tint transform would, copied in full by copy().
class BigColorSpace : public GfxDeviceGrayColorSpace
{
public:
    // The table makes each real copy cost its full size, which the memory measurement below can
    // then see.
    explicit BigColorSpace(size_t bytes) : table(bytes, 1) { }
    std::unique_ptr<GfxColorSpace> copy() const override { return std::make_unique<BigColorSpace>(table.size()); }
    std::vector<unsigned char> table;
};

// Serves as a transfer function: it hands its input through unchanged, since only its size matters
// here.
class BigFunction : public Function
{
public:
    explicit BigFunction(size_t bytes) : table(bytes, 1) { }
    std::unique_ptr<Function> copy() const override { return std::make_unique<BigFunction>(table.size()); }
    int getFunctionType() const override { return 0; }
    void evaluate(const double *in, double *out) const override { out[0] = in[0]; }
    bool isValid() const override { return true; }
    std::vector<unsigned char> table;
};

// As with the classes above, copy() allocates the whole table again, so a save that calls it gives
// itself away.
class BigPattern : public GfxPattern
{
public:
    explicit BigPattern(size_t bytes) : GfxPattern(1, -1), table(bytes, 1) { }
    std::unique_ptr<GfxPattern> copy() const override { return std::make_unique<BigPattern>(table.size()); }
    std::vector<unsigned char> table;
};

TEST(GfxStateTest, NestedSavesShareLargeData)
{
    // 8 MiB, used eight times over: two colour spaces, a pattern, four transfer functions and the
    // dash array, 64 MiB in all.
    constexpr size_t big = 8u << 20;
    auto *state = new GfxState(72, 72, &letter, 0, false);
    state->setFillColorSpace(std::make_unique<BigColorSpace>(big));
    state->setStrokeColorSpace(std::make_unique<BigColorSpace>(big));
    state->setFillPattern(std::make_unique<BigPattern>(big));
    std::array<std::unique_ptr<Function>, 4> transfer;
    for (auto &f : transfer) {
        f = std::make_unique<BigFunction>(big);
    }
    state->setTransfer(std::move(transfer));
    state->setLineDash(std::vector<double>(big / sizeof(double), 1.0), 0);
    state->moveTo(0, 0);
    state->lineTo(1, 1);

    // Each level costs its own GfxState and nothing of the shared data. A
    // few levels first, so a copying save fails here instead of exhausting
    // the machine.
    constexpr size_t perLevel = sizeof(GfxState) + 64;
    // Measured once the large data is in place, so the difference holds what the saves themselves
    // allocate.
    const size_t before = MemoryProbe::allocatedBytes();
    for (int i = 0; i < 10; ++i) {
        state = state->save();
    }
    ASSERT_LT(MemoryProbe::allocatedBytes() - before, 10 * perLevel);
    constexpr int depth = 100000;
    // Counts on from the ten levels above, so that exactly depth restores lead back to the first
    // state.
    for (int i = 10; i < depth; ++i) {
        state = state->save();
    }
    const size_t grown = MemoryProbe::allocatedBytes() - before;
    EXPECT_LT(grown, depth * perLevel) << grown / depth << " bytes a level";
    std::printf("%d nested saves over %zu MB of shared data: %zu bytes a level\n", depth, (8 * big) >> 20, grown / depth);
    // The same pointer on two levels shows sharing directly, independent of the memory figures.
    EXPECT_EQ(state->getFillColorSpace(), state->getSaved()->getFillColorSpace());
    for (int i = 0; i < depth; ++i) {
        state = state->restore();
    }
    EXPECT_FALSE(state->hasSaves());
    // glibc's per-thread cache keeps up to seven freed blocks of a size,
    // which its statistics still count as in use.
    EXPECT_LE(MemoryProbe::allocatedBytes(), before + 7 * perLevel);
    delete state;
}

TEST(GfxStateTest, SettersReplaceWhatTheyHold)
{
    GfxState state(72, 72, &letter, 0, false);
    state.setFillColorSpace(std::make_unique<GfxDeviceRGBColorSpace>());
    GfxColor red {};
    red.c[0] = gfxColorComp1;
    state.setFillColor(&red);
    GfxRGB rgb;
    state.getFillRGB(&rgb);
    EXPECT_EQ(rgb.r, gfxColorComp1);
    EXPECT_EQ(rgb.g, 0);
    GfxCMYK cmyk;
    state.getFillCMYK(&cmyk);
    // Pure red has no cyan and no black, so magenta is full, as green is 0.
    EXPECT_EQ(cmyk.m, gfxColorComp1);
    EXPECT_EQ(cmyk.k, 0);

    // A copy made before the change keeps the old space.
    GfxState copy(&state, false);
    state.setFillColorSpace(std::make_unique<GfxDeviceCMYKColorSpace>());
    EXPECT_EQ(copy.getFillColorSpace()->getSpaceMode(), csDeviceRGB);
    EXPECT_EQ(state.getFillColorSpace()->getSpaceMode(), csDeviceCMYK);

    state.setLineDash({ 3, 1 }, 2);
    double start;
    EXPECT_EQ(state.getLineDash(&start), (std::vector<double> { 3, 1 }));
    EXPECT_EQ(start, 2);
    // The copy was made before the dash was set and must still have none.
    EXPECT_TRUE(copy.getLineDash(&start).empty());

    auto *path = new GfxPath();
    path->moveTo(1, 1);
    // The state takes the path over as it is, not a duplicate, and the test does not delete it.
    state.setPath(path);
    EXPECT_EQ(state.getPath(), path);
    // A lone moveTo gives a current point but nothing to draw, and the two queries tell these
    // apart.
    EXPECT_TRUE(state.isCurPt());
    EXPECT_FALSE(state.isPath());
}

TEST(ReusablePathIteratorTest, VisitsEveryPointAndRewritesInPlace)
{
    GfxState state(72, 72, &letter, 0, false);
    {
        // On an empty path the iterator is at its end from the start, and writing a coordinate or
        // resetting must do no harm. The block ends this iterator before points are added.
        auto it = state.getReusablePath();
        EXPECT_TRUE(it->isEnd());
        it->setCoord(1, 1);
        it->reset();
        EXPECT_TRUE(it->isEnd());
    }
    state.moveTo(0, 0);
    state.lineTo(1, 0);
    state.lineTo(1, 1);
    state.lineTo(0, 1);
    state.moveTo(5, 5);
    state.lineTo(6, 5);
    state.lineTo(6, 6);
    auto it = state.getReusablePath();
    int visited = 0;
    for (; !it->isEnd(); it->next()) {
        // Point n becomes (n, -n). The first subpath has four points, so the second starts at 4
        // and its third point gets y = -6; reading these through getPath() shows that the state's
        // own path was changed.
        it->setCoord(visited, -visited);
        ++visited;
    }
    EXPECT_EQ(visited, 7);
    const GfxPath *path = state.getPath();
    EXPECT_EQ(path->getSubpath(1)->getX(0), 4);
    EXPECT_EQ(path->getSubpath(1)->getY(2), -6);
    it->reset();
    EXPECT_FALSE(it->isEnd());
}

} // namespace
