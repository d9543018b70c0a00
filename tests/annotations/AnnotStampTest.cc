/*
 * Exercises stamp annotations at three levels: the content streams drawn for named designs, the
 * PDF objects that custom images create and free, and the pixels an external renderer paints.
 * Tests build a small PDF in memory, cast its annotation to AnnotStamp and inspect the
 * dictionaries behind it. A stamp's appearance is made on demand, so getAppearanceResDict or a
 * display pass has to run before getAppearance returns a stream, and setIcon discards it again.
 * The last test saves the document to disk and hands it to qpdf and mutool.
 */
#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "annotations/AnnotStamp.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Draft stands last on purpose of the duplicate check below: a name that fell back to Draft would
// be stored first and then collide when Draft itself is reached. A design not listed here escapes
// the balance and uniqueness checks.
const char *const designNames[] = { "Approved", "AsIs", "Confidential", "Final", "Experimental", "Expired", "NotApproved", "NotForPublicRelease", "Sold", "Departmental", "ForComment", "ForPublicRelease", "TopSecret", "Draft" };

// A generated appearance is two nested forms. The outer one selects the opacity state and draws
// /Fm0, and the design itself is in that inner form, found through the outer form's resources.
Object innerForm(Annot *annot)
{
    // Called for its side effect: it generates the appearance that getAppearance returns on the
    // next line.
    annot->getAppearanceResDict();
    Object outer = annot->getAppearance();
    return outer.streamGetDict()->lookup("Resources").dictLookup("XObject").dictLookup("Fm0");
}

// Counts plain substring matches, and overlapping ones too because the search resumes one
// character after each hit: "aa" occurs twice in "aaa". Callers include the newline so that an
// operator matches at the end of its line.
int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(AnnotStampTest, DesignsScaleToTheRectangle)
{
    // The first rectangle is exactly twice 127.008179 x 26.484743, hence the scale of 2 expected
    // in the content below. The other two share one size, so their streams can be compared byte
    // for byte.
    AnnotFixture f({ "<< /Subtype /Stamp /Rect [0 0 254.016358 52.969486] /Name /Approved >>", "<< /Subtype /Stamp /Rect [0 0 79.758179 26.484743] /Name /Foo >>",
                     "<< /Subtype /Stamp /Rect [0 0 79.758179 26.484743] >>" },
                   "[4 0 R 5 0 R 6 0 R]");
    auto *approved = dynamic_cast<AnnotStamp *>(f.at(0));
    ASSERT_NE(approved, nullptr);
    EXPECT_EQ(approved->getIcon()->toStr(), "Approved");
    Object inner = innerForm(approved);
    const std::string content = streamBytes(inner);
    // rfind with position 0 can match just at the start, which makes this a prefix test. The q
    // after the cm and the closing Q keep the design's graphics state to itself.
    EXPECT_EQ(content.rfind("2 0 0 2 0 0 cm\nq\n", 0), 0u) << content.substr(0, 40);
    EXPECT_EQ(content.substr(content.size() - 2), "Q\n");
    EXPECT_TRUE(inner.streamGetDict()->lookup("Group").isDict());
    Object states = inner.streamGetDict()->lookup("Resources").dictLookup("ExtGState");
    EXPECT_EQ(states.dictLookup("a0").dictLookup("CA").getNum(), 0.588235);
    EXPECT_TRUE(states.dictLookup("a1").dictLookup("ca").isInt());

    // An unknown name and no name both draw the Draft design.
    auto *foo = dynamic_cast<AnnotStamp *>(f.at(1));
    auto *none = dynamic_cast<AnnotStamp *>(f.at(2));
    EXPECT_EQ(foo->getIcon()->toStr(), "Foo");
    EXPECT_EQ(none->getIcon()->toStr(), "Draft");
    // The unique_ptr turns the returned temporary into an lvalue that lives until the whole
    // comparison is done.
    EXPECT_EQ(streamBytes(*std::make_unique<Object>(innerForm(foo))), streamBytes(*std::make_unique<Object>(innerForm(none))));
    Object outer = foo->getAppearance();
    EXPECT_EQ(streamBytes(outer), "/GS0 gs\n/Fm0 Do");
}

