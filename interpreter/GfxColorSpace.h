/*
 * Converts colours of the PDF colour space kinds to gray, RGB, CMYK or the device's DeviceN
 * layout. A static parse turns a colour space object into an owned tree: device, calibrated and
 * Lab spaces are leaves, while indexed, ICC-based, separation and DeviceN spaces own a second
 * space that their colours are converted through, and a pattern space may own one. Callers keep
 * the result as a GfxColorSpace and either convert single colours or, where the matching useGet
 * query says yes, whole lines of image bytes. For spot inks, createMapping assigns device channels
 * before DeviceN output is asked for. Pointers from the getters stay owned by the space.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "interpreter/GfxColor.h"
#include "syntax/Object.h"

class Array;
// Function stays incomplete in this header. The classes that hold a unique_ptr to it therefore
// declare their destructors here and define them elsewhere, where the full type is known; an
// inline default destructor would not compile for a file that includes only this header.
class Function;
class GfxResources;
// Needed before the class itself because GfxSeparationList names it and the base class takes such
// a list in createMapping.
class GfxSeparationColorSpace;
class GfxState;
class OutputDev;

// The kinds of colour space, in the order of their names.
enum ColorSpaceMode
{
    // The values are written out because they double as the index passed to getColorSpaceModeName.
    // They run from 0 without gaps, so a new kind goes at the end together with its name.
    csDeviceGray = 0,
    csCalGray = 1,
    csDeviceRGB = 2,
    csCalRGB = 3,
    csDeviceCMYK = 4,
    csLab = 5,
    csICCBased = 6,
    csIndexed = 7,
    csSeparation = 8,
    csDeviceN = 9,
    csPattern = 10,
    csDeviceRGBA = 11
};

// A device's spot inks: the index of a separation plus 4 is its channel.
using GfxSeparationList = std::vector<std::unique_ptr<GfxSeparationColorSpace>>;

// A colour space converts colours (raw components, see GfxColor.h) to gray,
// RGB, CMYK or the device's DeviceN layout, one value at a time or a line of
// image bytes. The virtual slots below are in a fixed order shared by both
// libraries. A space is immutable after parsing except for createMapping;
// copy() is cheap: big immutable parts (palettes, tint functions' data) are
// shared, evaluation caches are not.
class VELDRIN_EXPORT GfxColorSpace
{
public:
    GfxColorSpace();
    // Virtual because spaces are owned and destroyed through unique_ptr<GfxColorSpace>; without it
    // the palettes, functions and nested spaces of the derived classes would not be released
    // properly.
    virtual ~GfxColorSpace();

    // Assigning through base references would copy only the base fields and leave a mix of two
    // spaces, so duplication goes through copy() alone.
    GfxColorSpace &operator=(const GfxColorSpace &) = delete;

    // The caller owns the result, which has the same dynamic type as the source. Each concrete
    // class has to override this itself, even one derived from another concrete class, or the copy
    // would lose its derived part.
    virtual std::unique_ptr<GfxColorSpace> copy() const = 0;
    virtual ColorSpaceMode getSpaceMode() const = 0;

    // The caller provides the output object, and color must hold getNumComps() valid components in
    // the raw units of this space. For Lab that means values such as 100 for full lightness, not
    // fractions of 1.
    virtual void getGray(const GfxColor *color, GfxGray *gray) const = 0;
    virtual void getRGB(const GfxColor *color, GfxRGB *rgb) const = 0;
    virtual void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const = 0;
    // C, M, Y, K in components 0 to 3, spot inks at their mapped components.
    virtual void getDeviceN(const GfxColor *color, GfxColor *deviceN) const = 0;

    // Line conversions of decoded image bytes (one byte per component per
    // pixel). A space that does not offer one reports an internal error.
    virtual void getGrayLine(unsigned char *in, unsigned char *out, int length);
    // The two overloads differ only in the output type: one int per pixel or separate bytes. A
    // class that declares one of them hides the other from name lookup, so override both together.
    virtual void getRGBLine(unsigned char *in, unsigned int *out, int length);
    virtual void getRGBLine(unsigned char *in, unsigned char *out, int length);
    virtual void getRGBXLine(unsigned char *in, unsigned char *out, int length);
    virtual void getCMYKLine(unsigned char *in, unsigned char *out, int length);
    virtual void getDeviceNLine(unsigned char *in, unsigned char *out, int length);

    // Changes the object, so run it before the space is shared or copied: a copy made earlier has
    // its own mapping vector and does not see channels assigned later. Separation, DeviceN and
    // indexed spaces override it.
    virtual void createMapping(GfxSeparationList *separationList, int maxSepComps);

    // Ask the matching query before calling a line conversion; on false, convert colour by colour
    // instead. There is no query for getRGBXLine, but the classes here that override it also
    // override both getRGBLine overloads.
    virtual bool useGetRGBLine() const;
    virtual bool useGetGrayLine() const;
    virtual bool useGetCMYKLine() const;
    virtual bool useGetDeviceNLine() const;

    // Gives both the number of entries used in a GfxColor and the bytes per pixel of line input.
    // An indexed space answers 1 whatever its base space is, and a pattern space answers 0.
    virtual int getNumComps() const = 0;
    virtual void getDefaultColor(GfxColor *color) const = 0;
    // Fills one entry per component, so both arrays need getNumComps() elements. The second array
    // holds the width of the range, not its upper end: a range of -100 to 100 is stored as low
    // -100 and range 200.
    virtual void getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const;
    virtual bool isNonMarking() const;

    // Empty on failure (reported). The state is passed on to nested parses
    // only; recursion is the nesting depth, 0 at the outermost call.
    static std::unique_ptr<GfxColorSpace> parse(GfxResources *res, Object *csObj, OutputDev *out, GfxState *state, int recursion = 0);

    // Mode values start at 0, so a loop over the names runs up to this number without including
    // it.
    static int getNumColorSpaceModes();
    // idx must be a ColorSpaceMode value.
    static const char *getColorSpaceModeName(int idx);

    unsigned int getOverprintMask() const { return overprintMask; }
    // The device channel of each component; empty when there is no mapping.
    const std::vector<int> &getMapping() const { return mapping; }

protected:
    // Protected so that only derived copy constructors reach it and nobody can slice a space into
    // its base part. The mapping is copied by value, so later changes on one object do not show in
    // the other.
    GfxColorSpace(const GfxColorSpace &other) = default;

    unsigned int overprintMask;
    // Indexed by component, with device channels as values. Channels 0 to 3 are C, M, Y and K, so
    // the first spot ink of the separation list is channel 4 and the one at index 2 is channel 6.
    std::vector<int> mapping;
};

// Has no parameters of its own, which is why it offers no parse of its own. It supports every line
// conversion, so image data in this space need not go through single colours.
class VELDRIN_EXPORT GfxDeviceGrayColorSpace : public GfxColorSpace
{
public:
    GfxDeviceGrayColorSpace();
    ~GfxDeviceGrayColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csDeviceGray; }

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void getGrayLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned int *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBXLine(unsigned char *in, unsigned char *out, int length) override;
    void getCMYKLine(unsigned char *in, unsigned char *out, int length) override;
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length) override;

    // These answers must agree with the line overrides above: a true without its override would
    // send callers to the base version, which only reports an error.
    bool useGetRGBLine() const override { return true; }
    bool useGetGrayLine() const override { return true; }
    bool useGetCMYKLine() const override { return true; }
    bool useGetDeviceNLine() const override { return true; }

    int getNumComps() const override { return 1; }
    void getDefaultColor(GfxColor *color) const override;
};

// One component raised to a power and then adapted from the white point to sRGB. No line
// conversion is overridden, so images in this space are converted one colour at a time through
// getRGB.
class VELDRIN_EXPORT GfxCalGrayColorSpace : public GfxColorSpace
{
public:
    GfxCalGrayColorSpace();
    ~GfxCalGrayColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csCalGray; }

    // Takes only the array because a calibrated space nests no other space and so needs neither
    // resources nor a recursion depth. It returns null when element 1 is not a dictionary. Inside
    // this class the name hides the general GfxColorSpace::parse.
    static std::unique_ptr<GfxColorSpace> parse(Array *arr);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    int getNumComps() const override { return 1; }
    void getDefaultColor(GfxColor *color) const override;

    double getWhiteX() const { return whiteX; }
    double getWhiteY() const { return whiteY; }
    double getWhiteZ() const { return whiteZ; }
    double getBlackX() const { return blackX; }
    double getBlackY() const { return blackY; }
    double getBlackZ() const { return blackZ; }
    double getGamma() const { return gamma; }

private:
    // The default is enough because the fields are plain numbers. Being private, it is out of
    // reach of std::make_unique, so copy() uses new inside a member function.
    GfxCalGrayColorSpace(const GfxCalGrayColorSpace &other) = default;

    // The XYZ white that conversion adapts from. Each coordinate starts at 1, and these values are
    // the fallback that parse hands to the reader.
    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    // The exponent applied to the component before conversion; 1 leaves it linear.
    double gamma;
};

// Also the base of the RGBA kind, which inherits its conversions. A change to a conversion here
// therefore reaches images with alpha too.
class VELDRIN_EXPORT GfxDeviceRGBColorSpace : public GfxColorSpace
{
public:
    GfxDeviceRGBColorSpace();
    ~GfxDeviceRGBColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csDeviceRGB; }

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void getGrayLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned int *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBXLine(unsigned char *in, unsigned char *out, int length) override;
    void getCMYKLine(unsigned char *in, unsigned char *out, int length) override;
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length) override;

    bool useGetRGBLine() const override { return true; }
    bool useGetGrayLine() const override { return true; }
    bool useGetCMYKLine() const override { return true; }
    bool useGetDeviceNLine() const override { return true; }

    int getNumComps() const override { return 3; }
    void getDefaultColor(GfxColor *color) const override;
};

// DeviceRGB with a fourth (alpha) component, for decoded images that carry
// one; only getARGBPremultipliedLine reads the alpha.
class VELDRIN_EXPORT GfxDeviceRGBAColorSpace : public GfxDeviceRGBColorSpace
{
public:
    GfxDeviceRGBAColorSpace();
    ~GfxDeviceRGBAColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    // Differs from the parent's mode, so a test for csDeviceRGB does not match this space even
    // though a dynamic_cast to the parent class succeeds.
    ColorSpaceMode getSpaceMode() const override { return csDeviceRGBA; }

    // Counts the alpha, so buffers sized by this number have room for four bytes per pixel, while
    // the colour conversions use the first three.
    int getNumComps() const override { return 4; }
    void getDefaultColor(GfxColor *color) const override;

    // R, G, B, A bytes per pixel to premultiplied 0xAARRGGBB words.
    void getARGBPremultipliedLine(unsigned char *in, unsigned int *out, int length);
};

// Three components, each with its own exponent, combined by a matrix into XYZ and then adapted to
// sRGB. As with the gray kind, there are no line conversions.
class VELDRIN_EXPORT GfxCalRGBColorSpace : public GfxColorSpace
{
public:
    GfxCalRGBColorSpace();
    ~GfxCalRGBColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csCalRGB; }

    static std::unique_ptr<GfxColorSpace> parse(Array *arr);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    int getNumComps() const override { return 3; }
    void getDefaultColor(GfxColor *color) const override;

    double getWhiteX() const { return whiteX; }
    double getWhiteY() const { return whiteY; }
    double getWhiteZ() const { return whiteZ; }
    double getBlackX() const { return blackX; }
    double getBlackY() const { return blackY; }
    double getBlackZ() const { return blackZ; }
    double getGammaR() const { return gammaR; }
    double getGammaG() const { return gammaG; }
    double getGammaB() const { return gammaB; }
    // Xa Ya Za Xb Yb Zb Xc Yc Zc.
    const double *getMatrix() const { return mat; }

private:
    GfxCalRGBColorSpace(const GfxCalRGBColorSpace &other) = default;

    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    // Applied per component before the matrix, since the matrix expects linear amounts.
    double gammaR, gammaG, gammaB;
    // Every group of three is the XYZ contribution of one component, so X is built from elements
    // 0, 3 and 6, not from 0, 1 and 2. It starts as the identity, which passes the linear
    // components on as X, Y and Z.
    double mat[9];
};

// Gray lines are the one line conversion not overridden here, and useGetGrayLine is left to the
// base class as well; the two have to be added together if gray lines are ever wanted.
class VELDRIN_EXPORT GfxDeviceCMYKColorSpace : public GfxColorSpace
{
public:
    GfxDeviceCMYKColorSpace();
    ~GfxDeviceCMYKColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csDeviceCMYK; }

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void getRGBLine(unsigned char *in, unsigned int *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBXLine(unsigned char *in, unsigned char *out, int length) override;
    void getCMYKLine(unsigned char *in, unsigned char *out, int length) override;
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length) override;

    bool useGetRGBLine() const override { return true; }
    bool useGetCMYKLine() const override { return true; }
    bool useGetDeviceNLine() const override { return true; }

    int getNumComps() const override { return 4; }
    void getDefaultColor(GfxColor *color) const override;
};

// Components are L* from 0 to 100 and a* and b* within a parsed range, so unlike the device kinds
// they do not lie in 0 to 1. That is why decode ranges and the default colour need their own
// versions.
class VELDRIN_EXPORT GfxLabColorSpace : public GfxColorSpace
{
public:
    GfxLabColorSpace();
    ~GfxLabColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csLab; }

    static std::unique_ptr<GfxColorSpace> parse(Array *arr);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    int getNumComps() const override { return 3; }
    void getDefaultColor(GfxColor *color) const override;
    // Ignores maxImgPixel, because the ranges follow from the colour space alone.
    void getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const override;

    double getWhiteX() const { return whiteX; }
    double getWhiteY() const { return whiteY; }
    double getWhiteZ() const { return whiteZ; }
    double getBlackX() const { return blackX; }
    double getBlackY() const { return blackY; }
    double getBlackZ() const { return blackZ; }
    double getAMin() const { return aMin; }
    double getAMax() const { return aMax; }
    double getBMin() const { return bMin; }
    double getBMax() const { return bMax; }

private:
    GfxLabColorSpace(const GfxLabColorSpace &other) = default;

    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    // Bounds for a* and b*, -100 to 100 unless the dictionary gives a Range. They shape image
    // decoding and the default colour; getRGB does not clamp to them.
    double aMin, aMax, bMin, bMax;
};

// Converts through its alternate space; the profile itself is never read.
class VELDRIN_EXPORT GfxICCBasedColorSpace : public GfxColorSpace
{
public:
    // rangeMin 0 and rangeMax 1 for every component; iccProfileStreamA may be
    // null (no indirect profile).
    GfxICCBasedColorSpace(int nCompsA, std::unique_ptr<GfxColorSpace> altA, const Ref *iccProfileStreamA);
    ~GfxICCBasedColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    // Same kind of duplicate as copy(), but with the concrete type kept, so the caller can go on
    // using getAlt, getRef and the ranges without a cast.
    std::unique_ptr<GfxICCBasedColorSpace> copyAsOwnType() const;
    ColorSpaceMode getSpaceMode() const override { return csICCBased; }

    // Passes the output device, state and depth along because the alternate space may itself have
    // to be parsed; the depth is what lets nested definitions be cut off.
    static std::unique_ptr<GfxColorSpace> parse(Array *arr, OutputDev *out, GfxState *state, int recursion);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void getRGBLine(unsigned char *in, unsigned int *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBXLine(unsigned char *in, unsigned char *out, int length) override;
    void getCMYKLine(unsigned char *in, unsigned char *out, int length) override;
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length) override;

    // Not a constant as in the device kinds, so ask the individual object and do not infer the
    // answer from its mode.
    bool useGetRGBLine() const override;
    bool useGetCMYKLine() const override;
    bool useGetDeviceNLine() const override;

    int getNumComps() const override { return nComps; }
    void getDefaultColor(GfxColor *color) const override;
    void getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const override;

    // Still owned by this space: do not delete it, and do not keep it after the space is gone.
    GfxColorSpace *getAlt() const { return alt.get(); }
    Ref getRef() const { return iccProfileStream; }
    // There is no bounds check. The arrays hold four entries, and only those below getNumComps()
    // describe a component.
    double getRangeMin(int i) const { return rangeMin[i]; }
    double getRangeMax(int i) const { return rangeMax[i]; }

private:
    int nComps;
    std::unique_ptr<GfxColorSpace> alt;
    // Fixed at four entries, so nComps must not exceed 4. The constructor's 0 to 1 is the starting
    // range of each component.
    double rangeMin[4];
    double rangeMax[4];
    Ref iccProfileStream;
};

// A palette of up to 256 colours of a base space; component 0 is the index.
class VELDRIN_EXPORT GfxIndexedColorSpace : public GfxColorSpace
{
public:
    // The palette starts as zeros; indexHighA must lie in 0..255.
    GfxIndexedColorSpace(std::unique_ptr<GfxColorSpace> baseA, int indexHighA);
    ~GfxIndexedColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csIndexed; }

    // Needs the resources because the base space can be given by name as well as in place, and the
    // depth because that base is parsed in turn.
    static std::unique_ptr<GfxColorSpace> parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void getRGBLine(unsigned char *in, unsigned int *out, int length) override;
    void getRGBLine(unsigned char *in, unsigned char *out, int length) override;
    void getRGBXLine(unsigned char *in, unsigned char *out, int length) override;
    void getCMYKLine(unsigned char *in, unsigned char *out, int length) override;
    void getDeviceNLine(unsigned char *in, unsigned char *out, int length) override;

    void createMapping(GfxSeparationList *separationList, int maxSepComps) override;

    bool useGetRGBLine() const override { return true; }
    bool useGetCMYKLine() const override { return true; }
    bool useGetDeviceNLine() const override { return true; }

    int getNumComps() const override { return 1; }
    void getDefaultColor(GfxColor *color) const override;
    // Overridden because the component is an index and not an intensity. Sample s decodes to index
    // s only if the range is as wide as the largest sample, which is what maxImgPixel supplies.
    void getDefaultRanges(double *decodeLow, double *decodeRange, int maxImgPixel) const override;

    GfxColorSpace *getBase() const { return base.get(); }
    int getIndexHigh() const { return indexHigh; }
    // getBase()->getNumComps() bytes per entry, indexHigh + 1 entries.
    const unsigned char *getLookup() const { return lookup->data(); }
    // The palette colour of color's index in the base space (zeros outside).
    GfxColor *baseColorOfIndex(const GfxColor *color, GfxColor *baseColor) const;

private:
    // Written by hand because base is a unique_ptr and has to be cloned, while the palette pointer
    // can simply be shared.
    GfxIndexedColorSpace(const GfxIndexedColorSpace &other);
    // The palette entry of a line byte, or null above indexHigh.
    const unsigned char *entryOfByte(unsigned char index) const;
    // Expands indices into base-space bytes, in blocks, and hands each block
    // to convert(baseBytes, count, pixelsDone).
    template<typename Convert>
    void forEachExpandedBlock(const unsigned char *in, int length, Convert convert) const;

    std::unique_ptr<GfxColorSpace> base;
    // The largest valid index, not the number of entries. With an RGB base and a value of 3, the
    // palette has 4 entries of 3 bytes, 12 in all, and entry 2 starts at byte 6.
    int indexHigh;
    // Shared by copies: it never changes once parsed.
    std::shared_ptr<std::vector<unsigned char>> lookup;
};

// One named ink, converted through a tint function into an alternate space.
class VELDRIN_EXPORT GfxSeparationColorSpace : public GfxColorSpace
{
public:
    // Takes ownership of all three arguments, which are empty in the caller afterwards.
    GfxSeparationColorSpace(std::unique_ptr<GooString> nameA, std::unique_ptr<GfxColorSpace> altA, std::unique_ptr<Function> funcA);
    ~GfxSeparationColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    // Returns the concrete type, which is what the elements of GfxSeparationList and of a DeviceN
    // space's sepsCS need.
    std::unique_ptr<GfxSeparationColorSpace> copySeparation() const;
    ColorSpaceMode getSpaceMode() const override { return csSeparation; }

    static std::unique_ptr<GfxColorSpace> parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void createMapping(GfxSeparationList *separationList, int maxSepComps) override;

    int getNumComps() const override { return 1; }
    void getDefaultColor(GfxColor *color) const override;
    bool isNonMarking() const override { return nonMarking; }

    const GooString *getName() const { return name.get(); }
    GfxColorSpace *getAlt() const { return alt.get(); }
    const Function *getFunc() const { return func.get(); }

private:
    // Clones alt and func, which have single owners, and shares the name.
    GfxSeparationColorSpace(const GfxSeparationColorSpace &other);
    // The alternate-space colour of tint t.
    void tintToAlt(GfxColorComponent t, GfxColor *altColor) const;

    // Const behind a shared pointer, so copies can point at one string without any of them
    // changing it for the others.
    std::shared_ptr<const GooString> name;
    std::unique_ptr<GfxColorSpace> alt;
    // Owned per copy, because evaluating a function may update its cache; sharing one would tie
    // the copies together.
    std::unique_ptr<Function> func;
    bool nonMarking;
};

// Several named inks converted through one tint function.
class VELDRIN_EXPORT GfxDeviceNColorSpace : public GfxColorSpace
{
public:
    // The names and separations are taken by rvalue reference, so the caller has to move them in.
    // There must be one name for each of the nCompsA components, since getColorantName looks names
    // up by component.
    GfxDeviceNColorSpace(int nCompsA, std::vector<std::string> &&namesA, std::unique_ptr<GfxColorSpace> altA, std::unique_ptr<Function> funcA,
                         std::vector<std::unique_ptr<GfxSeparationColorSpace>> &&sepsCSA);
    ~GfxDeviceNColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csDeviceN; }

    static std::unique_ptr<GfxColorSpace> parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    void createMapping(GfxSeparationList *separationList, int maxSepComps) override;

    int getNumComps() const override { return nComps; }
    void getDefaultColor(GfxColor *color) const override;
    bool isNonMarking() const override { return nonMarking; }

    // i must lie in 0..getNumComps()-1.
    const std::string &getColorantName(int i) const { return (*names)[static_cast<size_t>(i)]; }
    GfxColorSpace *getAlt() const { return alt.get(); }
    const Function *getTintTransformFunc() const { return func.get(); }
    // Returned by reference because the elements cannot be copied; the vector stays valid only as
    // long as this space does.
    const std::vector<std::unique_ptr<GfxSeparationColorSpace>> &getSepsCS() const { return sepsCS; }

private:
    // A default copy is impossible: alt, func and each element of sepsCS have single owners and
    // need cloning one by one.
    GfxDeviceNColorSpace(const GfxDeviceNColorSpace &other);
    // The shared first step of the conversions: all components go through the tint function
    // together, and altColor is then a colour of alt, to be converted by alt.
    void toAlt(const GfxColor *color, GfxColor *altColor) const;

    int nComps;
    std::shared_ptr<const std::vector<std::string>> names;
    std::unique_ptr<GfxColorSpace> alt;
    std::unique_ptr<Function> func;
    bool nonMarking;
    std::vector<std::unique_ptr<GfxSeparationColorSpace>> sepsCS;
};

// Colour by pattern; the underlying space (for uncoloured patterns) may be
// absent. Its own colour is reported as black.
class VELDRIN_EXPORT GfxPatternColorSpace : public GfxColorSpace
{
public:
    // Accepts null, meaning that patterns carry their own colours. Explicit, so a space is never
    // silently wrapped into a pattern space.
    explicit GfxPatternColorSpace(std::unique_ptr<GfxColorSpace> underA);
    ~GfxPatternColorSpace() override;
    std::unique_ptr<GfxColorSpace> copy() const override;
    ColorSpaceMode getSpaceMode() const override { return csPattern; }

    static std::unique_ptr<GfxColorSpace> parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion);

    void getGray(const GfxColor *color, GfxGray *gray) const override;
    void getRGB(const GfxColor *color, GfxRGB *rgb) const override;
    void getCMYK(const GfxColor *color, GfxCMYK *cmyk) const override;
    void getDeviceN(const GfxColor *color, GfxColor *deviceN) const override;

    // A pattern colour has no components of its own here; for uncoloured patterns the count has to
    // come from getUnder().
    int getNumComps() const override { return 0; }
    void getDefaultColor(GfxColor *color) const override;

    // May be null, so test it before use.
    GfxColorSpace *getUnder() const { return under.get(); }

private:
    std::unique_ptr<GfxColorSpace> under;
};
