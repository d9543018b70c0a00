// Operators of the general graphics state: q Q cm w J j M d ri i gs.

#include <array>
#include <cstdio>

#include "base/Error.h"
#include "base/Numbers.h"
#include "fonts/GfxFont.h"
#include "interpreter/Function.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"

void Gfx::opSave(Object * /*args*/, int /*numArgs*/)
{
    saveState();
}

void Gfx::opRestore(Object * /*args*/, int /*numArgs*/)
{
    restoreState();
}

// The six operands are read by index and numArgs is ignored, so the caller must supply six
// numbers. The same holds, with their own counts, for the other operators here.
void Gfx::opConcat(Object args[], int /*numArgs*/)
{
    const double a = args[0].getNum(), b = args[1].getNum(), c = args[2].getNum();
    const double d = args[3].getNum(), e = args[4].getNum(), f = args[5].getNum();
    state->concatCTM(a, b, c, d, e, f);
    // The device is told after the state has changed, so it can read the combined matrix from
    // state or use the six increments.
    out->updateCTM(state, a, b, c, d, e, f);
    // Glyph scaling depends on the CTM. The flag defers the font update to prepareShowOp, so a run
    // of matrix changes with no text between them costs one update.
    fontDirty = true;
}

void Gfx::opSetDash(Object args[], int /*numArgs*/)
{
    const int length = args[0].arrayGetLength();
    // A length of zero or less gives an empty vector, which also keeps the cast to size_t from
    // turning a negative count into a huge one.
    std::vector<double> dash(length > 0 ? static_cast<size_t>(length) : 0);
    for (int i = 0; i < length; ++i) {
        Object elem = args[0].arrayGet(i);
        // A non-numeric element becomes 0 instead of being dropped, so later entries keep their
        // place in the on/off alternation: 3, a name, 2 becomes 3 0 2.
        dash[i] = elem.isNum() ? elem.getNum() : 0;
    }
    state->setLineDash(std::move(dash), args[1].getNum());
    out->updateLineDash(state);
}

void Gfx::opSetFlat(Object args[], int /*numArgs*/)
{
    // A plain cast of a double outside the int range is undefined in C++, hence the saturating
    // conversion.
    state->setFlatness(saturatingDoubleToInt(args[0].getNum()));
    out->updateFlatness(state);
}

void Gfx::opSetLineJoin(Object args[], int /*numArgs*/)
{
    state->setLineJoin(args[0].getInt());
    out->updateLineJoin(state);
}

void Gfx::opSetLineCap(Object args[], int /*numArgs*/)
{
    state->setLineCap(args[0].getInt());
    out->updateLineCap(state);
}

void Gfx::opSetMiterLimit(Object args[], int /*numArgs*/)
{
    state->setMiterLimit(args[0].getNum());
    out->updateMiterLimit(state);
}

void Gfx::opSetLineWidth(Object args[], int /*numArgs*/)
{
    state->setLineWidth(args[0].getNum());
    out->updateLineWidth(state);
}

void Gfx::opSetRenderingIntent(Object args[], int /*numArgs*/)
{
    // The intent is only stored in the state. Unlike the other setters here, no device callback
    // follows.
    state->setRenderingIntent(args[0].getName());
}

namespace {

// Limits an opacity to 0..1: -0.2 gives 0, 0.4 stays 0.4 and 1.7 gives 1.
double clampOpacity(double v)
{
    // NaN fails both tests and would otherwise pass through.
    if (!(v >= 0)) {
        return 0;
    }
    return v > 1 ? 1 : v;
}

}

// Packs the two values into the operand layout of opSetDash, so the dictionary key and the d
// operator share one conversion. The caller must already have checked that dashArray is an array
// and phase a number, because opSetDash does not.
void Gfx::applyExtGStateDash(Object *dashArray, Object *phase)
{
    Object args[2];
    // Copies are stored so that the caller's objects are still usable afterwards.
    args[0] = dashArray->copy();
    args[1] = phase->copy();
    opSetDash(args, 2);
}

// Sets the transfer functions from a name, a single function or an array of four. State and device
// change only once everything needed has parsed. A null object, meaning the key was absent, leaves
// the current transfer alone without a message.
void Gfx::setExtGStateTransfer(Object *obj)
{
    std::array<std::unique_ptr<Function>, 4> funcs;
    if (obj->isName("Default") || obj->isName("Identity")) {
        // Four empty pointers stand for no transfer function.
        state->setTransfer(std::move(funcs));
        out->updateTransfer(state);
    } else if (obj->isName()) {
        // Rejected with the function parser's own message.
        Function::parse(obj);
    } else if (obj->isArray() && obj->arrayGetLength() == 4) {
        for (int i = 0; i < 4; ++i) {
            Object elem = obj->arrayGet(i);
            funcs[i] = Function::parse(&elem);
            // One bad function abandons the whole array. Returning before setTransfer leaves the
            // previous set in force, never a mix of old and new.
            if (!funcs[i]) {
                return;
            }
        }
        state->setTransfer(std::move(funcs));
        out->updateTransfer(state);
    } else if (obj->isDict() || obj->isStream()) {
        // A single function goes in slot 0 and the other three stay null.
        funcs[0] = Function::parse(obj);
        if (funcs[0]) {
            state->setTransfer(std::move(funcs));
            out->updateTransfer(state);
        }
    } else if (!obj->isNull()) {
        error(syntaxError, getPos(), "Invalid transfer function in ExtGState");
    }
}