// Walks through the designs directly, without a document or a rectangle, so the content seen here
// carries no scaling prefix to allow for.
TEST(AnnotStampTest, EveryDesignIsBalancedAndOwnsItsLettering)
{
    std::vector<std::string> seen;
    for (const char *name : designNames) {
        const GooString icon(name);
        const AnnotStampDesign &design = annotStampDesign(&icon);
        const std::string &s = design.content;
        // Each saved graphics state must be restored, or the design would leak its colours and
        // line settings into whatever is drawn after it.
        EXPECT_EQ(count(s, "q\n"), count(s, "Q\n")) << name;
        // The two sides differ as soon as a design selects a state other than a0 or a1, the two
        // names looked up in the inner form's resources above.
        EXPECT_EQ(count(s, " gs\n"), count(s, "/a0 gs\n") + count(s, "/a1 gs\n")) << name;
        EXPECT_EQ(count(s, "/a1 gs\n"), 1) << name;
        // Each m operator starts a subpath, so a design needs at least six of them to pass.
        EXPECT_GT(count(s, " m\n"), 5) << name;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), s), seen.end()) << name << " repeats a design";
        seen.push_back(s);
    }
    const GooString confidential("Confidential"), sold("Sold"), expired("Expired");
    // Confidential has 12 letters and Sold has 4. One fill-and-stroke operator per letter plus one
    // further path gives 13 and 5.
    EXPECT_EQ(count(annotStampDesign(&confidential).content, "B\n"), 12 + 1);
    EXPECT_EQ(count(annotStampDesign(&sold).content, "B\n"), 4 + 1);
    // Sets the stroke colour, the line width, and round caps and joins in one line, matched as
    // exact text; a change in number formatting fails here too.
    EXPECT_NE(annotStampDesign(&expired).content.find("0.74902 0 0 RG 3.454725 w 1 J 1 j\n"), std::string::npos);
    EXPECT_EQ(annotStampDesign(&confidential).designWidth, 155.508179);
}

TEST(AnnotStampTest, NewStampsAndIcons)
{
    AnnotFixture f({}, "");
    PDFRectangle rect(0, 0, 80, 26);
    // Built from a rectangle alone, not read from a page. It is declared after the fixture and is
    // therefore destroyed before the document it refers to.
    AnnotStamp stamp(f.doc.get(), &rect);
    EXPECT_EQ(stamp.getIcon()->toStr(), "Draft");
    // Draft is a default held by the object; the dictionary gets a /Name when setIcon is called
    // with one.
    EXPECT_FALSE(stamp.getDict()->hasKey("Name"));
    EXPECT_TRUE(stamp.getDict()->lookup("Subtype").isName("Stamp"));
    stamp.getAppearanceResDict();
    EXPECT_TRUE(stamp.getAppearance().isStream());
    GooString topSecret("TopSecret");
    stamp.setIcon(&topSecret);
    EXPECT_TRUE(stamp.getDict()->lookup("Name").isName("TopSecret"));
    // A new icon drops the drawn appearance, and nothing is drawn again until the next request.
    EXPECT_TRUE(stamp.getAppearance().isNull());
    stamp.setIcon(nullptr);
    // A null icon leaves an empty name, which is not the same as the Draft default of a new stamp.
    EXPECT_EQ(stamp.getIcon()->toStr(), "");
    // Generation never writes the document.
    stamp.getAppearanceResDict();
    EXPECT_FALSE(stamp.getDict()->hasKey("AP"));
}

struct ImageStampFixture
{
    // The rectangle is 100 x 50 and the opacity 0.75; the expected content and the ExtGState check
    // below depend on these numbers.
    ImageStampFixture() : f({ "<< /Subtype /Stamp /Rect [10 10 110 60] /CA 0.75 >>" }) { stamp = dynamic_cast<AnnotStamp *>(f.at(0)); }

