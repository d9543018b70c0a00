/*
 * Fills a link annotation from its dictionary and draws it. The constructor runs initialize once,
 * which sets the action, highlight effect, quadrilaterals and border; draw later hands the border
 * to Gfx with the appearance, colour and rectangle.
 */
#include "annotations/AnnotLink.h"

#include "annotations/AnnotAppearanceBuilder.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "interpreter/Gfx.h"
#include "syntax/Dict.h"

AnnotLink::AnnotLink(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = typeLink;
    initialize(docA, annotObj.getDict());
}

AnnotLink::~AnnotLink() = default;

void AnnotLink::initialize(PDFDoc *docA, Dict *dict)
{
    // A is looked up only when Dest is absent or null.
    Object obj = dict->lookup("Dest");
    if (!obj.isNull()) {
        action = LinkAction::parseDest(&obj);
    } else {
        obj = dict->lookup("A");
        if (obj.isDict()) {
            Catalog *catalog = docA->getCatalog();
            action = LinkAction::parseAction(&obj, catalog ? catalog->getBaseUri() : std::optional<std::string>());
        }
    }

    // Invert stands for a missing H and for names other than N, O and P.
    linkEffect = effectInvert;
    obj = dict->lookup("H");
    if (obj.isName("N")) {
        linkEffect = effectNone;
    } else if (obj.isName("O")) {
        linkEffect = effectOutline;
    } else if (obj.isName("P")) {
        linkEffect = effectPush;
    }

    obj = dict->lookup("QuadPoints");
    if (obj.isArray()) {
        quadrilaterals = std::make_unique<AnnotQuadrilaterals>(obj.getArray(), rect.get());
    }

    // A BS dictionary replaces a border that is already set, while the default fills in only where
    // there is none.
    obj = dict->lookup("BS");
    if (obj.isDict()) {
        border = std::make_unique<AnnotBorderBS>(obj.getDict());
    } else if (!border) {
        border = std::make_unique<AnnotBorderBS>();
    }
}

void AnnotLink::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, border.get(), color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
