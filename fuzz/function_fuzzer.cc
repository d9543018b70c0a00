// Functions and colour spaces: the input is one object as PDF text (a name,
// an array or a dictionary), optionally followed by the keyword "stream", an
// end of line and the stored data, which make the dictionary a stream (its
// Filter applies). The object is parsed as a function and as a colour space;
// whatever parses is evaluated or converted at the edges of its ranges, and
// every converted colour must lie in [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

namespace {

void evaluateEverywhere(const Function &f)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int m = f.getInputSize();
    for (int variant = 0; variant < 8; ++variant) {
        double in[funcMaxInputs], out[funcMaxOutputs];
        for (int i = 0; i < funcMaxInputs; ++i) {
            const double lo = i < m ? f.getDomainMin(i) : 0;
            const double hi = i < m ? f.getDomainMax(i) : 1;
            const double values[] = { lo, hi, lo + (hi - lo) * 0.37, lo - 1, hi + 1, inf, -inf, nan };
            in[i] = values[(variant + i) % 8];
        }
        f.evaluate(in, out);
        f.evaluate(in, out);
    }
}

void convertEverywhere(GfxColorSpace &cs)
{
    const int comps = cs.getNumComps();
    if (comps < 0 || comps > gfxColorMaxComps) {
        __builtin_trap();
    }
    const GfxColorComponent values[] = { 0, gfxColorComp1, gfxColorComp1 / 2, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() };
    GfxColor color;
    cs.getDefaultColor(&color);
    for (int variant = -1; variant < 6; ++variant) {
        if (variant >= 0) {
            for (int i = 0; i < gfxColorMaxComps; ++i) {
                color.c[i] = values[(variant + i) % 6];
            }
        }
        GfxGray gray;
        GfxRGB rgb;
        GfxCMYK cmyk;
        GfxColor deviceN;
        cs.getGray(&color, &gray);
        cs.getRGB(&color, &rgb);
        cs.getCMYK(&color, &cmyk);
        cs.getDeviceN(&color, &deviceN);
        // Conversions clamp, so devices may index tables by the results.
        for (GfxColorComponent v : { gray, rgb.r, rgb.g, rgb.b, cmyk.c, cmyk.m, cmyk.y, cmyk.k }) {
            if (v < 0 || v > gfxColorComp1) {
                __builtin_trap();
            }
        }
    }
    if (comps == 0) {
        return;
    }
    constexpr int pixels = 7;
    unsigned char in[pixels * gfxColorMaxComps];
    for (size_t i = 0; i < sizeof in; ++i) {
        in[i] = static_cast<unsigned char>(i * 37);
    }
    unsigned char out[pixels * 8];
    unsigned int words[pixels];
    if (cs.useGetGrayLine()) {
        cs.getGrayLine(in, out, pixels);
    }
    if (cs.useGetRGBLine()) {
        cs.getRGBLine(in, words, pixels);
        cs.getRGBLine(in, out, pixels);
        cs.getRGBXLine(in, out, pixels);
    }
    if (cs.useGetCMYKLine()) {
        cs.getCMYKLine(in, out, pixels);
    }
    if (cs.useGetDeviceNLine()) {
        cs.getDeviceNLine(in, out, pixels);
    }
    double decodeLow[gfxColorMaxComps], decodeRange[gfxColorMaxComps];
    cs.getDefaultRanges(decodeLow, decodeRange, 255);
    if (auto copied = cs.copy()) {
        GfxRGB rgb;
        copied->getRGB(&color, &rgb);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t keyword = input.find("stream");
    const size_t objectEnd = keyword == std::string_view::npos ? size : keyword;

    Object obj;
    {
        Parser parser(nullptr, new MemStream(input.data(), 0, static_cast<long long>(objectEnd), Object::null()), false);
        obj = parser.getObj();
    }
    if (keyword != std::string_view::npos && obj.isDict()) {
        size_t start = keyword + 6;
        if (start < size && input[start] == '\r') {
            ++start;
        }
        if (start < size && input[start] == '\n') {
            ++start;
        }
        Stream *stream = new MemStream(input.data(), static_cast<long long>(start), static_cast<long long>(size - start), std::move(obj));
        obj = Object(stream->addFilters(stream->getDict()));
    }

    if (std::unique_ptr<Function> f = Function::parse(&obj)) {
        evaluateEverywhere(*f);
        evaluateEverywhere(*f->copy());
        f->differsFrom(f.get());
    }
    if (std::unique_ptr<GfxColorSpace> cs = GfxColorSpace::parse(nullptr, &obj, nullptr, nullptr, 0)) {
        convertEverywhere(*cs);
    }
    return 0;
}