    // Makes an image with the same byte in all three channels. The caller gets a new helper and
    // passes it to setCustomImage, after which the tests never delete it. The pixel buffer ends
    // with this call, so the helper cannot rely on it later.
    AnnotStampImageHelper *rgb(int width, int height, unsigned char value, Ref mask = Ref::INVALID())
    {
        std::vector<char> data(static_cast<size_t>(width) * height * 3, static_cast<char>(value));
        if (mask == Ref::INVALID()) {
            return new AnnotStampImageHelper(f.doc.get(), width, height, ColorSpace::DeviceRGB, 8, data.data(), static_cast<int>(data.size()));
        }
        return new AnnotStampImageHelper(f.doc.get(), width, height, ColorSpace::DeviceRGB, 8, data.data(), static_cast<int>(data.size()), mask);
    }
    // The helper dies on return but its image object stays in the document, so the reference alone
    // is enough to use it as a soft mask.
    Ref grayMask(int width, int height)
    {
        std::vector<char> alpha(static_cast<size_t>(width) * height, static_cast<char>(0x80));
        AnnotStampImageHelper mask(f.doc.get(), width, height, ColorSpace::DeviceGray, 8, alpha.data(), static_cast<int>(alpha.size()));
        return mask.getRef();
    }

    AnnotFixture f;
    // Borrowed from the document inside f; do not delete it or keep it beyond the fixture.
    AnnotStamp *stamp;
};

TEST(AnnotStampTest, CustomImagesWriteOneAppearanceAndFreeWhatTheyReplace)
{
    ImageStampFixture s;
    const Ref mask = s.grayMask(2, 2);
    AnnotStampImageHelper *first = s.rgb(2, 2, 0x20, mask);
    // The helper has already written its image object before any stamp uses it. The reference is
    // kept as a value because later checks ask about the object after it is freed.
    const Ref firstRef = first->getRef();
    Object image = s.f.doc->getXRef()->fetch(firstRef);
    EXPECT_EQ(image.streamGetDict()->lookupNF("SMask").getRef(), mask);
    EXPECT_TRUE(image.streamGetDict()->lookup("ColorSpace").isName("DeviceRGB"));
    // 2 x 2 pixels of three 8-bit components take 12 bytes.
    EXPECT_EQ(image.streamGetDict()->lookup("Length").getInt(), 12);
    EXPECT_FALSE(image.streamGetDict()->lookup("ImageMask").getBool());

    s.stamp->setCustomImage(first);
    const Ref ap = s.stamp->getUpdatedAppearanceStream();
    ASSERT_NE(ap, Ref::INVALID());
    EXPECT_EQ(s.stamp->getDict()->lookup("AP").dictLookupNF("N").getRef(), ap);
    Object appearance = s.f.doc->getXRef()->fetch(ap);
    const std::string name = "X" + std::to_string(firstRef.num);
    // An image fills the unit square, so the matrix scales it to the rectangle: 110 - 10 = 100
    // wide and 60 - 10 = 50 high. The resource name is X followed by the object number of the
    // image.
    EXPECT_EQ(streamBytes(appearance), "q\n/GS0 gs\n100.000 0 0 50.000 0 0 cm\n/" + name + " Do\nQ\n");
    Object resources = appearance.streamGetDict()->lookup("Resources");
    EXPECT_EQ(resources.dictLookup("XObject").dictLookupNF(name.c_str()).getRef(), firstRef);
    EXPECT_NEAR(resources.dictLookup("ExtGState").dictLookup("GS0").dictLookup("CA").getNum(), 0.75, 1e-6);

    // The replacement frees the first image with its soft mask and modifies
    // the one appearance object.
    AnnotStampImageHelper *second = s.rgb(1, 1, 0xF0);
    const Ref secondRef = second->getRef();
    s.stamp->setCustomImage(second);
    EXPECT_TRUE(isFreed(s.f.doc.get(), firstRef.num));
    EXPECT_TRUE(isFreed(s.f.doc.get(), mask.num));
    EXPECT_EQ(s.stamp->getUpdatedAppearanceStream(), ap);
    Object replaced = s.f.doc->getXRef()->fetch(ap);
    EXPECT_NE(streamBytes(replaced).find("/X" + std::to_string(secondRef.num) + " Do"), std::string::npos);

    // Clearing frees the image and the appearance that names it.
    s.stamp->clearCustomImage();
    EXPECT_TRUE(isFreed(s.f.doc.get(), secondRef.num));
    EXPECT_TRUE(isFreed(s.f.doc.get(), ap.num));
    EXPECT_FALSE(s.stamp->getDict()->hasKey("AP"));
    EXPECT_EQ(s.stamp->getCustomImage(), nullptr);
    EXPECT_TRUE(s.stamp->getAppearance().isNull());
    // Display generates the named design again, but in memory: /AP stays absent from the
    // dictionary.
    displayOnce(s.f.doc.get());
    EXPECT_TRUE(s.stamp->getAppearance().isStream()) << "the design is drawn again";
    EXPECT_FALSE(s.stamp->getDict()->hasKey("AP"));
}

