/*
 * Tracks nested marked-content sections while content is interpreted and reports them to the
 * output device. Sections form a linked stack with a depth count, and each level records its kind
 * and whether it hides its content. The begin and end operators push and pop levels, then
 * recompute contentVisible from the whole stack. A floor on the depth stops a form or glyph from
 * closing sections opened outside it, so beginMarkedContentScope and endMarkedContentScope must be
 * called in pairs.
 */
#include "interpreter/Gfx.h"

#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"

MarkedContentLevel *Gfx::pushMarkedContent()
{
    auto *level = new MarkedContentLevel;
    level->below = markedContentTop;
    markedContentTop = level;
    ++markedContentDepth;
    return level;
}

// The stack must not be empty. The device and contentVisible are not updated here;
// opEndMarkedContent does that.
void Gfx::popMarkedContent()
{
    MarkedContentLevel *level = markedContentTop;
    markedContentTop = level->below;
    --markedContentDepth;
    delete level;
}

// One hiding level is enough at any depth: a visible section inside a hidden one stays hidden.
bool Gfx::contentIsHidden() const
{
    for (const MarkedContentLevel *level = markedContentTop; level; level = level->below) {
        if (level->hides) {
            return true;
        }
    }
    return false;
}

// The caller has to keep the returned floor and hand it to endMarkedContentScope.
int Gfx::beginMarkedContentScope()
{
    const int previousFloor = markedContentFloor;
    markedContentFloor = markedContentDepth;
    return previousFloor;
}

void Gfx::endMarkedContentScope(int previousFloor)
{
    // Sections left open are closed as if by EMC, so the device receives their ends: a scope
    // entered at depth 2 and left at depth 3 closes one. The loop needs the inner floor to stop
    // at, so the outer one is restored afterwards.
    while (markedContentDepth > markedContentFloor) {
        opEndMarkedContent(nullptr, 0);
    }
    markedContentFloor = previousFloor;
}

void Gfx::freeMarkedContent()
{
    while (markedContentTop) {
        popMarkedContent();
    }
    // A floor left above zero would make opEndMarkedContent reject the ends of sections opened
    // later.
    markedContentFloor = 0;
}

void Gfx::opBeginMarkedContent(Object args[], int numArgs)
{
    // Pushed before any check, so a section with bad operands still has a level for its EMC to
    // pop.
    MarkedContentLevel *level = pushMarkedContent();
    const char *tag = args[0].getName();
    const bool propsName = numArgs == 2 && args[1].isName();
    // One lookup serves the optional-content test, ActualText and the device.
    Object propsRef = propsName ? resources->lookupMarkedContentNF(args[1].getName()) : Object::null();
    OCGs *ocgs = catalog ? catalog->getOptionalContent() : nullptr;

    if (ocgs && std::strncmp(tag, "OC", 2) == 0) {
        if (numArgs == 1) {
            error(syntaxError, getPos(), "insufficient arguments for Marked Content");
        } else if (propsName) {
            level->kind = ocSection;
            if (propsRef.isNull()) {
                error(syntaxError, getPos(), "DID NOT find {0:s}", args[1].getName());
            } else {
                // The visibility test gets the entry as it stands in the resources, unfetched; the
                // dictionary itself is fetched further down.
                level->hides = !ocgs->optContentIsVisible(&propsRef);
            }
        } else {
            error(syntaxError, getPos(), "Unexpected MC Type: {0:d}", static_cast<int>(args[1].getType()));
        }
    }

    Object props;
    if (numArgs == 2) {
        props = args[1].isDict() ? args[1].copy() : propsRef.fetch(xref);
    }
    if (level->kind == plainSection && numArgs == 2 && std::strcmp(tag, "Span") == 0 && props.isDict()) {
        Object actualText = props.dictLookup("ActualText");
        if (actualText.isString() || actualText.isHexString()) {
            out->beginActualText(state, actualText.isString() ? actualText.getString() : actualText.getHexString());
            // Recorded so that the matching end also calls endActualText.
            level->kind = actualTextSection;
        }
    }

    if (traceOperators) {
        std::printf("  marked content: %s ", tag);
        if (numArgs == 2) {
            args[1].print(stdout);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    contentVisible = !contentIsHidden();
    // Every section reaches the device, so that each EMC has its begin: a
    // properties name passes its dictionary when it has one.
    out->beginMarkedContent(tag, props.isDict() ? props.getDict() : nullptr);
}

void Gfx::opEndMarkedContent(Object /*args*/[], int /*numArgs*/)
{
    // Sections of enclosing content cannot be closed from inside a form or glyph.
    if (markedContentDepth <= markedContentFloor) {
        error(syntaxWarning, getPos(), "Mismatched EMC operator");
        return;
    }
    // Has to be read before the pop, which deletes the level.
    const bool actualText = markedContentTop->kind == actualTextSection;
    popMarkedContent();
    if (actualText) {
        out->endActualText(state);
    }
    contentVisible = !contentIsHidden();
    out->endMarkedContent(state);
}

void Gfx::opMarkPoint(Object args[], int numArgs)
{
    const char *tag = args[0].getName();
    if (traceOperators) {
        std::printf("  mark point: %s ", tag);
        if (numArgs == 2) {
            args[1].print(stdout);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // An inline dictionary is passed along; a properties name is not looked up and takes the plain
    // call.
    if (numArgs == 2 && args[1].isDict()) {
        out->markPoint(tag, args[1].getDict());
    } else {
        out->markPoint(tag);
    }
}
