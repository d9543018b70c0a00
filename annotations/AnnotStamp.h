#pragma once

#include <memory>
#include <string>

#include "annotations/AnnotMarkup.h"

class GooString;

// The pixel formats of custom stamp images; values outside 0-2 are refused.
enum class ColorSpace : int
{
    DeviceGray = 0,
    DeviceRGB = 1,
    DeviceCMYK = 2
};

// Raw pixels stored as an image object of the document for a custom stamp.
// Data whose length does not match the size, a bad size, depth or colour
// space is reported and leaves the helper without an object (isOk false).
class VELDRIN_EXPORT AnnotStampImageHelper
{
public:
    AnnotStampImageHelper(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength);
    // sMaskRef is a gray image made by another helper; it becomes SMask.
    AnnotStampImageHelper(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength, Ref sMaskRef);
    ~AnnotStampImageHelper() = default;
    AnnotStampImageHelper(const AnnotStampImageHelper &) = delete;
    AnnotStampImageHelper &operator=(const AnnotStampImageHelper &) = delete;

    bool isOk() const { return ref != Ref::INVALID(); }
    Ref getRef() const { return ref; }
    Ref getSoftMaskRef() const { return sMaskRef; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Frees the soft mask (when there is one) and the image in the document.
    void removeAnnotStampImageObject();

private:
    void initialize(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength);

    PDFDoc *doc;
    Object imgObj;
    Ref ref;
    Ref sMaskRef;
    int width;
    int height;
};

// A rubber stamp: one of the built-in designs chosen by its name, or a
// custom image given by the application.
class VELDRIN_EXPORT AnnotStamp : public AnnotMarkup
{
public:
    AnnotStamp(PDFDoc *docA, PDFRectangle *rectA);
    AnnotStamp(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotStamp() override;
    void draw(Gfx *gfx, bool printing) override;
    Object getAppearanceResDict() override;

    const GooString *getIcon() const { return icon.get(); }
    const AnnotStampImageHelper *getCustomImage() const { return stampImageHelper.get(); }
    Ref getUpdatedAppearanceStream() const { return updatedAppearanceStream; }

    void setIcon(GooString *newIcon);
    // Takes the image; the appearance is generated and written as AP. A
    // null image does nothing; an image without object is refused (and
    // deleted), keeping the stamp as it was.
    void setCustomImage(AnnotStampImageHelper *stampImageHelperA);
    // Frees the image and the appearance written for it.
    void clearCustomImage();

    void updateAppearanceResDict();
    // The generators; the caller holds the lock.
    void generateStampDefaultAppearance();
    void generateStampCustomAppearance();

private:
    void initialize(PDFDoc *docA, Dict *dict);
    // The appearance when there is none; under the lock.
    void ensureAppearance();

    std::unique_ptr<GooString> icon;
    std::unique_ptr<AnnotStampImageHelper> stampImageHelper;
    Ref updatedAppearanceStream;
};

// The content of a built-in design (drawn in a space designWidth wide and
// stampDesignHeight high, graphics states a0 and a1) for an icon name; an
// unknown name gives the Draft design.
struct AnnotStampDesign
{
    double designWidth;
    std::string content;
};
constexpr double stampDesignHeight = 26.484743;
VELDRIN_EXPORT const AnnotStampDesign &annotStampDesign(const GooString *icon);
