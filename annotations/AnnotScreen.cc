/*
 * Reads a screen annotation's title, activation action and appearance characteristics once, at
 * construction, while its additional actions are parsed anew on each request. Both constructors
 * set the type and then run the same initialization. An activation action that cannot work without
 * a page is dropped and marks the annotation as not ok.
 */
#include "annotations/AnnotScreen.h"

#include "annotations/AnnotAppearanceCharacs.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "syntax/Dict.h"

// The enum value indexes the table directly, so the keys have to stay in the order of
// AdditionalActionsType from actionCursorEnter to actionPageInvisible. A value outside that range
// gives null.
const char *Annot::additionalActionKey(AdditionalActionsType type)
{
    static const char *const keys[] = { "E", "X", "D", "U", "Fo", "Bl", "PO", "PC", "PV", "PI" };
    return type >= actionCursorEnter && type <= actionPageInvisible ? keys[type] : nullptr;
}

AnnotScreen::AnnotScreen(PDFDoc *docA, PDFRectangle *rectA) : Annot(docA, rectA)
{
    type = typeScreen;
    annotObj.dictSet("Subtype", Object(objName, "Screen"));
    initialize(docA, annotObj.getDict());
}

AnnotScreen::AnnotScreen(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = typeScreen;
    initialize(docA, annotObj.getDict());
}

AnnotScreen::~AnnotScreen() = default;

void AnnotScreen::initialize(PDFDoc *docA, Dict *dict)
{
    Object obj = dict->lookup("T");
    if (obj.isString()) {
        title = obj.getString()->copy();
    }

    obj = dict->lookup("A");
    if (obj.isDict()) {
        Catalog *catalog = docA->getCatalog();
        // Without a catalog an empty optional is passed, so the action is parsed without a base
        // URI.
        action = LinkAction::parseAction(&obj, catalog ? catalog->getBaseUri() : std::optional<std::string>());
        // A rendition plays in its screen annotation, which needs its page.
        if (action && action->getActionType() == LinkActionType::rendition && page == 0) {
            error(syntaxError, -1, "Invalid Rendition action: associated screen annotation without P");
            action.reset();
            ok = false;
        }
    }

    // Kept unresolved here; getAdditionalAction fetches it through the XRef when asked.
    additionalActions = dict->lookupNF("AA").copy();

    obj = dict->lookup("MK");
    if (obj.isDict()) {
        appearCharacs = std::make_unique<AnnotAppearanceCharacs>(obj.getDict());
    }
}

std::unique_ptr<LinkAction> AnnotScreen::getAdditionalAction(AdditionalActionsType type)
{
    // The key table does have entries for focus in and out, so without this test they would be
    // looked up like the others.
    if (type == actionFocusIn || type == actionFocusOut) {
        return nullptr;
    }
    const char *key = additionalActionKey(type);
    Object aa = additionalActions.fetch(doc->getXRef());
    if (!key || !aa.isDict()) {
        return nullptr;
    }
    Object actionObj = aa.dictLookup(key);
    if (!actionObj.isDict()) {
        return nullptr;
    }
    Catalog *catalog = doc->getCatalog();
    return LinkAction::parseAction(&actionObj, catalog ? catalog->getBaseUri() : std::optional<std::string>());
}
