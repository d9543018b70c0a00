/*
 * Converts device gray, RGB and CMYK colours to gray, RGB, CMYK and DeviceN, and RGBA lines to
 * premultiplied ARGB. Single colours are fixed-point components, where 0x10000 is 1.0, and their
 * results are clamped to the valid range. Image lines work on bytes instead, and the caller
 * supplies length pixels of input and enough room for the output. DeviceN results carry C, M, Y
 * and K in channels 0 to 3 and zeros in the others. CMYK to RGB is the costly path: it blends
 * sixteen corner colours, and the line methods cache the last pixel to avoid repeating that work.
 */
#include <cstdint>
#include <cstring>

#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxColorSpaceInternal.h"

// DeviceGray

GfxDeviceGrayColorSpace::GfxDeviceGrayColorSpace() = default;

GfxDeviceGrayColorSpace::~GfxDeviceGrayColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxDeviceGrayColorSpace::copy() const
{
    return std::make_unique<GfxDeviceGrayColorSpace>();
}

void GfxDeviceGrayColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    *gray = clampComponent(color->c[0]);
}

void GfxDeviceGrayColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    rgb->r = rgb->g = rgb->b = clampComponent(color->c[0]);
}

void GfxDeviceGrayColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    // Gray is printed with black ink alone, so the three coloured inks stay empty.
    cmyk->c = cmyk->m = cmyk->y = 0;
    // Subtracting in long long keeps an extreme component from overflowing before the clamp. Gray
    // 0x4000 gives K 0xC000.
    cmyk->k = clampComponent64(gfxColorComp1 - static_cast<long long>(color->c[0]));
}

void GfxDeviceGrayColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    // Clears the whole channel array, so spot channels hold no leftovers from the caller's
    // variable.
    std::memset(deviceN->c, 0, sizeof deviceN->c);
    deviceN->c[3] = clampComponent64(gfxColorComp1 - static_cast<long long>(color->c[0]));
}

void GfxDeviceGrayColorSpace::getGrayLine(unsigned char *in, unsigned char *out, int length)
{
    // The guard matters because a negative length cast to size_t would become a huge copy.
    if (length > 0) {
        std::memcpy(out, in, static_cast<size_t>(length));
    }
}

void GfxDeviceGrayColorSpace::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    for (int i = 0; i < length; ++i) {
        // Multiplying by 0x010101 repeats the byte in the R, G and B positions: 0x80 becomes
        // 0x808080. The top byte stays 0.
        out[i] = in[i] * 0x010101u;
    }
}

void GfxDeviceGrayColorSpace::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, out += 3) {
        out[0] = out[1] = out[2] = in[i];
    }
}

void GfxDeviceGrayColorSpace::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, out += 4) {
        out[0] = out[1] = out[2] = in[i];
        // The fourth byte is padding in the RGBX layout and is set to 255 so that it has a defined
        // value.
        out[3] = 255;
    }
}

// Gray 0 is black: all of it goes to K as 255 - G, as in the value form.
void GfxDeviceGrayColorSpace::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, out += 4) {
        out[0] = out[1] = out[2] = 0;
        out[3] = static_cast<unsigned char>(255 - in[i]);
    }
}

void GfxDeviceGrayColorSpace::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, out += 8) {
        // A DeviceN pixel is 8 bytes: four process inks, then four spot channels. Zeroing all of
        // them first leaves just K to be written.
        std::memset(out, 0, 8);
        out[3] = static_cast<unsigned char>(255 - in[i]);
    }
}

void GfxDeviceGrayColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = 0;
}

// DeviceRGB

GfxDeviceRGBColorSpace::GfxDeviceRGBColorSpace() = default;

GfxDeviceRGBColorSpace::~GfxDeviceRGBColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxDeviceRGBColorSpace::copy() const
{
    return std::make_unique<GfxDeviceRGBColorSpace>();
}

void GfxDeviceRGBColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    *gray = deviceRGBToGray(color->c[0], color->c[1], color->c[2]);
}

void GfxDeviceRGBColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    rgb->r = clampComponent(color->c[0]);
    rgb->g = clampComponent(color->c[1]);
    rgb->b = clampComponent(color->c[2]);
}

void GfxDeviceRGBColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    // Takes the ink common to all three complements out as K. For R, G, B of 0.25, 0.5, 0.75 the
    // complements are 0.75, 0.5, 0.25, so K is 0.25 and C, M, Y become 0.5, 0.25, 0.
    rgbToCMYK(color->c[0], color->c[1], color->c[2], cmyk);
}

void GfxDeviceRGBColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    GfxCMYK cmyk;
    // Going through getCMYK keeps the DeviceN inks identical to the CMYK result for the same
    // colour.
    getCMYK(color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

void GfxDeviceRGBColorSpace::getGrayLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, in += 3) {
        // The integer weights add up to 65536, so the shift by 16 divides by their sum: white
        // gives 255 and the result fits a byte without a clamp.
        out[i] = static_cast<unsigned char>((19595 * in[0] + 38469 * in[1] + 7472 * in[2]) >> 16);
    }
}

