/*
 * Checks how pattern dictionaries and streams turn into pattern objects: which entries are read,
 * which fall back to defaults with a warning, and which input gives no pattern. Most tests write
 * PDF syntax into an ObjectDoc, fetch it back as an Object, pass it to a parse function and
 * compare the getters with expected values. An ErrorCapture made just before the call collects the
 * messages, so silence can be asserted as well as text. The later tests reach patterns by name
 * through chained GfxResources, which brings in the level at which a name is found. Another test
 * pins virtual slots and field order.
 */
#include "interpreter/GfxPattern.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxResources.h"
#include "interpreter/GfxShading.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ObjectDoc.h"
#include "tests/support/VtableSlot.h"

// Field offsets of the pattern classes in declaration order.
struct GfxPatternLayout
{
    // Subtracts the object's address from each field's address, because offsetof is only
    // conditionally supported for classes with virtual functions. The order of this list is the
    // order being checked, so a field moved in the class has to move here too.
    static std::vector<std::ptrdiff_t> tiling(const GfxTilingPattern &p)
    {
        const char *base = reinterpret_cast<const char *>(&p);
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        return { at(&p.type), at(&p.patternRefNum), at(&p.paintType), at(&p.tilingType), at(&p.bbox), at(&p.xStep), at(&p.yStep), at(&p.resDict), at(&p.matrix), at(&p.contentStream) };
    }
    static std::vector<std::ptrdiff_t> shading(const GfxShadingPattern &p)
    {
        const char *base = reinterpret_cast<const char *>(&p);
        auto at = [base](const void *field) { return reinterpret_cast<const char *>(field) - base; };
        return { at(&p.type), at(&p.patternRefNum), at(&p.shading), at(&p.matrix) };
    }
};

