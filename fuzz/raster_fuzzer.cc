// Drives the rasterizer with paths, matrices, dashes, clips, blend modes and
// glyphs read from the input, on a small bitmap of any colour mode.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBlend.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashScreen.h"

namespace {

// Turns the input into a sequence of decisions, consumed from front to back. Past the end it
// supplies zeros, so an operation cut short by the end of the input still gets all its operands.
class Reader
{
public:
    Reader(const uint8_t *dataA, size_t sizeA) : data(dataA), size(sizeA) {}

    bool more() const { return pos < size; }
    int byte() { return pos < size ? data[pos++] : 0; }

    // Mostly moderate coordinates, sometimes the values that break
    // arithmetic.
    double number()
    {
        // Besides NaN and the infinities, the table holds values just outside the 32-bit int
        // range, 2147483648 and -2147483649, and 715827882.7, which fits in an int but exceeds
        // 2^31 when tripled.
        static const double special[] = { std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          1e300,
                                          -1e300,
                                          0,
                                          2147483648.0,
                                          -2147483649.0,
                                          715827882.7,
                                          1e-300,
                                          1e12,
                                          0.5 };
        const int selector = byte();
        if (selector < 12) {
            return special[selector];
        }
        // The two bytes form a signed 16-bit value. Selectors 12 to 127 divide it by 64, giving
        // about -512 to 512 in fine steps; higher ones divide by 8, giving about -4096 to 4096. A
        // raw value of 320 becomes 5 or 40.
        const int16_t raw = static_cast<int16_t>((byte() << 8) | byte());
        return raw / (selector < 128 ? 64.0 : 8.0);
    }

private:
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUpFuzzing();
    Reader in(data, size);
    const auto mode = static_cast<SplashColorMode>(in.byte() % 7);
    // One byte feeds several settings, so they are not independent. With flags 45, the third
    // bitmap argument is 2, both bitmap booleans are false, the screen kind is 2, the Splash
    // boolean is true and the final conversion mode is 0.
    const int flags = in.byte();
    // Both sides lie in 1 to 64, so the bitmap is never empty and each operation stays cheap.
    const int width = 1 + in.byte() % 64, height = 1 + in.byte() % 64;
    SplashBitmap bitmap(width, height, 1 + (flags >> 5), mode, (flags & 2) != 0, (flags & 4) == 0);
    SplashScreenParams params;
    params.kind = (flags >> 3) % 3;
    params.size = 2 + in.byte() % 16;
    params.radius = in.byte() % 4;
    Splash splash(&bitmap, (flags & 1) != 0, &params);
    splash.setThinLineMode(static_cast<SplashThinLineMode>(in.byte() % 3));
    SplashColor color = {};
    for (unsigned char &c : color) {
        c = static_cast<unsigned char>(in.byte());
    }
    splash.clear(color, static_cast<unsigned char>(in.byte()));

