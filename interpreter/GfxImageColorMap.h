#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "interpreter/GfxColor.h"

class GfxColorSpace;
class Object;

// The sample-to-colour map of one image: BitsPerComponent, Decode and the
// colour space folded into per-sample-value tables built once. Samples arrive
// as one byte per component (deeper samples as their top 8 bits), so every
// table has at most 256 entries.
class VELDRIN_EXPORT GfxImageColorMap
{
public:
    // bitsA: BitsPerComponent (1 to 30); decode: the Decode entry, a null
    // object when absent. Test isOk afterwards.
    GfxImageColorMap(int bitsA, Object *decode, std::unique_ptr<GfxColorSpace> colorSpaceA);
    // Deep copy of a valid map.
    explicit GfxImageColorMap(const GfxImageColorMap *other);
    GfxImageColorMap(const GfxImageColorMap &) = delete;
    GfxImageColorMap &operator=(const GfxImageColorMap &) = delete;
    ~GfxImageColorMap();

    std::unique_ptr<GfxImageColorMap> copy() const { return std::make_unique<GfxImageColorMap>(this); }

    bool isOk() const { return ok; }
    GfxColorSpace *getColorSpace() const { return colorSpace.get(); }
    int getNumPixelComps() const { return nComps; }
    int getBits() const { return bits; }
    double getDecodeLow(int i) const { return decodeLow[i]; }
    double getDecodeHigh(int i) const { return decodeLow[i] + decodeRange[i]; }

    bool useRGBLine() const;
    bool useCMYKLine() const;
    bool useDeviceNLine() const;

    // x points at the pixel's getNumPixelComps() component bytes.
    void getGray(const unsigned char *x, GfxGray *gray) const;
    void getRGB(const unsigned char *x, GfxRGB *rgb) const;
    void getCMYK(const unsigned char *x, GfxCMYK *cmyk) const;
    void getDeviceN(const unsigned char *x, GfxColor *deviceN) const;
    // The decoded component values themselves, without the tables.
    void getColor(const unsigned char *x, GfxColor *color) const;

    // in holds length pixels of component bytes and may be rewritten. Outputs
    // per pixel: 1 byte gray; one 0x00RRGGBB word; 3 bytes RGB; 4 bytes RGB
    // and 255; 4 bytes CMYK; 8 bytes CMYK and four spot components.
    void getGrayLine(unsigned char *in, unsigned char *out, int length);
    void getRGBLine(unsigned char *in, unsigned int *out, int length);
    void getRGBLine(unsigned char *in, unsigned char *out, int length);
    void getRGBXLine(unsigned char *in, unsigned char *out, int length);
    void getCMYKLine(unsigned char *in, unsigned char *out, int length);
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length);

    // Set by the interpreter for a soft mask with a Matte entry.
    void setMatteColor(const GfxColor *color);
    // Null when no matte colour is set.
    const GfxColor *getMatteColor() const { return hasMatte ? &matteColor : nullptr; }

private:
    enum class LineKind;
    bool spaceUsesLine(const GfxColorSpace *space, LineKind kind) const;
    void runSpaceLine(GfxColorSpace *space, LineKind kind, unsigned char *in, void *out, int length) const;
    void convertLine(LineKind kind, unsigned char *in, void *out, int length);
    // The colour handed to the converting space for the pixel at x.
    void secondColor(const unsigned char *x, GfxColor *color) const;
    void primaryColor(const unsigned char *x, GfxColor *color) const;

    std::unique_ptr<GfxColorSpace> colorSpace;
    int bits;
    int nComps;
    GfxColorSpace *colorSpace2;
    int nComps2;
    std::vector<GfxColorComponent> lookup[gfxColorMaxComps];
    std::vector<GfxColorComponent> lookup2[gfxColorMaxComps];
    std::vector<unsigned char> byteLookup;
    double decodeLow[gfxColorMaxComps];
    double decodeRange[gfxColorMaxComps];
    bool hasMatte;
    GfxColor matteColor;
    bool ok;
};
