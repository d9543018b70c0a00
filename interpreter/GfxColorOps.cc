// Colour operators: g G rg RG k K cs CS sc SC scn SCN.

#include "base/Error.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"

namespace {

// Each value doubles as the component count of its family: setDeviceColor compares it with a
// default space's getNumComps(), so renumbering would break that test.
enum DeviceFamily
{
    grayFamily = 1,
    rgbFamily = 3,
    cmykFamily = 4,
};

}

// The device-colour shortcuts: a resource default space of the family when
// usable, else the device space; then the operands as leading components.
void Gfx::setDeviceColor(bool stroke, int family, Object args[], int numArgs)
{
    if (stroke) {
        state->setStrokePattern(nullptr);
    } else {
        state->setFillPattern(nullptr);
    }
    const char *defaultName = family == grayFamily ? "DefaultGray" : family == rgbFamily ? "DefaultRGB" : "DefaultCMYK";
    std::unique_ptr<GfxColorSpace> colorSpace;
    Object entry = resources->lookupColorSpace(defaultName);
    if (!entry.isNull()) {
        // A default space that fails to parse comes back null and is replaced by the device space
        // below, so the operator still ends with a usable space.
        colorSpace = GfxColorSpace::parse(resources, &entry, out, state, 0);
        // The fill shortcuts refuse a default space with too many components.
        if (colorSpace && !stroke && family != cmykFamily && colorSpace->getNumComps() > family) {
            // For example, g with a three-component DefaultGray has 3 > 1 and falls back to plain
            // DeviceGray. G, K and k accept such a space as it is.
            colorSpace.reset();
        }
    }
    if (!colorSpace) {
        if (family == grayFamily) {
            colorSpace = std::make_unique<GfxDeviceGrayColorSpace>();
        } else if (family == rgbFamily) {
            colorSpace = std::make_unique<GfxDeviceRGBColorSpace>();
        } else {
            colorSpace = std::make_unique<GfxDeviceCMYKColorSpace>();
        }
    }
    // Starts from the current colour, not from zeros, so components past the operands keep their
    // earlier values. G with a three-component default space replaces c[0] and leaves c[1] and
    // c[2].
    GfxColor color = stroke ? *state->getStrokeColor() : *state->getFillColor();
    for (int i = 0; i < numArgs && i < gfxColorMaxComps; ++i) {
        // Fixed point without clamping: 0.5 is stored as 32768 and 1.5 as 98304. Out-of-range
        // operands stay raw until a colour-space conversion clamps them.
        color.c[i] = doubleToComponent(args[i].getNum());
    }
    // The space goes in before the colour, and the device hears of each change in turn, so at
    // updateStrokeColor or updateFillColor the state already holds the space that the components
    // belong to.
    if (stroke) {
        state->setStrokeColorSpace(std::move(colorSpace));
        out->updateStrokeColorSpace(state);
        state->setStrokeColor(&color);
        out->updateStrokeColor(state);
    } else {
        state->setFillColorSpace(std::move(colorSpace));
        out->updateFillColorSpace(state);
        state->setFillColor(&color);
        out->updateFillColor(state);
    }
}

void Gfx::opSetFillGray(Object args[], int numArgs)
{
    setDeviceColor(false, grayFamily, args, numArgs);
}

void Gfx::opSetStrokeGray(Object args[], int numArgs)
{
    setDeviceColor(true, grayFamily, args, numArgs);
}

void Gfx::opSetFillRGBColor(Object args[], int numArgs)
{
    setDeviceColor(false, rgbFamily, args, numArgs);
}

void Gfx::opSetStrokeRGBColor(Object args[], int numArgs)
{
    setDeviceColor(true, rgbFamily, args, numArgs);
}

void Gfx::opSetFillCMYKColor(Object args[], int numArgs)
{
    setDeviceColor(false, cmykFamily, args, numArgs);
}

void Gfx::opSetStrokeCMYKColor(Object args[], int numArgs)
{
    setDeviceColor(true, cmykFamily, args, numArgs);
}

void Gfx::setColorSpaceOp(bool stroke, Object args[])
{
    if (stroke) {
        state->setStrokePattern(nullptr);
    }
    Object entry = resources->lookupColorSpace(args[0].getName());
    // A resource entry wins over a built-in space of the same name. The operand itself is parsed
    // only when the resources have no entry; an entry that is present but unusable is an error and
    // is not retried as a name.
    std::unique_ptr<GfxColorSpace> colorSpace = entry.isNull() ? GfxColorSpace::parse(resources, &args[0], out, state, 0) : GfxColorSpace::parse(resources, &entry, out, state, 0);
    if (!colorSpace) {
        error(syntaxError, getPos(), stroke ? "Bad color space (stroke)" : "Bad color space (fill)");
        return;
    }
    GfxColor color;
    // Clears all 32 components first, so whatever getDefaultColor does not set is 0 and not
    // indeterminate.
    for (GfxColorComponent &c : color.c) {
        c = 0;
    }
    // Has to be asked before the std::move below, which leaves colorSpace empty.
    colorSpace->getDefaultColor(&color);
    if (stroke) {
        state->setStrokeColorSpace(std::move(colorSpace));
        out->updateStrokeColorSpace(state);
        state->setStrokeColor(&color);
        out->updateStrokeColor(state);
    } else {
        // Dropped only after the space has parsed, so a bad operand to cs leaves the fill pattern,
        // space and colour as they were.
        state->setFillPattern(nullptr);
        state->setFillColorSpace(std::move(colorSpace));
        out->updateFillColorSpace(state);
        state->setFillColor(&color);
        out->updateFillColor(state);
    }
}