// With nothing to remove, neither call may touch the document: no modified mark and no /M date.
TEST(AnnotStampTest, ClearingWithoutImageChangesNothing)
{
    ImageStampFixture s;
    s.stamp->setCustomImage(nullptr);
    s.stamp->clearCustomImage();
    EXPECT_FALSE(s.f.doc->getXRef()->isModified());
    EXPECT_FALSE(s.stamp->getDict()->hasKey("M"));
}

TEST(AnnotStampTest, BadImagesAreRefused)
{
    ImageStampFixture s;
    // A refused image must add no object, so this count has to be the same after the loop.
    const int before = s.f.doc->getXRef()->getNumObjects();
    char data[16] = {};
    struct Case
    {
        // The colour space is a plain int so that values outside the enumeration, such as -1, can
        // be cast and passed in. Length is what the caller claims; the largest, 16, still fits the
        // data buffer.
        int width, height, space, bits, length;
        const char *message;
    } cases[] = {
        { 2, 2, 1, 8, 11, "does not match its size" },
        { 2, 2, 1, 8, 13, "does not match its size" },
        { 2, 2, 3, 8, 16, "colour space 3" },
        { 2, 2, -1, 8, 4, "colour space -1" },
        { 0, 2, 0, 8, 0, "Bad stamp image" },
        { 2, 2, 0, 3, 2, "Bad stamp image" },
        // Rows of 1-bit gray start on byte boundaries: 3 pixels take 1 byte.
        { 3, 2, 0, 1, 3, "does not match its size" },
    };
    for (const Case &c : cases) {
        ErrorCapture errors;
        auto *helper = new AnnotStampImageHelper(s.f.doc.get(), c.width, c.height, static_cast<ColorSpace>(c.space), c.bits, data, c.length);
        EXPECT_FALSE(helper->isOk()) << c.message;
        EXPECT_TRUE(errors.contains(c.message)) << c.message;
        // Passing on a helper that is not ok must leave the stamp without an image and without an
        // /AP.
        s.stamp->setCustomImage(helper);
        EXPECT_EQ(s.stamp->getCustomImage(), nullptr);
    }
    EXPECT_EQ(s.f.doc->getXRef()->getNumObjects(), before);
    EXPECT_FALSE(s.stamp->getDict()->hasKey("AP"));
    // The accepted partner of the last case: two rows of one byte each make 2 bytes, where 3 was
    // refused. It comes after the object count check because a good image adds an object.
    AnnotStampImageHelper fine(s.f.doc.get(), 3, 2, ColorSpace::DeviceGray, 1, data, 2);
    EXPECT_TRUE(fine.isOk());
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps the PDF bytes and their offsets unchanged. The stream closes on return, so
    // the tools can read the whole file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The pixel at (x, y) of a binary PPM.
const unsigned char *pixelAt(const std::string &ppm, int x, int y)
{
    int width = 0, height = 0, maxValue = 0, used = 0;
    // %n stores the characters consumed and is not counted in the result, so 3 means the header
    // was read. Coordinates are checked against the upper bounds alone; callers pass values of
    // zero or more.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &used) != 3 || x >= width || y >= height) {
        return nullptr;
    }
    // One whitespace byte separates the header from the pixels. For "P6\n612 792\n255\n" used is
    // 14 and the pixels start at byte 15, three bytes each, row by row from the top.
    const size_t at = static_cast<size_t>(used) + 1 + (static_cast<size_t>(y) * width + x) * 3;
    // The pointer refers into ppm and is valid while that string is. Truncated output gives null
    // instead of a read past the end.
    return at + 3 <= ppm.size() ? reinterpret_cast<const unsigned char *>(ppm.data()) + at : nullptr;
}

