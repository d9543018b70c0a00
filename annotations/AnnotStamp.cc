/*
 * Stores application images as document objects and gives stamps their appearance, either from a
 * built-in design or from such an image. The image helper checks and registers the pixels, and the
 * stamp takes it over in setCustomImage. Drawing and the resource getters go through
 * ensureAppearance, which builds an appearance only when there is none, so a change has to
 * invalidate the old one first. The mutex guards the icon, the helper and the appearance, but is
 * released around invalidateAppearance.
 */
#include "annotations/AnnotStamp.h"

#include <string>

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "interpreter/Gfx.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// A number cast to ColorSpace that matches no enumerator falls past the switch and gives null,
// which initialize reports as an error.
const char *colorSpaceName(ColorSpace colorSpace)
{
    switch (colorSpace) {
    case ColorSpace::DeviceGray:
        return "DeviceGray";
    case ColorSpace::DeviceRGB:
        return "DeviceRGB";
    case ColorSpace::DeviceCMYK:
        return "DeviceCMYK";
    }
    return nullptr;
}

// Counts anything but CMYK and RGB as one component; initialize has already refused unknown spaces
// when it calls this.
int componentCount(ColorSpace colorSpace)
{
    return colorSpace == ColorSpace::DeviceCMYK ? 4 : colorSpace == ColorSpace::DeviceRGB ? 3 : 1;
}

// Sets the same alpha for stroking (CA) and filling (ca). The copy has to come first, as the move
// gives alpha away. The caller wraps the returned dictionary in an Object.
Dict *graphicsState(XRef *xref, Object &&alpha)
{
    auto *state = new Dict(xref);
    state->add("CA", alpha.copy());
    state->add("ca", std::move(alpha));
    return state;
}

} // namespace

// ---------------------------------------------------------------- custom images

AnnotStampImageHelper::AnnotStampImageHelper(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength)
{
    initialize(docA, widthA, heightA, colorSpace, bitsPerComponent, data, dataLength);
}

AnnotStampImageHelper::AnnotStampImageHelper(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength, Ref sMaskRefA)
{
    initialize(docA, widthA, heightA, colorSpace, bitsPerComponent, data, dataLength);
    // The image is already registered at this point, so the changed dictionary has to be handed to
    // the XRef again under the same ref. If the image was refused, sMaskRef stays invalid and the
    // mask object is not taken over.
    if (isOk() && sMaskRefA.num >= 0) {
        sMaskRef = sMaskRefA;
        imgObj.streamGetDict()->add("SMask", Object(sMaskRef));
        doc->getXRef()->setModifiedObject(&imgObj, ref);
    }
}

void AnnotStampImageHelper::initialize(PDFDoc *docA, int widthA, int heightA, ColorSpace colorSpace, int bitsPerComponent, char *data, int dataLength)
{
    doc = docA;
    width = widthA;
    height = heightA;
    // Both refs are made invalid before any check, so each early return below leaves isOk false.
    ref = Ref::INVALID();
    sMaskRef = Ref::INVALID();

    const char *spaceName = colorSpaceName(colorSpace);
    if (!spaceName) {
        error(syntaxError, -1, "Stamp image colour space {0:d} is not gray, RGB or CMYK", static_cast<int>(colorSpace));
        return;
    }
    const bool depthOk = bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 || bitsPerComponent == 8 || bitsPerComponent == 16;
    if (width <= 0 || height <= 0 || !depthOk || !data || dataLength < 0) {
        error(syntaxError, -1, "Bad stamp image: {0:d} x {1:d} pixels, {2:d} bits per component", width, height, bitsPerComponent);
        return;
    }
    // Rows start on byte boundaries; the sizes fit in 64 bits for any ints.
    const long long rowBytes = (static_cast<long long>(width) * componentCount(colorSpace) * bitsPerComponent + 7) / 8;
    // For 10 x 5 RGB pixels at 1 bit, (10 * 3 * 1 + 7) / 8 gives 4 bytes a row and 20 in all; data
    // that is longer is refused just like data that is shorter.
    const long long expected = rowBytes * height;
    if (expected != dataLength) {
        error(syntaxError, -1, "Stamp image data of {0:d} bytes does not match its size ({1:lld} bytes expected)", dataLength, expected);
        return;
    }

    XRef *xref = doc->getXRef();
    auto *dict = new Dict(xref);
    dict->add("Type", Object(objName, "XObject"));
    dict->add("Subtype", Object(objName, "Image"));
    dict->add("Width", Object(width));
    dict->add("Height", Object(height));
    dict->add("ImageMask", Object(false));
    dict->add("BitsPerComponent", Object(bitsPerComponent));
    dict->add("Length", Object(dataLength));
    dict->add("ColorSpace", Object(objName, spaceName));
    // The vector copies the pixels, so the caller keeps its own buffer and may free it afterwards.
    imgObj = Object(new AutoFreeMemStream(std::vector<char>(data, data + dataLength), Object(dict)));
    ref = xref->addIndirectObject(imgObj);
}