// Collects the mask's parameters and hands them to doSoftMask. A missing group ends the work
// before that call, while a bad transfer function is merely dropped and the mask is still applied.
void Gfx::setExtGStateSoftMask(Object *maskObj)
{
    // Any other value of S, or none, gives false.
    const bool alpha = maskObj->dictLookup("S").isName("Alpha");

    std::unique_ptr<Function> transfer;
    Object tr = maskObj->dictLookup("TR");
    if (!tr.isNull() && !tr.isName("Default") && !tr.isName("Identity")) {
        transfer = Function::parse(&tr);
        // A mask value is one number, so the function must take one input and give one output.
        if (!transfer || transfer->getInputSize() != 1 || transfer->getOutputSize() != 1) {
            error(syntaxError, getPos(), "Invalid transfer function in soft mask in ExtGState");
            transfer.reset();
        }
    }

    GfxColor backdrop;
    // Cleared in full first, because BC may be short, hold non-numbers or be absent.
    for (GfxColorComponent &c : backdrop.c) {
        c = 0;
    }
    Object bc = maskObj->dictLookup("BC");
    if (bc.isArray()) {
        // Bounded by both the color array and BC, so surplus entries are ignored. A non-numeric
        // entry leaves its component at 0.
        for (int i = 0; i < gfxColorMaxComps && i < bc.arrayGetLength(); ++i) {
            Object elem = bc.arrayGet(i);
            if (elem.isNum()) {
                backdrop.c[i] = doubleToComponent(elem.getNum());
            }
        }
    }

    Object group = maskObj->dictLookup("G");
    // G has to be a stream before its dictionary can be read. Otherwise a null object makes the
    // test below fail.
    Object groupDict = group.isStream() ? group.streamGetDict()->lookup("Group") : Object();
    if (!groupDict.isDict()) {
        error(syntaxError, getPos(), "Invalid soft mask in ExtGState - missing group");
        return;
    }
    std::unique_ptr<GfxColorSpace> blendingColorSpace;
    Object cs = groupDict.dictLookup("CS");
    if (!cs.isNull()) {
        blendingColorSpace = GfxColorSpace::parse(resources, &cs, out, state, 0);
    }
    const bool isolated = groupDict.dictLookup("I").isBool() && groupDict.dictLookup("I").getBool();
    const bool knockout = groupDict.dictLookup("K").isBool() && groupDict.dictLookup("K").getBool();
    // An explicit BC wins. Without it the backdrop is the color space's default color, or stays at
    // zeros when there is no usable space.
    if (!bc.isArray() && blendingColorSpace) {
        blendingColorSpace->getDefaultColor(&backdrop);
    }
    // The unresolved reference lets doSoftMask refuse a group that is
    // already being drawn (a mask applying itself).
    Object groupRef = maskObj->dictLookupNF("G").copy();
    // The color space and the function are still owned here and are destroyed on return, so these
    // raw pointers are good for this call only.
    doSoftMask(groupRef.isRef() ? &groupRef : &group, alpha, blendingColorSpace.get(), isolated, knockout, transfer.get(), &backdrop);
}

