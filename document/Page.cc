/*
 * Builds the attributes and the entry objects of one page from its dictionary. PageAttrs starts
 * from the parent node's values, or from defaults at the root, and overrides them with what its
 * own dictionary gives; Page then takes over the finished attributes and clips their boxes.
 * Entries such as annotations and contents are kept unresolved after a type check, so a bad entry
 * is reported and becomes null. Only contents of a wrong type mark the page as not ok. Later calls
 * resolve the stored entries through the document's cross-reference table.
 */
#include "document/Page.h"

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

PageAttrs::PageAttrs(const PageAttrs *parent, Dict *dict)
{
    // Boxes other than the media and crop box are not taken from the parent, nor are entries such
    // as Group or Metadata.
    if (parent) {
        mediaBox = parent->mediaBox;
        cropBox = parent->cropBox;
        haveCropBox = parent->haveCropBox;
        rotate = parent->rotate;
        resources = parent->resources.copy();
    } else {
        mediaBox = PDFRectangle(0, 0, 612, 792);
        haveCropBox = false;
        rotate = 0;
    }

    // MediaBox comes first because the crop box falls back to it. A failed read leaves the
    // inherited value untouched.
    readBox(dict, "MediaBox", &mediaBox);

    if (readBox(dict, "CropBox", &cropBox)) {
        haveCropBox = true;
    } else if (!haveCropBox) {
        // With no CropBox here or above, the crop box follows this node's own media box, not the
        // parent's.
        cropBox = mediaBox;
    }

    // Only leaves are adjusted; an intermediate node passes its crop box down unchanged, as a
    // child may have a larger media box. Each axis is handled alone: in a 612 by 792 media box, a
    // crop box 700 wide and 400 high gets new x values only.
    if (dict->is("Page")) {
        // A crop box larger than the media box takes the media box's extent.
        if (cropBox.x2 - cropBox.x1 > mediaBox.x2 - mediaBox.x1) {
            cropBox.x1 = mediaBox.x1;
            cropBox.x2 = mediaBox.x2;
        }
        if (cropBox.y2 - cropBox.y1 > mediaBox.y2 - mediaBox.y1) {
            cropBox.y1 = mediaBox.y1;
            cropBox.y2 = mediaBox.y2;
        }
    }

    // These three default to the crop box as adjusted above, so they must be set after it.
    bleedBox = cropBox;
    readBox(dict, "BleedBox", &bleedBox);
    trimBox = cropBox;
    readBox(dict, "TrimBox", &trimBox);
    artBox = cropBox;
    readBox(dict, "ArtBox", &artBox);

    Object rotateObj = dict->lookup("Rotate");
    if (rotateObj.isInt()) {
        rotate = rotateObj.getInt();
    }
    // Brings the angle into 0 to 359: 450 becomes 90, and -90 stays -90 under % and then becomes
    // 270.
    rotate %= 360;
    if (rotate < 0) {
        rotate += 360;
    }

    lastModified = dict->lookup("LastModified");
    boxColorInfo = dict->lookup("BoxColorInfo");
    group = dict->lookup("Group");
    metadata = dict->lookup("Metadata");
    pieceInfo = dict->lookup("PieceInfo");
    separationInfo = dict->lookup("SeparationInfo");

    Object resourcesObj = dict->lookup("Resources");
    // A node's own resources replace the inherited ones whole; the two are not merged.
    if (resourcesObj.isDict()) {
        resources = std::move(resourcesObj);
    }
}

PageAttrs::~PageAttrs() = default;

// box is assigned only after all four numbers pass, so callers can preload it with a default.
// Corners may come in any order: [612 792 0 0] gives (0, 0, 612, 792).
bool PageAttrs::readBox(Dict *dict, const char *key, PDFRectangle *box)
{
    Object boxObj = dict->lookup(key);
    if (!boxObj.isArray() || boxObj.arrayGetLength() != 4) {
        return false;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        Object element = boxObj.arrayGet(i);
        if (!element.isNum()) {
            return false;
        }
        v[i] = element.getNum();
    }
    if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) {
        return false;
    }
    *box = PDFRectangle(std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]));
    return true;
}

void PageAttrs::clipBoxes()
{
    // A box wholly outside collapses onto the edge: x from 700 to 800 in a media box ending at 612
    // becomes 612 to 612.
    cropBox.clipTo(mediaBox);
    bleedBox.clipTo(mediaBox);
    trimBox.clipTo(mediaBox);
    artBox.clipTo(mediaBox);
}