// A custom stamp with alpha, saved incrementally: qpdf finds the file sound
// and mutool draws the image blended over white.
TEST(AnnotStampTest, MutoolDrawsTheCustomImage)
{
    // An absent tool fails the test instead of skipping it.
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    int probe = 0;
    runTool("mutool -v 2>&1", &probe);
    ASSERT_EQ(toolExitCode(probe), 0) << "mutool is needed: scripts/install-deps installs it";

    AnnotFixture f({ "<< /Type /Annot /Subtype /Stamp /Rect [100 100 300 200] /F 4 >>" });
    auto *stamp = dynamic_cast<AnnotStamp *>(f.at(0));
    const int w = 20, h = 10;
    std::vector<char> rgb, alpha;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The left half is red and the right half blue; the top five rows are opaque and the
            // bottom five have alpha 0x80. A flipped or shifted image therefore shows in the
            // colours.
            rgb.push_back(x < w / 2 ? char(0xFF) : 0);
            rgb.push_back(0);
            rgb.push_back(x < w / 2 ? 0 : char(0xFF));
            alpha.push_back(y < h / 2 ? char(0xFF) : char(0x80));
        }
    }
    AnnotStampImageHelper mask(f.doc.get(), w, h, ColorSpace::DeviceGray, 8, alpha.data(), static_cast<int>(alpha.size()));
    stamp->setCustomImage(new AnnotStampImageHelper(f.doc.get(), w, h, ColorSpace::DeviceRGB, 8, rgb.data(), static_cast<int>(rgb.size()), mask.getRef()));
    GooString icon("Approved");
    // Setting an icon while an image is present must not bring the named design back: the pixels
    // below are compared with the image.
    stamp->setIcon(&icon);
    stamp->setOpacity(1);
    // The setters dropped the written appearance; the next use writes it again.
    stamp->updateAppearanceResDict();
    const std::string path = tempPath("custom-stamp.pdf");
    const std::string saved = savePdf(f.doc.get(), standardWrite);
    ASSERT_FALSE(saved.empty());
    writeFile(path, saved);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;

    // At 72 dpi one point is one pixel, so page coordinates can be used directly. Error text is
    // dropped to keep it out of the picture bytes, and a failed draw shows up below as a null
    // pixel.
    const std::string ppm = runTool("mutool draw -r 72 -F ppm -o - " + shellQuote(path) + " 2>/dev/null", &status);
    // Page y runs down from 792: the stamp covers x 100-300, y 592-692, each
    // image pixel 10 x 10 device pixels, blended over white paper.
    long inside = 0, good = 0;
    // Leaves out a border of one pixel, where the renderer may smooth the edges: 98 rows of 198
    // pixels remain, 19404 in total.
    for (int y = 593; y < 691; ++y) {
        for (int x = 101; x < 299; ++x) {
            const unsigned char *px = pixelAt(ppm, x, y);
            ASSERT_NE(px, nullptr);
            // Pixel (205, 650) gives ix 10 and iy 5, the first blue column in the half-transparent
            // rows.
            const int ix = (x - 100) / 10, iy = (y - 592) / 10;
            const size_t i = static_cast<size_t>(iy * w + ix);
            const double a = static_cast<unsigned char>(alpha[i]) / 255.0;
            bool near = true;
            for (int c = 0; c < 3; ++c) {
                // Source over white: red at alpha 128/255 gives 255 for the red channel and 255 -
                // 128 = 127 for the other two. A pixel counts as good when each channel is within
                // 16 of this.
                const double expected = static_cast<unsigned char>(rgb[3 * i + c]) * a + 255 * (1 - a);
                near = near && std::abs(px[c] - expected) <= 16;
            }
            ++inside;
            good += near;
        }
    }
    // At least 99 percent must match, in integers: of 19404 pixels at most 194 may be off, which
    // leaves room for smoothing between image pixels.
    EXPECT_GE(good * 100, inside * 99) << good << " of " << inside;
    // A point outside the stamp has to stay pure white, so the stamp paints nothing beyond its
    // rectangle there.
    const unsigned char *paper = pixelAt(ppm, 50, 50);
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper[0] + paper[1] + paper[2], 3 * 255);
}

} // namespace
