// Weak placeholders for operations whose owners have not landed them yet, so
// that the library links while the interpreter is assembled; every strong
// definition replaces its placeholder. Removed once all are in.

#include "interpreter/Gfx.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"

#define VELDRIN_PENDING __attribute__((weak))

VELDRIN_PENDING int Gfx::beginMarkedContentScope()
{
    return markedContentFloor;
}
VELDRIN_PENDING void Gfx::endMarkedContentScope(int /*previousFloor*/) { }
VELDRIN_PENDING void Gfx::freeMarkedContent()
{
    while (markedContentTop) {
        MarkedContentLevel *below = markedContentTop->below;
        delete markedContentTop;
        markedContentTop = below;
    }
}
VELDRIN_PENDING void Gfx::doSoftMask(Object *, bool, GfxColorSpace *, bool, bool, Function *, GfxColor *) { }
VELDRIN_PENDING void Gfx::opBeginIgnoreUndef(Object *, int)
{
    ++compatDepth;
}
VELDRIN_PENDING void Gfx::opEndIgnoreUndef(Object *, int)
{
    if (compatDepth > 0) {
        --compatDepth;
    }
}
VELDRIN_PENDING void Gfx::opBeginImage(Object *, int) { }
VELDRIN_PENDING void Gfx::opImageData(Object *, int) { }
VELDRIN_PENDING void Gfx::opEndImage(Object *, int) { }
VELDRIN_PENDING void Gfx::opBeginMarkedContent(Object *, int) { }
VELDRIN_PENDING void Gfx::opEndMarkedContent(Object *, int) { }
VELDRIN_PENDING void Gfx::opMarkPoint(Object *, int) { }
VELDRIN_PENDING void Gfx::opSetCacheDevice(Object *, int) { }
VELDRIN_PENDING void Gfx::opSetCharWidth(Object *, int) { }
VELDRIN_PENDING void Gfx::opXObject(Object *, int) { }

// The pattern parser is a later piece of work: no pattern is found yet.
VELDRIN_PENDING std::unique_ptr<GfxPattern> GfxResources::lookupPattern(const char *, OutputDev *, GfxState *)
{
    return nullptr;
}
