#include "interpreter/Gfx.h"

#include <optional>

#include "base/Error.h"
#include "base/PDFCharClasses.h"
#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

void Gfx::opXObject(Object args[], int /*numArgs*/)
{
    if (aborted) {
        return;
    }
    const char *name = args[0].getName();
    if (!contentVisible && !out->needsCharCounts()) {
        return;
    }
    Object obj1 = resources->lookupXObject(name);
    if (obj1.isNull()) {
        return;
    }
    if (!obj1.isStream()) {
        error(syntaxError, getPos(), "XObject '{0:s}' is wrong type", name);
        return;
    }
    Dict *dict = obj1.streamGetDict();
    Object opiDict = dict->lookup("OPI");
    if (opiDict.isDict()) {
        out->opiBegin(state, opiDict.getDict());
    }
    Object subtype = dict->lookup("Subtype");
    if (subtype.isName("Image")) {
        if (out->needsNonText()) {
            Object refObj = resources->lookupXObjectNF(name);
            doImage(&refObj, obj1.getStream(), false);
        }
    } else if (subtype.isName("Form")) {
        Object refObj = resources->lookupXObjectNF(name);
        const bool isRef = refObj.isRef();
        // A form that draws itself is skipped; a direct form cannot.
        std::optional<WalkGuard<int>> guard;
        if (isRef) {
            guard.emplace(activeSets->forms, refObj.getRefNum());
        } else {
            guard.emplace(activeSets->forms);
        }
        if (guard->entered()) {
            if (out->handlesForms() && isRef) {
                out->drawForm(refObj.getRef());
            } else {
                const Ref ref = isRef ? refObj.getRef() : Ref::INVALID();
                out->beginForm(&obj1, ref);
                doForm(&obj1);
                out->endForm(&obj1, ref);
            }
        }
    } else if (subtype.isName("PS")) {
        Object level1 = dict->lookup("Level1");
        out->psXObject(obj1.getStream(), level1.isStream() ? level1.getStream() : nullptr);
    } else if (subtype.isName()) {
        error(syntaxError, getPos(), "Unknown XObject subtype '{0:s}'", subtype.getName());
    } else {
        error(syntaxError, getPos(), "XObject subtype is missing or wrong type");
    }
    if (opiDict.isDict()) {
        out->opiEnd(state, opiDict.getDict());
    }
}

void Gfx::opBeginImage(Object /*args*/[], int /*numArgs*/)
{
    std::unique_ptr<Stream> str = buildImageStream();
    if (!str) {
        return;
    }
    doImage(nullptr, str.get(), true);

    // The content stream continues after "EI". Binary data may hold those two
    // bytes (after rows the image did not read, or a decoder that stopped
    // early), so only an EI followed by white space, a delimiter or the end
    // counts.
    Stream *encoded = str->getEncodedStream();
    int c1 = encoded->getChar();
    int c2 = c1 == EOF ? EOF : encoded->getChar();
    while (c2 != EOF) {
        if (c1 == 'E' && c2 == 'I') {
            // White space, a delimiter or the end: an operator, not image bytes.
            const int next = encoded->lookChar();
            if (next == EOF || !isPDFRegular(next)) {
                break;
            }
        }
        c1 = c2;
        c2 = encoded->getChar();
    }
}

void Gfx::opImageData(Object /*args*/[], int /*numArgs*/)
{
    error(internalError, getPos(), "Got 'ID' operator");
}

void Gfx::opEndImage(Object /*args*/[], int /*numArgs*/)
{
    error(internalError, getPos(), "Got 'EI' operator");
}

void Gfx::opSetCharWidth(Object args[], int /*numArgs*/)
{
    out->type3D0(state, args[0].getNum(), args[1].getNum());
}

void Gfx::opSetCacheDevice(Object args[], int /*numArgs*/)
{
    out->type3D1(state, args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(), args[4].getNum(), args[5].getNum());
}

void Gfx::opBeginIgnoreUndef(Object /*args*/[], int /*numArgs*/)
{
    ++compatDepth;
}

void Gfx::opEndIgnoreUndef(Object /*args*/[], int /*numArgs*/)
{
    if (compatDepth > 0) {
        --compatDepth;
    }
}