// Each ref is made invalid once its object is removed, so a second call does nothing, and isOk is
// false from then on.
void AnnotStampImageHelper::removeAnnotStampImageObject()
{
    XRef *xref = doc->getXRef();
    if (sMaskRef != Ref::INVALID()) {
        xref->removeIndirectObject(sMaskRef);
        sMaskRef = Ref::INVALID();
    }
    if (ref != Ref::INVALID()) {
        xref->removeIndirectObject(ref);
        ref = Ref::INVALID();
    }
}

// ---------------------------------------------------------------- stamps

AnnotStamp::AnnotStamp(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeStamp;
    annotObj.dictSet("Subtype", Object(objName, "Stamp"));
    initialize(docA, annotObj.getDict());
}

AnnotStamp::AnnotStamp(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeStamp;
    initialize(docA, annotObj.getDict());
}

// The image objects stay in the document: only the setters remove them.
AnnotStamp::~AnnotStamp() = default;

void AnnotStamp::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Name");
    icon = std::make_unique<GooString>(obj.isName() ? obj.getName() : "Draft");
    stampImageHelper.reset();
    // Starts invalid for loaded stamps too, so the first custom appearance gets a new object
    // instead of overwriting one read from the document.
    updatedAppearanceStream = Ref::INVALID();
}

// A custom image still takes precedence in ensureAppearance, so the new icon shows only when none
// is set. The lock ends before the invalidation, which must run without it.
void AnnotStamp::setIcon(GooString *newIcon)
{
    {
        std::scoped_lock locked(mutex);
        icon = std::make_unique<GooString>(newIcon ? newIcon->toStr() : std::string());
        update("Name", Object(objName, icon->c_str()));
    }
    invalidateAppearance();
}

void AnnotStamp::setCustomImage(AnnotStampImageHelper *stampImageHelperA)
{
    if (!stampImageHelperA) {
        return;
    }
    // Owned from here on, so the early return below deletes a refused image.
    std::unique_ptr<AnnotStampImageHelper> incoming(stampImageHelperA);
    if (!incoming->isOk()) {
        error(syntaxError, -1, "The stamp image was not stored; the stamp keeps its appearance");
        return;
    }
    // The appearance invalidation checks other pages for shared streams and
    // so runs outside this annotation's lock.
    std::unique_ptr<AnnotStampImageHelper> previous;
    {
        std::scoped_lock locked(mutex);
        previous = std::move(stampImageHelper);
    }
    // The old image leaves the document before the new one is installed, and the appearance that
    // drew it is dropped along with it.
    if (previous) {
        previous->removeAnnotStampImageObject();
        previous.reset();
        invalidateAppearance();
    }
    {
        std::scoped_lock locked(mutex);
        stampImageHelper = std::move(incoming);
    }
    // Needed even after the invalidation above: while the lock was free, another thread could have
    // drawn the stamp and cached an appearance without the new image.
    invalidateAppearance();
    std::scoped_lock locked(mutex);
    // A draw on another thread may have built the appearance from the new helper already; then it
    // is not written a second time.
    if (appearance.isNull()) {
        generateStampCustomAppearance();
    }
}