void GfxDeviceRGBColorSpace::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    for (int i = 0; i < length; ++i, in += 3) {
        // Packs the pixel as 0x00RRGGBB. The casts make the shifts unsigned.
        out[i] = (static_cast<unsigned int>(in[0]) << 16) | (static_cast<unsigned int>(in[1]) << 8) | in[2];
    }
}

void GfxDeviceRGBColorSpace::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    if (length > 0) {
        // Input and output share the same 3-byte layout, so the line is copied whole. Widening
        // length before multiplying keeps the byte count from overflowing an int.
        std::memcpy(out, in, static_cast<size_t>(length) * 3);
    }
}

void GfxDeviceRGBColorSpace::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

void GfxDeviceRGBColorSpace::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, in += 3, out += 4) {
        rgbBytesToCMYKBytes(in, out);
    }
}

void GfxDeviceRGBColorSpace::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, in += 3, out += 8) {
        // Writes the first four bytes of the pixel; the memset then clears the four spot bytes,
        // which would otherwise keep old contents.
        rgbBytesToCMYKBytes(in, out);
        std::memset(out + 4, 0, 4);
    }
}

void GfxDeviceRGBColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = color->c[1] = color->c[2] = 0;
}

// DeviceRGBA

GfxDeviceRGBAColorSpace::GfxDeviceRGBAColorSpace() = default;

GfxDeviceRGBAColorSpace::~GfxDeviceRGBAColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxDeviceRGBAColorSpace::copy() const
{
    return std::make_unique<GfxDeviceRGBAColorSpace>();
}

void GfxDeviceRGBAColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = color->c[1] = color->c[2] = 0;
}

// Reads R, G, B, A bytes and writes 0xAARRGGBB words whose colours are already scaled by alpha.
// The scaling shifts by 8 rather than dividing: colour 200 at alpha 128 gives 25600 >> 8 = 100.
void GfxDeviceRGBAColorSpace::getARGBPremultipliedLine(unsigned char *in, unsigned int *out, int length)
{
    for (int i = 0; i < length; ++i, in += 4) {
        const unsigned int a = in[3];
        out[i] = (a << 24) | (((in[0] * a) >> 8) << 16) | (((in[1] * a) >> 8) << 8) | ((in[2] * a) >> 8);
    }
}

// DeviceCMYK

namespace {

// sRGB of each corner of the CMYK cube, indexed by c·8 + m·4 + y·2 + k.
constexpr double cmykCubeCorners[16][3] = {
    { 1, 1, 1 },                //
    { 0.1373, 0.1216, 0.1255 }, // k
    { 1, 0.949, 0 },            // y
    { 0.1098, 0.102, 0 },       // y k
    { 0.9255, 0, 0.549 },       // m
    { 0.1412, 0, 0 },           // m k
    { 0.9294, 0.1098, 0.1412 }, // m y
    { 0.1333, 0, 0 },           // m y k
    { 0, 0.6784, 0.9373 },      // c
    { 0, 0.0588, 0.1412 },      // c k
    { 0, 0.651, 0.3137 },       // c y
    { 0, 0.0745, 0 },           // c y k
    { 0.1804, 0.1922, 0.5725 }, // c m
    { 0, 0, 0.0078 },           // c m k
    { 0.2118, 0.2119, 0.2235 }, // c m y
    { 0, 0, 0 },                // c m y k
};

// Multilinear interpolation between the corners: the sum over the corners
// of their values weighted by the product of ink (or 1 - ink) per ink. Ink
// values outside [0, 1] extrapolate; the callers clamp.
void cmykToRGBUnit(double c, double m, double y, double k, double rgb[3])
{
    // Ordered so that the index is c·2 + m. With the y and k steps below, weights[4 * i + y·2 + k]
    // lines up with the corner table, and reordering either one would mix up the colours.
    const double cm[4] = { (1 - c) * (1 - m), (1 - c) * m, c * (1 - m), c * m };
    double weights[16];
    for (int i = 0; i < 4; ++i) {
        const double cmy0 = cm[i] * (1 - y), cmy1 = cm[i] * y;
        weights[4 * i] = cmy0 * (1 - k);
        weights[4 * i + 1] = cmy0 * k;
        weights[4 * i + 2] = cmy1 * (1 - k);
        weights[4 * i + 3] = cmy1 * k;
    }
    double r = 0, g = 0, b = 0;
    // The weights sum to 1, so a pure corner returns exactly its table colour and everything else
    // is a blend of the corners.
    for (int corner = 0; corner < 16; ++corner) {
        r += weights[corner] * cmykCubeCorners[corner][0];
        g += weights[corner] * cmykCubeCorners[corner][1];
        b += weights[corner] * cmykCubeCorners[corner][2];
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

void cmykBytesToRGBBytes(const unsigned char *cmyk, unsigned char *rgb)
{
    double unit[3];
    // Bytes are scaled to [0, 1], clamped after the blend and then truncated. K 255 alone hits the
    // second corner: 0.1373 · 255 = 35.01, so red becomes 35.
    cmykToRGBUnit(cmyk[0] / 255.0, cmyk[1] / 255.0, cmyk[2] / 255.0, cmyk[3] / 255.0, unit);
    for (int i = 0; i < 3; ++i) {
        rgb[i] = static_cast<unsigned char>(clampUnit(unit[i]) * 255);
    }
}

// Converts a line's pixels, remembering the last one: image lines repeat
// pixels, and the interpolation is the costly part.
class CMYKLineConverter
{
public:
    // Returns a pointer to this object's own buffer, which the next call may overwrite, so callers
    // must use the three bytes before converting another pixel.
    const unsigned char *convert(const unsigned char *cmyk)
    {
        std::uint32_t key;
        // Copying the four bytes into an integer allows one comparison per pixel without needing
        // aligned input. Byte order does not matter, since the key is just tested for equality.
        std::memcpy(&key, cmyk, 4);
        // Without the valid flag, a first pixel with no ink would match the initial lastKey of 0
        // and return the zeroed buffer, which is black instead of white.
        if (!valid || key != lastKey) {
            cmykBytesToRGBBytes(cmyk, lastRGB);
            lastKey = key;
            valid = true;
        }
        return lastRGB;
    }

private:
    bool valid = false;
    std::uint32_t lastKey = 0;
    unsigned char lastRGB[3] = {};
};

} // namespace

GfxDeviceCMYKColorSpace::GfxDeviceCMYKColorSpace() = default;

GfxDeviceCMYKColorSpace::~GfxDeviceCMYKColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxDeviceCMYKColorSpace::copy() const
{
    return std::make_unique<GfxDeviceCMYKColorSpace>();
}

void GfxDeviceCMYKColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    // Taken as doubles so that the weighted sum below cannot overflow. Full K, or full C, M and Y
    // together, brings the gray down to 0, and heavier ink goes negative and is clamped.
    const double c = color->c[0], m = color->c[1], y = color->c[2], k = color->c[3];
    *gray = roundedComponent(gfxColorComp1 - k - 0.3 * c - 0.59 * m - 0.11 * y + 0.5);
}

void GfxDeviceCMYKColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    double unit[3];
    cmykToRGBUnit(componentToDouble(color->c[0]), componentToDouble(color->c[1]), componentToDouble(color->c[2]), componentToDouble(color->c[3]), unit);
    // The blend extrapolates when an ink lies outside [0, 1], so the result needs its own clamp.
    rgb->r = clampComponent(doubleToComponent(unit[0]));
    rgb->g = clampComponent(doubleToComponent(unit[1]));
    rgb->b = clampComponent(doubleToComponent(unit[2]));
}

void GfxDeviceCMYKColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    cmyk->c = clampComponent(color->c[0]);
    cmyk->m = clampComponent(color->c[1]);
    cmyk->y = clampComponent(color->c[2]);
    cmyk->k = clampComponent(color->c[3]);
}

void GfxDeviceCMYKColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    GfxCMYK cmyk;
    getCMYK(color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

void GfxDeviceCMYKColorSpace::getRGBLine(unsigned char *in, unsigned int *out, int length)
{
    // One converter per line: the cache lives on the stack, so calls share no state.
    CMYKLineConverter converter;
    for (int i = 0; i < length; ++i, in += 4) {
        const unsigned char *rgb = converter.convert(in);
        out[i] = (static_cast<unsigned int>(rgb[0]) << 16) | (static_cast<unsigned int>(rgb[1]) << 8) | rgb[2];
    }
}

void GfxDeviceCMYKColorSpace::getRGBLine(unsigned char *in, unsigned char *out, int length)
{
    CMYKLineConverter converter;
    for (int i = 0; i < length; ++i, in += 4, out += 3) {
        // Copies the bytes out at once, before the next convert call can replace them.
        std::memcpy(out, converter.convert(in), 3);
    }
}

void GfxDeviceCMYKColorSpace::getRGBXLine(unsigned char *in, unsigned char *out, int length)
{
    CMYKLineConverter converter;
    for (int i = 0; i < length; ++i, in += 4, out += 4) {
        std::memcpy(out, converter.convert(in), 3);
        out[3] = 255;
    }
}

void GfxDeviceCMYKColorSpace::getCMYKLine(unsigned char *in, unsigned char *out, int length)
{
    if (length > 0) {
        std::memcpy(out, in, static_cast<size_t>(length) * 4);
    }
}

void GfxDeviceCMYKColorSpace::getDeviceNLine(unsigned char *in, unsigned char *out, int length)
{
    for (int i = 0; i < length; ++i, in += 4, out += 8) {
        // The inks are already in DeviceN order, so they are copied unchanged and the four spot
        // bytes are cleared.
        std::memcpy(out, in, 4);
        std::memset(out + 4, 0, 4);
    }
}

void GfxDeviceCMYKColorSpace::getDefaultColor(GfxColor *color) const
{
    color->c[0] = color->c[1] = color->c[2] = 0;
    // Black is full K here. Leaving all four components at zero would mean no ink, which is white.
    color->c[3] = gfxColorComp1;
}