namespace {

// A reference passes unresolved, so its target may still have another type.
bool isRefArrayOrNull(const Object &obj)
{
    return obj.isRef() || obj.isArray() || obj.isNull();
}

} // namespace

Page::Page(PDFDoc *docA, int numA, Object &&pageDict, Ref pageRefA, std::unique_ptr<PageAttrs> attrsA, Form * /*form*/)
    : doc(docA),
      xref(docA->getXRef()),
      pageObj(std::move(pageDict)),
      pageRef(pageRefA),
      num(numA),
      attrs(std::move(attrsA)),
      annots(Object::null()),
      contents(Object::null()),
      thumb(Object::null()),
      trans(Object::null()),
      actions(Object::null()),
      duration(-1),
      structParents(-1),
      ok(true)
{
    attrs->clipBoxes();
    Dict *dict = pageObj.getDict();

    trans = dict->lookupNF("Trans").copy();
    if (!(trans.isRef() || trans.isDict() || trans.isNull())) {
        error(syntaxError, -1, "Page transition object (page {0:d}) is wrong type ({1:s})", num, trans.getTypeName());
        trans.setToNull();
    }

    const Object &durationObj = dict->lookupNF("Dur");
    if (durationObj.isNum()) {
        duration = durationObj.getNum();
    } else if (!durationObj.isNull()) {
        error(syntaxError, -1, "Page duration object (page {0:d}) is wrong type ({1:s})", num, durationObj.getTypeName());
    }

    Object structParentsObj = dict->lookup("StructParents");
    if (structParentsObj.isInt()) {
        structParents = structParentsObj.getInt();
    } else if (!structParentsObj.isNull()) {
        error(syntaxError, -1, "Page StructParents object (page {0:d}) is wrong type ({1:s})", num, structParentsObj.getTypeName());
    }

    // A malformed Annots entry costs the page its annotations only: the
    // content is still drawn.
    annots = dict->lookupNF("Annots").copy();
    if (!isRefArrayOrNull(annots)) {
        error(syntaxError, -1, "Page annotations object (page {0:d}) is wrong type ({1:s})", num, annots.getTypeName());
        annots.setToNull();
    }

    contents = dict->lookupNF("Contents").copy();
    if (!isRefArrayOrNull(contents)) {
        error(syntaxError, -1, "Page contents object (page {0:d}) is wrong type ({1:s})", num, contents.getTypeName());
        contents.setToNull();
        // The early return leaves thumb and actions null, while the annotations read above are
        // kept.
        ok = false;
        return;
    }

    thumb = dict->lookupNF("Thumb").copy();
    if (!(thumb.isStream() || thumb.isRef() || thumb.isNull())) {
        error(syntaxError, -1, "Page thumb object (page {0:d}) is wrong type ({1:s})", num, thumb.getTypeName());
        thumb.setToNull();
    }

    // AA may be stored as an indirect dictionary; only its resolved type
    // decides.
    actions = dict->lookupNF("AA").copy();
    if (actions.isRef()) {
        Object resolved = actions.fetch(xref);
        if (!resolved.isDict() && !resolved.isNull()) {
            error(syntaxError, -1, "Page additional action object (page {0:d}) is wrong type ({1:s})", num, resolved.getTypeName());
            actions.setToNull();
        }
    } else if (!actions.isDict() && !actions.isNull()) {
        error(syntaxError, -1, "Page additional action object (page {0:d}) is wrong type ({1:s})", num, actions.getTypeName());
        actions.setToNull();
    }
}

Dict *Page::getResourceDictCopy(XRef *xrefA)
{
    std::scoped_lock locked(mutex);
    Dict *resources = attrs->getResourceDict();
    return resources ? resources->copy(xrefA) : nullptr;
}

std::unique_ptr<LinkAction> Page::getAdditionalAction(PageAdditionalActionsType type)
{
    // Without this check any other value would select the close action below.
    if (type != pageOpen && type != pageClose) {
        return nullptr;
    }
    Object additionalActions = actions.fetch(xref);
    if (!additionalActions.isDict()) {
        return nullptr;
    }
    Object action = additionalActions.dictLookup(type == pageOpen ? "O" : "C");
    if (!action.isDict()) {
        return nullptr;
    }
    const Catalog *catalog = doc ? doc->getCatalog() : nullptr;
    return LinkAction::parseAction(&action, catalog ? catalog->getBaseUri() : std::optional<std::string>());
}