// Applies a named parameter dictionary key by key. Absent keys leave the current value untouched,
// and each changed parameter is normally followed by its device update. An unknown name is ignored
// without a message.
void Gfx::opSetExtGState(Object args[], int /*numArgs*/)
{
    const char *name = args[0].getName();
    Object obj = resources->lookupGState(name);
    if (obj.isNull()) {
        return;
    }
    if (!obj.isDict()) {
        error(syntaxError, getPos(), "ExtGState '{0:s}' is wrong type", name);
        return;
    }
    if (traceOperators) {
        printf("  gfx state dict: ");
        obj.print(stdout);
        printf("\n");
        fflush(stdout);
    }

    // Widths and miter limits may be any number, but cap and join must be integers. A value of the
    // wrong type is skipped like an absent key.
    auto applyLineKeys = [&]() {
        Object v = obj.dictLookup("LW");
        if (v.isNum()) {
            state->setLineWidth(v.getNum());
            out->updateLineWidth(state);
        }
        v = obj.dictLookup("LC");
        if (v.isInt()) {
            state->setLineCap(v.getInt());
            out->updateLineCap(state);
        }
        v = obj.dictLookup("LJ");
        if (v.isInt()) {
            state->setLineJoin(v.getInt());
            out->updateLineJoin(state);
        }
        v = obj.dictLookup("ML");
        if (v.isNum()) {
            state->setMiterLimit(v.getNum());
            out->updateMiterLimit(state);
        }
    };
    auto applyFlatness = [&]() {
        Object v = obj.dictLookup("FL");
        if (v.isNum()) {
            state->setFlatness(saturatingDoubleToInt(v.getNum()));
            out->updateFlatness(state);
        }
    };

    applyLineKeys();
    Object dash = obj.dictLookup("D");
    // The expected shape is a dash array followed by a phase, as in [[3 2] 0].
    if (dash.isArray() && dash.arrayGetLength() == 2) {
        Object dashArray = dash.arrayGet(0);
        Object phase = dash.arrayGet(1);
        if (dashArray.isArray() && phase.isNum()) {
            applyExtGStateDash(&dashArray, &phase);
        }
    }
    applyFlatness();

    Object v = obj.dictLookup("BM");
    if (!v.isNull()) {
        GfxBlendMode mode;
        if (GfxState::parseBlendMode(&v, &mode)) {
            state->setBlendMode(mode);
            out->updateBlendMode(state);
        } else {
            error(syntaxError, getPos(), "Invalid blend mode in ExtGState");
        }
    }
    v = obj.dictLookup("ca");
    if (v.isNum()) {
        state->setFillOpacity(clampOpacity(v.getNum()));
        out->updateFillOpacity(state);
    }
    v = obj.dictLookup("CA");
    if (v.isNum()) {
        state->setStrokeOpacity(clampOpacity(v.getNum()));
        out->updateStrokeOpacity(state);
    }
    // Kept in its own variable because the OP handling below needs to know whether op was given.
    Object fillOverprint = obj.dictLookup("op");
    if (fillOverprint.isBool()) {
        state->setFillOverprint(fillOverprint.getBool());
        out->updateFillOverprint(state);
    }
    v = obj.dictLookup("OP");
    if (v.isBool()) {
        state->setStrokeOverprint(v.getBool());
        out->updateStrokeOverprint(state);
        // OP alone governs filling too. With OP true and no op both become true; with OP true and
        // op false only stroking does.
        if (!fillOverprint.isBool()) {
            state->setFillOverprint(v.getBool());
            out->updateFillOverprint(state);
        }
    }
    v = obj.dictLookup("OPM");
    if (v.isInt()) {
        state->setOverprintMode(v.getInt());
        out->updateOverprintMode(state);
    }
    v = obj.dictLookup("SA");
    if (v.isBool()) {
        state->setStrokeAdjust(v.getBool());
        out->updateStrokeAdjust(state);
    }

    v = obj.dictLookup("TR2");
    // TR2 takes precedence, and TR is consulted only when TR2 is absent. If both are absent, the
    // null object makes the call below do nothing.
    if (v.isNull()) {
        v = obj.dictLookup("TR");
    }
    setExtGStateTransfer(&v);

    v = obj.dictLookup("AIS");
    if (v.isBool()) {
        state->setAlphaIsShape(v.getBool());
        out->updateAlphaShapeFlag(state);
    }
    v = obj.dictLookup("TK");
    if (v.isBool()) {
        state->setTextKnockout(v.getBool());
        out->updateKnockoutFlag(state);
    }

    v = obj.dictLookup("SMask");
    // None removes the mask, whereas an absent key keeps the one in force.
    if (v.isName("None")) {
        out->clearSoftMask(state);
    } else if (v.isDict()) {
        setExtGStateSoftMask(&v);
    } else if (!v.isNull()) {
        error(syntaxError, getPos(), "Invalid soft mask in ExtGState");
    }

    v = obj.dictLookup("Font");
    if (v.isArray()) {
        if (v.arrayGetLength() == 2) {
            // Taken unresolved, because makeFont needs the reference itself as well as the
            // dictionary it leads to.
            const Object &fontRef = v.arrayGetNF(0);
            Object size = v.arrayGet(1);
            if (fontRef.isRef() && size.isNum()) {
                Object fontDict = fontRef.fetch(xref);
                if (fontDict.isDict()) {
                    std::shared_ptr<GfxFont> font = GfxFont::makeFont(xref, name, fontRef.getRef(), fontDict.getDict());
                    state->setFont(std::move(font), size.getNum());
                    // As after Tf, the device hears of the new font at the next show operator.
                    fontDirty = true;
                }
            }
        } else {
            error(syntaxError, getPos(), "Number of args mismatch for /Font in ExtGState");
        }
    }

    applyLineKeys();
    if (dash.isArray()) {
        if (dash.arrayGetLength() == 2) {
            Object dashArray = dash.arrayGetNF(0).copy();
            Object phase = dash.arrayGet(1);
            if (dashArray.isArray() && phase.isInt()) {
                applyExtGStateDash(&dashArray, &phase);
            }
        } else {
            error(syntaxError, getPos(), "Number of args mismatch for /D in ExtGState");
        }
    }
    v = obj.dictLookup("RI");
    if (v.isName()) {
        state->setRenderingIntent(v.getName());
    }
    applyFlatness();
}