namespace {

const char *const grayAxial = "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";

// Equal offsets fail just like reversed ones, while gaps pass, so padding goes unnoticed. The
// number in the message is the index of the later field of the pair: "field 3" in the tiling list
// is tilingType, compared with paintType.
void expectIncreasing(const std::vector<std::ptrdiff_t> &offsets)
{
    for (size_t i = 1; i < offsets.size(); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
}

TEST(GfxPatternLayoutTest, SlotsAndFieldsAreInTheSharedOrder)
{
    // The destructor's two entries, then copy.
    EXPECT_EQ(slotOf(&GfxPattern::copy), 2);
    // An override takes over the slot of the function it overrides, so both subclasses must report
    // the base's number. A different one would mean that copy had stopped overriding.
    EXPECT_EQ(slotOf(&GfxTilingPattern::copy), 2);
    EXPECT_EQ(slotOf(&GfxShadingPattern::copy), 2);

    const double box[4] = { 0, 0, 1, 1 };
    const double identity[6] = { 1, 0, 0, 1, 0, 0 };
    Object none = Object::null();
    GfxTilingPattern tiling(1, 1, box, 1, 1, &none, identity, &none, -1);
    expectIncreasing(GfxPatternLayout::tiling(tiling));

    ObjectDoc doc;
    const int num = doc.add(grayAxial);
    Object obj = doc.fetch(num);
    GfxShadingPattern shading(GfxShading::parse(nullptr, &obj, nullptr, nullptr), identity, 7);
    expectIncreasing(GfxPatternLayout::shading(shading));
}

// One row of the table below: the dictionary entries to parse and the values the getters must then
// give. The messages are compared as a whole list, so an empty one demands silence and a longer
// one fixes the order too.
struct TilingCase
{
    const char *name;
    std::string entries;
    double bbox[4];
    double xStep, yStep;
    int paintType, tilingType;
    double matrix[6];
    std::vector<std::string> messages;
};

// Shared by the rows that test something else. Paint type 2 and tiling type 3 differ from the
// default of 1, so a value that was read can't be mistaken for a fallback. It must stay above the
// table, whose initializers concatenate it.
const std::string complete = "/PatternType 1 /PaintType 2 /TilingType 3 /Resources << >> ";

// A wrong element and a wrong length are treated differently. In [0 0 /A 10] only the name is
// replaced, by the 1 at that place in the default box 0 0 1 1, giving 0 0 1 10 without a message;
// a box of three numbers is dropped whole, with a warning. The matrix works alike against the
// identity, but a wrong length is silent there. 5000000000 exceeds 32 bits and must survive as a
// number. A paint type of 1.0 is reported although the fallback is 1 as well, since a real is not
// accepted for an integer.
const TilingCase tilingCases[] = {
    { "complete", complete + "/BBox [0 0 10 20] /XStep 12 /YStep -5 /Matrix [2 0 0 2 5 6]", { 0, 0, 10, 20 }, 12, -5, 2, 3, { 2, 0, 0, 2, 5, 6 }, {} },
    { "box element not a number", complete + "/BBox [0 0 /A 10] /XStep 1 /YStep 1", { 0, 0, 1, 10 }, 1, 1, 2, 3, { 1, 0, 0, 1, 0, 0 }, {} },
    { "box of three", complete + "/BBox [0 0 10] /XStep 1 /YStep 1", { 0, 0, 1, 1 }, 1, 1, 2, 3, { 1, 0, 0, 1, 0, 0 }, { "Invalid or missing BBox in pattern" } },
    { "reversed huge box and tiny steps kept", complete + "/BBox [1000000000000000000000000000000 5 -1000000000000000000000000000000 -5] /XStep 0.0009765625 /YStep 0", { 1e30, 5, -1e30, -5 }, 0.0009765625, 0, 2, 3, { 1, 0, 0, 1, 0, 0 }, {} },
    { "missing steps", complete + "/BBox [0 0 1 1]", { 0, 0, 1, 1 }, 1, 1, 2, 3, { 1, 0, 0, 1, 0, 0 }, { "Invalid or missing XStep in pattern", "Invalid or missing YStep in pattern" } },
    { "64-bit step", complete + "/BBox [0 0 1 1] /XStep 5000000000 /YStep 1", { 0, 0, 1, 1 }, 5e9, 1, 2, 3, { 1, 0, 0, 1, 0, 0 }, {} },
    { "matrix of five", complete + "/BBox [0 0 1 1] /XStep 1 /YStep 1 /Matrix [2 0 0 2 5]", { 0, 0, 1, 1 }, 1, 1, 2, 3, { 1, 0, 0, 1, 0, 0 }, {} },
    { "matrix with a name", complete + "/BBox [0 0 1 1] /XStep 1 /YStep 1 /Matrix [2 0 /x 2 5 6]", { 0, 0, 1, 1 }, 1, 1, 2, 3, { 2, 0, 0, 2, 5, 6 }, {} },
    { "real paint type, no tiling type, no resources", "/PatternType 1 /PaintType 1.0 /BBox [0 0 1 1] /XStep 1 /YStep 1", { 0, 0, 1, 1 }, 1, 1, 1, 1, { 1, 0, 0, 1, 0, 0 },
      { "Invalid or missing PaintType in pattern", "Invalid or missing TilingType in pattern", "Invalid or missing Resources in pattern" } },
};

TEST(GfxTilingPatternTest, EntriesAsReadOrDefaulted)
{
    for (const TilingCase &c : tilingCases) {
        SCOPED_TRACE(c.name);
        ObjectDoc doc;
        const int num = doc.addStream(c.entries, "0 0 1 1 re f");
        Object obj = doc.fetch(num);
        // Created after the fetch, so that only messages from the parse itself are counted.
        ErrorCapture errors;
        std::unique_ptr<GfxPattern> parsed = GfxPattern::parse(nullptr, &obj, nullptr, nullptr, num);
        // A failed ASSERT leaves the whole test, not just this row, because the lines below
        // dereference the pointer. The type check that follows is what justifies the static_cast.
        ASSERT_NE(parsed, nullptr);
        ASSERT_EQ(parsed->getType(), 1);
        EXPECT_EQ(parsed->getPatternRefNum(), num);
        const auto &p = static_cast<const GfxTilingPattern &>(*parsed);
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(p.getBBox()[i], c.bbox[i]);
        }
        EXPECT_DOUBLE_EQ(p.getXStep(), c.xStep);
        EXPECT_EQ(p.getYStep(), c.yStep);
        EXPECT_EQ(p.getPaintType(), c.paintType);
        EXPECT_EQ(p.getTilingType(), c.tilingType);
        EXPECT_EQ(std::vector<double>(p.getMatrix(), p.getMatrix() + 6), std::vector<double>(c.matrix, c.matrix + 6));
        EXPECT_TRUE(p.getContentStream()->isStream());
        std::vector<std::string> texts;
        for (const auto &r : errors.records()) {
            EXPECT_EQ(r.category, syntaxWarning);
            EXPECT_EQ(r.position, -1);
            texts.push_back(r.text);
        }
        // Compares count, text and order together: the row with missing steps needs the XStep
        // warning before the YStep one.
        EXPECT_EQ(texts, c.messages);
        // A copy shares the stream and resources and keeps every value.
        std::unique_ptr<GfxPattern> copied = p.copy();
        const auto &q = static_cast<const GfxTilingPattern &>(*copied);
        EXPECT_EQ(q.getPatternRefNum(), num);
        EXPECT_DOUBLE_EQ(q.getXStep(), c.xStep);
        EXPECT_EQ(q.getContentStream()->getStream(), p.getContentStream()->getStream());
        EXPECT_EQ(q.getResDict(), p.getResDict());
    }
}

// A Resources entry of the wrong type is reported but not replaced: the integer 5 stays readable
// through getResources, while getResDict gives null. Callers that want a dictionary therefore have
// to test for null.
TEST(GfxTilingPatternTest, ResourcesKeptWhateverTheirType)
{
    ObjectDoc doc;
    const int num = doc.addStream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources 5", "");
    Object obj = doc.fetch(num);
    ErrorCapture errors;
    std::unique_ptr<GfxTilingPattern> p = GfxTilingPattern::parse(&obj, -1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(errors.contains("Invalid or missing Resources in pattern"));
    EXPECT_TRUE(p->getResources()->isInt());
    EXPECT_EQ(p->getResDict(), nullptr);
}

TEST(GfxPatternTest, WhatMakesNoPatternSilently)
{
    struct Case
    {
        const char *name;
        bool stream;
        const char *body;
    };
    // Each row breaks one condition. Type 1 needs a stream and type 2 a plain dictionary, so the
    // first two rows have the right number on the wrong kind of object. The second also refers to
    // object 99, which is never added, and must still cause no message. The real 1.0 does not
    // count as type 1.
    const Case cases[] = {
        { "tiling pattern not a stream", false, "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 >>" },
        { "shading pattern as a stream", true, "/PatternType 2 /Shading 99 0 R" },
        { "type 3", false, "<< /PatternType 3 >>" },
        { "real type", false, "<< /PatternType 1.0 >>" },
        { "no type", false, "<< /Shading << >> >>" },
        { "not a dictionary", false, "[/PatternType 1]" },
        { "shading pattern without a shading", false, "<< /PatternType 2 >>" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectDoc doc;
        const int num = c.stream ? doc.addStream(c.body, "") : doc.add(c.body);
        Object obj = doc.fetch(num);
        ErrorCapture errors;
        EXPECT_EQ(GfxPattern::parse(nullptr, &obj, nullptr, nullptr, num), nullptr);
        // The streamed text is evaluated only when the check fails, and then there is at least one
        // record, so index 0 exists.
        EXPECT_TRUE(errors.empty()) << errors.records()[0].text;
    }
}

TEST(GfxShadingPatternTest, ParsedCopiedAndRefusedWithTheShading)
{
    ObjectDoc doc;
    // ExtGState refers to object 99, which this document doesn't add; the pattern must be produced
    // all the same.
    const int good = doc.add(std::string("<< /PatternType 2 /Matrix [1 0 0 1 10 20] /ExtGState 99 0 R /Shading ") + grayAxial + " >>");
    const int bad = doc.add("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray >> >>");
    Object goodObj = doc.fetch(good);
    std::unique_ptr<GfxPattern> p = GfxPattern::parse(nullptr, &goodObj, nullptr, nullptr, good);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->getType(), 2);
    const auto &sp = static_cast<const GfxShadingPattern &>(*p);
    EXPECT_EQ(std::vector<double>(sp.getMatrix(), sp.getMatrix() + 6), (std::vector<double> { 1, 0, 0, 1, 10, 20 }));
    ASSERT_NE(sp.getShading(), nullptr);
    EXPECT_EQ(sp.getShading()->getType(), 2);

    std::unique_ptr<GfxPattern> copied = p->copy();
    const auto &cp = static_cast<const GfxShadingPattern &>(*copied);
    // Unlike a copied tiling pattern, which shares its stream, a copied shading pattern has a
    // shading object of its own.
    EXPECT_NE(cp.getShading(), sp.getShading());
    EXPECT_EQ(cp.getShading()->getType(), 2);
    EXPECT_EQ(cp.getPatternRefNum(), good);
    EXPECT_EQ(cp.getMatrix()[5], 20);

    Object badObj = doc.fetch(bad);
    ErrorCapture errors;
    EXPECT_EQ(GfxPattern::parse(nullptr, &badObj, nullptr, nullptr, bad), nullptr);
    // The shading lacks Coords, so the message comes from reading the shading, and the pattern is
    // refused along with it. A pattern with no Shading entry at all is refused silently, as tested
    // above.
    EXPECT_TRUE(errors.contains("Missing or invalid Coords in shading dictionary"));
}

// Page resources with two levels: the outer one holds the patterns, the
// inner one redefines DeviceRGB through DefaultRGB.
class PatternResourcesTest : public ::testing::Test
{
protected:
    // Each object is added before the ones that name it, since its number is written into their
    // text. The outer resources must exist before the inner ones, which receive a plain pointer to
    // them as the next level.
    void SetUp() override
    {
        tiling = doc.addStream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << >>", "");
        shading = doc.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>");
        outer = doc.add("<< /Pattern << /PT " + std::to_string(tiling) + " 0 R /PD << /PatternType 2 /Shading " + std::to_string(shading)
                        + " 0 R >> >> /Shading << /Sh " + std::to_string(shading) + " 0 R >> >>");
        // Pattern is an array here, not a dictionary, so lookups have to pass over it and go on to
        // the outer level. DefaultRGB serves as a marker: a DeviceRGB shading read at this level
        // would not come out as csDeviceRGB.
        inner = doc.add("<< /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >> /Pattern [1 2] >>");
        outerObj = doc.fetch(outer);
        innerObj = doc.fetch(inner);
        outerRes = std::make_unique<GfxResources>(nullptr, outerObj.getDict(), nullptr);
        innerRes = std::make_unique<GfxResources>(nullptr, innerObj.getDict(), outerRes.get());
    }

    ObjectDoc doc;
    int tiling = 0, shading = 0, outer = 0, inner = 0;
    // Members are destroyed in reverse order, so the resources go before the objects whose
    // dictionaries they were built from, and the document goes last.
    Object outerObj, innerObj;
    std::unique_ptr<GfxResources> outerRes, innerRes;
};

TEST_F(PatternResourcesTest, LookupsKeepTheObjectNumberAndParseAtTheirLevel)
{
    ErrorCapture errors;
    std::unique_ptr<GfxPattern> indirect = innerRes->lookupPattern("PT", nullptr, nullptr);
    ASSERT_NE(indirect, nullptr);
    EXPECT_EQ(indirect->getType(), 1);
    EXPECT_EQ(indirect->getPatternRefNum(), tiling);

    std::unique_ptr<GfxPattern> direct = innerRes->lookupPattern("PD", nullptr, nullptr);
    ASSERT_NE(direct, nullptr) << (errors.empty() ? "" : errors.records()[0].text);
    // PD is written directly in the Pattern dictionary, so it has no object number of its own and
    // gets -1. PT is a reference and keeps the number of its target.
    EXPECT_EQ(direct->getPatternRefNum(), -1);
    // DeviceRGB is read at the outer level, where the pattern was found.
    EXPECT_EQ(static_cast<GfxShadingPattern &>(*direct).getShading()->getColorSpace()->getSpaceMode(), csDeviceRGB);

    std::unique_ptr<GfxShading> sh = innerRes->lookupShading("Sh", nullptr, nullptr);
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->getColorSpace()->getSpaceMode(), csDeviceRGB);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PatternResourcesTest, MissingNamesAreReportedOnce)
{
    ErrorCapture errors;
    EXPECT_EQ(innerRes->lookupPattern("P9", nullptr, nullptr), nullptr);
    EXPECT_EQ(innerRes->lookupShading("S9", nullptr, nullptr), nullptr);
    const auto records = errors.records();
    // Two failed lookups through two levels give two records, not four: a name is reported once,
    // after the whole chain has been searched. The inner Pattern array adds no message either.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, syntaxError);
    EXPECT_EQ(records[0].text, "Unknown pattern 'P9'");
    EXPECT_EQ(records[1].text, "Unknown shading 'S9'");
}

TEST(GfxPatternTest, SelfReferencingResourcesAreNotWalked)
{
    // A pattern whose resources name itself parses once per lookup; the
    // walk into the cell belongs to the fill, which guards it.
    ObjectDoc doc;
    // The number has to be known before the stream is added, because the stream's own text refers
    // to it.
    const int num = doc.nextNumber();
    doc.addStream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << /Pattern << /P " + std::to_string(num) + " 0 R >> >>", "/Pattern cs /P scn 0 0 1 1 re f");
    Object obj = doc.fetch(num);
    std::unique_ptr<GfxPattern> p = GfxPattern::parse(nullptr, &obj, nullptr, nullptr, num);
    ASSERT_NE(p, nullptr);
    std::vector<std::unique_ptr<GfxResources>> levels;
    // Each round opens the resources of the current pattern as a new innermost level and finds the
    // same pattern there again. If parsing followed the resources by itself, the first parse would
    // never end.
    for (int depth = 0; depth < 200; ++depth) {
        auto &tp = static_cast<GfxTilingPattern &>(*p);
        ASSERT_NE(tp.getResDict(), nullptr);
        levels.push_back(std::make_unique<GfxResources>(nullptr, tp.getResDict(), levels.empty() ? nullptr : levels.back().get()));
        // The assignment destroys the previous pattern, so tp must not be used after this line.
        p = levels.back()->lookupPattern("P", nullptr, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getPatternRefNum(), num);
    }
}

} // namespace