    SplashPath path;
    // Glyph pixels live outside the loop, so the pointer stored in a glyph stays valid during the
    // fill calls. The 64 bytes must cover the largest glyph chosen in case 22.
    std::vector<unsigned char> glyphData(64);
    int steps = 0;
    // At most 399 operations run, which bounds the time spent on a long input.
    while (in.more() && ++steps < 400) {
        switch (in.byte() % 26) {
        case 0:
            path.moveTo(in.number(), in.number());
            break;
        case 1:
        case 2:
            path.lineTo(in.number(), in.number());
            break;
        case 3: {
            // Reading into locals one after another fixes which bytes become which coordinate.
            const double x1 = in.number(), y1 = in.number(), x2 = in.number(), y2 = in.number(), x3 = in.number(), y3 = in.number();
            path.curveTo(x1, y1, x2, y2, x3, y3);
            break;
        }
        case 4:
            path.close(in.byte() & 1);
            break;
        case 5: {
            // The first three values run from -8 to 247, so hints can carry negative indices and
            // indices past the end of the path.
            const int a = in.byte() - 8, b = in.byte() - 8, c = in.byte() - 8, d = in.byte();
            path.addStrokeAdjustHint(a, b, c, d);
            break;
        }
        case 6:
            splash.fill(path, in.byte() & 1);
            break;
        case 7:
            splash.stroke(path);
            break;
        case 8:
            splash.xorFill(path, in.byte() & 1);
            break;
        case 9:
            splash.clipToPath(path, in.byte() & 1);
            break;
        case 10: {
            const double x0 = in.number(), y0 = in.number(), x1 = in.number(), y1 = in.number();
            splash.clipToRect(x0, y0, x1, y1);
            break;
        }
        case 11: {
            const double x0 = in.number(), y0 = in.number(), x1 = in.number(), y1 = in.number();
            splash.clipResetToRect(x0, y0, x1, y1);
            break;
        }
        case 12: {
            double m[6];
            for (double &v : m) {
                // Dividing by 16 keeps ordinary entries within about -256 to 256, while NaN and
                // the infinities pass through unchanged.
                v = in.number() / 16;
            }
            splash.setMatrix(m);
            break;
        }
        case 13:
            splash.setLineWidth(in.number());
            break;
        case 14:
            // Values run from 0 to 3, one more than the cap and join styles 0 to 2 that PDF
            // defines.
            splash.setLineCap(in.byte() % 4);
            splash.setLineJoin(in.byte() % 4);
            break;
        case 15:
            splash.setMiterLimit(in.number());
            break;
        case 16: {
            // Zero to four dash lengths; the empty array is a valid case and means a solid line in
            // PDF.
            std::vector<double> dash(in.byte() % 5);
            for (double &d : dash) {
                d = in.number();
            }
            splash.setLineDash(std::move(dash), in.number());
            break;
        }
        case 17:
            splash.saveState();
            break;
        case 18:
            // Nothing pairs this with an earlier save, so a restore can arrive with no saved
            // state.
            splash.restoreState();
            break;
        case 19:
            splash.setBlendFunc(blendRoutineTable[in.byte() % 16]);
            break;
        case 20:
            splash.setFillAlpha(in.byte() / 255.0);
            // Dividing by 200 lets the stroke alpha reach 1.275, above the normal maximum of 1,
            // while the fill alpha stays within 0 to 1.
            splash.setStrokeAlpha(in.byte() / 200.0);
            break;
        case 21: {
            SplashColor c = {};
            for (unsigned char &v : c) {
                v = static_cast<unsigned char>(in.byte());
            }
            if (in.byte() & 1) {
                // No pointer to the new pattern is kept here, so this relies on splash taking
                // ownership.
                splash.setFillPattern(new SplashSolidColor(c));
            } else {
                splash.setStrokePattern(new SplashSolidColor(c));
            }
            break;
        }
        case 22: {
            SplashGlyphBitmap glyph;
            glyph.aa = in.byte() & 1;
            // Width is at most 8 and height at most 7, so even at one byte per pixel a glyph needs
            // 56 of the 64 bytes in glyphData. Raising either modulus means enlarging that buffer.
            glyph.w = in.byte() % 9;
            glyph.h = in.byte() % 8;
            glyph.x = in.byte() - 128;
            glyph.y = in.byte() - 128;
            for (unsigned char &v : glyphData) {
                v = static_cast<unsigned char>(in.byte());
            }
            glyph.data = glyphData.data();
            // Positions run from -64 to 191 on a bitmap at most 64 pixels wide and high, so glyphs
            // also fall partly or wholly outside it.
            const int x = in.byte() - 64, y = in.byte() - 64;
            splash.fillGlyph2(x, y, &glyph, in.byte() & 1);
            splash.fillGlyph(in.number(), in.number(), &glyph);
            break;
        }
        case 23:
            splash.setStrokeAdjust(in.byte() & 1);
            splash.setFlatness(in.number());
            break;
        case 24:
            splash.setOverprintMask(static_cast<unsigned int>(in.byte()), in.byte() & 1);
            break;
        default:
            // Reached for operation 25 alone; it starts an empty path, where the segment cases
            // above keep adding to the current one.
            path = SplashPath();
            break;
        }
    }
    // The conversion needs pixel data, and the one-bit mode is left out of it.
    if (bitmap.getDataPtr() && mode != splashModeMono1) {
        bitmap.convertToXBGR(static_cast<SplashBitmap::ConversionMode>(flags % 3));
    }
    return 0;
}