void Gfx::opSetFillColorSpace(Object args[], int /*numArgs*/)
{
    setColorSpaceOp(false, args);
}

void Gfx::opSetStrokeColorSpace(Object args[], int /*numArgs*/)
{
    setColorSpaceOp(true, args);
}

namespace {

// A new colour from the operands (names give 0), the other components 0.
GfxColor colorFromOperands(Object args[], int count)
{
    GfxColor color;
    for (GfxColorComponent &c : color.c) {
        c = 0;
    }
    // Bounded by the operand count and by the size of the component array, whichever is smaller.
    for (int i = 0; i < count && i < gfxColorMaxComps; ++i) {
        color.c[i] = args[i].isNum() ? doubleToComponent(args[i].getNum()) : 0;
    }
    return color;
}

}

// The space stays as it is and only the colour changes. The operand count must equal the component
// count exactly; otherwise the operator is dropped before it touches the state or the device.
void Gfx::setColorOp(bool stroke, Object args[], int numArgs)
{
    GfxColorSpace *colorSpace = stroke ? state->getStrokeColorSpace() : state->getFillColorSpace();
    if (numArgs != colorSpace->getNumComps()) {
        error(syntaxError, getPos(), stroke ? "Incorrect number of arguments in 'SC' command" : "Incorrect number of arguments in 'sc' command");
        return;
    }
    const GfxColor color = colorFromOperands(args, numArgs);
    if (stroke) {
        state->setStrokePattern(nullptr);
        state->setStrokeColor(&color);
        out->updateStrokeColor(state);
    } else {
        state->setFillPattern(nullptr);
        state->setFillColor(&color);
        out->updateFillColor(state);
    }
}

void Gfx::opSetFillColor(Object args[], int numArgs)
{
    setColorOp(false, args, numArgs);
}

void Gfx::opSetStrokeColor(Object args[], int numArgs)
{
    setColorOp(true, args, numArgs);
}

// Outside a Pattern space this works like setColorOp. Inside one, the last operand names the
// pattern and those before it are a tint in the underlying space: 0.2 0.5 0.8 /P1 scn has numArgs
// 4 and needs an underlying space of 3 components.
void Gfx::setColorNOp(bool stroke, Object args[], int numArgs)
{
    GfxColorSpace *colorSpace = stroke ? state->getStrokeColorSpace() : state->getFillColorSpace();
    const char *countMessage = stroke ? "Incorrect number of arguments in 'SCN' command" : "Incorrect number of arguments in 'scn' command";
    auto setColor = [&](const GfxColor &color) {
        if (stroke) {
            state->setStrokeColor(&color);
            out->updateStrokeColor(state);
        } else {
            state->setFillColor(&color);
            out->updateFillColor(state);
        }
    };

    if (colorSpace->getSpaceMode() == csPattern) {
        // A lone pattern name carries no tint, so the count check is skipped and the current
        // colour is kept.
        if (numArgs >= 2) {
            // The csPattern mode checked above is what makes this downcast valid. The underlying
            // space is null for a plain /Pattern space, and tint operands are then refused.
            GfxColorSpace *under = static_cast<GfxPatternColorSpace *>(colorSpace)->getUnder();
            if (!under || under->getNumComps() != numArgs - 1) {
                error(syntaxError, getPos(), countMessage);
                return;
            }
            // Leaves out the last operand. The tint is set before the pattern lookup, which
            // receives the state, and it remains in force even if no pattern is found.
            setColor(colorFromOperands(args, numArgs - 1));
        }
        if (numArgs >= 1 && args[numArgs - 1].isName()) {
            std::unique_ptr<GfxPattern> pattern = resources->lookupPattern(args[numArgs - 1].getName(), out, state);
            // When the lookup gives null, the pattern already in the state stays.
            if (pattern) {
                if (stroke) {
                    state->setStrokePattern(std::move(pattern));
                } else {
                    state->setFillPattern(std::move(pattern));
                }
            }
        }
        return;
    }

    if (numArgs != colorSpace->getNumComps()) {
        error(syntaxError, getPos(), countMessage);
        return;
    }
    // Removes the pattern only once the count has been accepted, so a rejected operator changes
    // nothing.
    if (stroke) {
        state->setStrokePattern(nullptr);
    } else {
        state->setFillPattern(nullptr);
    }
    setColor(colorFromOperands(args, numArgs));
}

void Gfx::opSetFillColorN(Object args[], int numArgs)
{
    setColorNOp(false, args, numArgs);
}

void Gfx::opSetStrokeColorN(Object args[], int numArgs)
{
    setColorNOp(true, args, numArgs);
}