void AnnotStamp::clearCustomImage()
{
    std::unique_ptr<AnnotStampImageHelper> previous;
    Ref written = Ref::INVALID();
    {
        std::scoped_lock locked(mutex);
        if (!stampImageHelper) {
            return;
        }
        previous = std::move(stampImageHelper);
        written = updatedAppearanceStream;
        // Forgotten under the lock, so that a later custom image adds a new stream instead of
        // writing to the object removed below.
        updatedAppearanceStream = Ref::INVALID();
    }
    previous->removeAnnotStampImageObject();
    // The appearance written for the image names its objects: it goes too.
    if (written != Ref::INVALID()) {
        doc->getXRef()->removeIndirectObject(written);
    }
    invalidateAppearance();
}

void AnnotStamp::ensureAppearance()
{
    if (!appearance.isNull()) {
        return;
    }
    if (stampImageHelper) {
        generateStampCustomAppearance();
    } else {
        generateStampDefaultAppearance();
    }
}

void AnnotStamp::updateAppearanceResDict()
{
    std::scoped_lock locked(mutex);
    ensureAppearance();
}

Object AnnotStamp::getAppearanceResDict()
{
    std::scoped_lock locked(mutex);
    ensureAppearance();
    return Annot::getAppearanceResDict();
}

// Puts the artwork into an inner form and draws that through an outer form, whose GS0 applies the
// annotation's opacity to the finished design. Unlike the custom appearance, the result is kept in
// memory only and not written to AP.
void AnnotStamp::generateStampDefaultAppearance()
{
    XRef *xref = doc->getXRef();
    const AnnotStampDesign &design = annotStampDesign(icon.get());
    const double width = rect->x2 - rect->x1, height = rect->y2 - rect->y1;
    const double bbox[4] = { 0, 0, width, height };

    auto *states = new Dict(xref);
    states->add("a0", Object(graphicsState(xref, Object(0.588235))));
    states->add("a1", Object(graphicsState(xref, Object(1))));
    auto *resources = new Dict(xref);
    resources->add("ExtGState", Object(states));

    GooString content;
    // The axes scale separately, so the design stretches to fill the rectangle. Draft is 79.758179
    // wide: a rectangle of 159.516358 x 52.969486 gives a factor of 2 both ways.
    content.appendf("{0:.6g} 0 0 {1:.6g} 0 0 cm\nq\n", width / design.designWidth, height / stampDesignHeight);
    content.append(design.content);
    content.append("Q\n");
    Object inner = createForm(&content, bbox, true, Object(resources));

    Dict *outerResources = createResourcesDict("Fm0", std::move(inner), "GS0", opacity, nullptr);
    const GooString outer("/GS0 gs\n/Fm0 Do");
    appearance = createForm(&outer, bbox, false, Object(outerResources));
}

void AnnotStamp::generateStampCustomAppearance()
{
    XRef *xref = doc->getXRef();
    const Ref imageRef = stampImageHelper->getRef();
    // The name must be the same in the content and in the resources; image object 12 becomes X12
    // in both.
    const std::string name = "X" + std::to_string(imageRef.num);
    const double width = rect->x2 - rect->x1, height = rect->y2 - rect->y1;
    const double bbox[4] = { 0, 0, width, height };

    GooString content("q\n/GS0 gs\n");
    // An image is painted into the unit square, so scaling by width and height makes it cover the
    // whole box.
    content.appendf("{0:.3f} 0 0 {1:.3f} 0 0 cm\n", width, height);
    content.append("/");
    content.append(name);
    content.append(" Do\nQ\n");
    Dict *resources = createResourcesDict(name.c_str(), Object(imageRef), "GS0", opacity, nullptr);
    appearance = createForm(&content, bbox, false, Object(resources));

    // Later images overwrite the same stream object, so replacing an image does not add another
    // appearance stream to the document.
    if (updatedAppearanceStream == Ref::INVALID()) {
        updatedAppearanceStream = xref->addIndirectObject(appearance);
    } else {
        xref->setModifiedObject(&appearance, updatedAppearanceStream);
    }
    auto *apDict = new Dict(xref);
    apDict->add("N", Object(updatedAppearanceStream));
    update("AP", Object(apDict));
}

void AnnotStamp::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    ensureAppearance();
    Object stream = appearance.fetch(gfx->getXRef());
    // The appearance's own box, where there is one, takes the place of the annotation rectangle.
    const PDFRectangle box = appearBBox ? appearBBox->pageRect() : *rect;
    gfx->drawAnnot(&stream, nullptr, color.get(), box.x1, box.y1, box.x2, box.y2, getRotation());
}
