// Page content: the input is one content stream, run through the interpreter
// onto a device that draws nothing, on a page whose resources give the names
// the seeds use (graphics states, a colour space, a font, a form that draws
// itself, an image, an optional-content group). The device's saves and
// restores must balance once the page is done.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fuzz/fuzz_support.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "syntax/Stream.h"

namespace {

class NullDev : public OutputDev
{
public:
    long long saves = 0;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return true; }
    bool needsNonText() override { return true; }
    void saveState(GfxState *) override { ++saves; }
    void restoreState(GfxState *) override { --saves; }
};

// The abort check bounds the work of one input (a form DAG would otherwise
// run for hours): about half a million units of work.
bool enoughWork(void *data)
{
    return ++*static_cast<long long *>(data) > 50000;
}

std::string buildPdf(const uint8_t *data, size_t size)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R >>",
        "", // 4: the content
        "<< /ExtGState << /GS1 << /LW 2 /ca 0.5 /D [[3 1] 0] /SMask /None /TR /Identity /BM /Multiply >>"
        " /GS2 << /SMask << /S /Luminosity /G 6 0 R >> /Font [8 0 R 12] >> >>"
        " /ColorSpace << /CS0 /DeviceRGB >> /Font << /F1 8 0 R >> /XObject << /X1 6 0 R /X2 7 0 R >>"
        " /Properties << /L1 9 0 R >> >>",
        "", // 6: a form that draws itself
        "", // 7: an image
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /OCG /Name (Layer) >>",
    };
    auto stream = [](const std::string &dict, const std::string &body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    };
    objects[3] = stream("", std::string(reinterpret_cast<const char *>(data), size));
    objects[5] = stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency >> /Resources 5 0 R", "0 0 1 1 re f /X1 Do /GS2 gs");
    objects[6] = stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string("\x00\x40\x80\xff", 4));

    return assemblePdf(objects);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    const std::string pdf = buildPdf(data, size);
    PDFDoc doc(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
    if (!doc.isOk()) {
        return 0;
    }
    NullDev dev;
    long long polls = 0;
    doc.displayPage(&dev, 1, 72, 72, 0, false, true, false, enoughWork, &polls);
    if (dev.saves != 0) {
        __builtin_trap();
    }
    return 0;
}
