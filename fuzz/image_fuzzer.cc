// Image resources on the raster device: the input is one image XObject (its
// dictionary entries, then optionally the keyword "stream", an end of line
// and the stored data), drawn upright, flipped, rotated, sheared and tiny on
// a 64 x 64 page. The page offers a Matte soft mask (6 0 R) and a stencil
// mask (7 0 R) for /SMask and /Mask to name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/PDFDoc.h"
#include "fuzz/fuzz_support.h"
#include "raster/SplashOutputDev.h"
#include "syntax/Stream.h"

namespace {

bool enoughWork(void *data)
{
    return ++*static_cast<long long *>(data) > 20000;
}

std::string buildPdf(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t keyword = input.find("stream");
    std::string entries(input.substr(0, keyword));
    std::string body;
    if (keyword != std::string_view::npos) {
        size_t start = keyword + 6;
        if (start < size && input[start] == '\r') {
            ++start;
        }
        if (start < size && input[start] == '\n') {
            ++start;
        }
        body = std::string(input.substr(start));
    }
    auto stream = [](const std::string &dict, const std::string &text) {
        return "<< " + dict + " /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    };
    const std::string content = "q 60 0 0 60 2 2 cm /Im Do Q q 30 0 0 -30 4 60 cm /Im Do Q q -20 0 0 20 60 4 cm /Im Do Q"
                                " q 0 30 -30 0 50 10 cm /Im Do Q q 21 21 -21 21 32 2 cm /Im Do Q q 40 10 5 30 5 5 cm /Im Do Q"
                                " q 0.5 0 0 0.5 10 10 cm /Im Do Q q 1e6 0 0 1e6 -5e5 -5e5 cm /Im Do Q";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 64] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>",
        stream("", content),
        stream("/Type /XObject /Subtype /Image " + entries, body),
        stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 16 /ColorSpace /DeviceGray /Matte [0.5 0.5 0.5]",
               std::string(32, '\x80')),
        stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true", std::string("\x0f\xf0\x0f\xf0\x0f\xf0\x0f\xf0", 8)),
    };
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
    static const SplashColorMode modes[] = { splashModeRGB8, splashModeMono8, splashModeCMYK8, splashModeXBGR8, splashModeMono1, splashModeDeviceN8 };
    const SplashColorMode mode = modes[size % 6];
    const unsigned char paper[splashMaxColorComps] = { 255, 255, 255, 255, 0, 0, 0, 0 };
    SplashOutputDev dev(mode, 1, false, paper);
    dev.startDoc(&doc);
    long long polls = 0;
    doc.displayPage(&dev, 1, 72, 72, 0, false, true, false, enoughWork, &polls);
    return 0;
}
