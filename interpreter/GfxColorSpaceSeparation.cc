/*
 * Implements the Separation and DeviceN spaces, whose components are amounts of named inks.
 * Normally a tint function turns those amounts into a colour of the alternate space, which
 * finishes the conversion. For output with separate ink channels, createMapping must run before
 * getDeviceN: it assigns each ink a channel, 0 to 3 for process inks and 4 upwards for spots, and
 * adds new spots to a list shared by the caller. When no mapping can be made, getDeviceN falls
 * back to CMYK. The overprint mask follows the same numbering, one bit per channel.
 */
#include <cstring>
#include <string_view>

#include "base/Error.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxColorSpaceInternal.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// The process ink of a colorant name: its channel (0 to 3), or -1.
int processInkChannel(std::string_view name)
{
    // The match is exact and case-sensitive. Any other name is treated as a spot or special
    // colorant by the callers.
    if (name == "Cyan") {
        return 0;
    }
    if (name == "Magenta") {
        return 1;
    }
    if (name == "Yellow") {
        return 2;
    }
    if (name == "Black") {
        return 3;
    }
    return -1;
}

// The overprint bit of spot separation i of the device (none past bit 31).
unsigned int spotBit(size_t i)
{
    // Bits 0 to 3 belong to the process inks, so spot 0 is 0x10 and spot 27 is bit 31. From 28 on
    // the shift would push the bit out of the mask.
    return i < 28 ? 0x10u << i : 0;
}

// Evaluates a tint transform on the given inputs into the first n components
// of out; a space without a function gives zeros.
void evaluateTint(const Function *func, const double *in, int n, GfxColor *out)
{
    // Starting from zeros gives a defined result for outputs that the function does not write.
    double outputs[gfxColorMaxComps] = {};
    if (func) {
        func->evaluate(in, outputs);
    }
    for (int i = 0; i < n && i < gfxColorMaxComps; ++i) {
        out->c[i] = doubleToComponent(outputs[i]);
    }
}

// The separation of the device list with the given name, or -1.
int findSeparation(const GfxSeparationList &list, std::string_view name)
{
    for (size_t i = 0; i < list.size(); ++i) {
        // Compares names alone; callers must check separately that the tint functions agree.
        if (std::string_view(*list[i]->getName()) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A component placed on its device channel; channels past the colour's
// components are dropped.
void placeMapped(GfxColor *deviceN, int channel, GfxColorComponent value)
{
    // The lower test also drops -1, the mark of a colorant that has no channel.
    if (channel >= 0 && channel < gfxColorMaxComps) {
        deviceN->c[channel] = clampComponent(value);
    }
}

} // namespace

// Separation

GfxSeparationColorSpace::GfxSeparationColorSpace(std::unique_ptr<GooString> nameA, std::unique_ptr<GfxColorSpace> altA, std::unique_ptr<Function> funcA)
    : name(std::move(nameA)), alt(std::move(altA)), func(std::move(funcA)), nonMarking(*name == "None")
{
    const std::string_view n(*name);
    const int ink = processInkChannel(n);
    // A process ink gets its own bit, so Magenta is 1 << 1 = 2. Other names start with the four
    // process bits, since until they are mapped they are painted through CMYK.
    overprintMask = ink >= 0 ? 1u << ink : n == "All" ? 0xffffffffu : 0x0fu;
}

GfxSeparationColorSpace::GfxSeparationColorSpace(const GfxSeparationColorSpace &other)
    : GfxColorSpace(other), name(other.name), alt(other.alt->copy()), func(other.func ? other.func->copy() : nullptr), nonMarking(other.nonMarking)
{
}

GfxSeparationColorSpace::~GfxSeparationColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxSeparationColorSpace::copy() const
{
    return copySeparation();
}

// Returns the concrete type, which the separation list and the DeviceN copy constructor need.
std::unique_ptr<GfxSeparationColorSpace> GfxSeparationColorSpace::copySeparation() const
{
    return std::unique_ptr<GfxSeparationColorSpace>(new GfxSeparationColorSpace(*this));
}

// Expects four entries: the family, the ink name, the alternate space and the tint function. A
// fault in any of them gives a null result, and ownership of the parsed parts passes to the new
// space at the end.
std::unique_ptr<GfxColorSpace> GfxSeparationColorSpace::parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    if (arr->getLength() != 4) {
        error(syntaxWarning, -1, "Bad Separation color space");
        return nullptr;
    }
    Object nameObj = arr->get(1);
    if (!nameObj.isName()) {
        error(syntaxWarning, -1, "Bad Separation color space (name)");
        return nullptr;
    }
    Object altObj = arr->get(2);
    std::unique_ptr<GfxColorSpace> altA = GfxColorSpace::parse(res, &altObj, out, state, recursion + 1);
    if (!altA) {
        error(syntaxWarning, -1, "Bad Separation color space (alternate color space)");
        return nullptr;
    }
    Object funcObj = arr->get(3);
    std::unique_ptr<Function> funcA = Function::parse(&funcObj);
    if (!funcA) {
        return nullptr;
    }
    // tintToAlt supplies a single meaningful input, so a function of several variables cannot be
    // used.
    if (funcA->getInputSize() != 1) {
        error(syntaxWarning, -1, "Bad SeparationColorSpace function");
        return nullptr;
    }
    // With fewer outputs than the alternate has components, part of the colour would be undefined
    // by the function.
    if (funcA->getOutputSize() < altA->getNumComps()) {
        return nullptr;
    }
    return std::make_unique<GfxSeparationColorSpace>(std::make_unique<GooString>(nameObj.getName()), std::move(altA), std::move(funcA));
}

void GfxSeparationColorSpace::tintToAlt(GfxColorComponent t, GfxColor *altColor) const
{
    // The array has the full component size although one tint is used, and the remaining inputs
    // are zero.
    double in[gfxColorMaxComps] = {};
    in[0] = componentToDouble(t);
    evaluateTint(func.get(), in, alt->getNumComps(), altColor);
}

void GfxSeparationColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    // Black ink over a gray alternate is simply the inverse of gray, so the function is skipped:
    // tint 0x4000 gives gray 0xC000. getRGB takes the same shortcut, which keeps the two
    // consistent.
    if (alt->getSpaceMode() == csDeviceGray && *name == "Black") {
        *gray = clampComponent64(gfxColorComp1 - static_cast<long long>(color->c[0]));
        return;
    }
    GfxColor altColor;
    tintToAlt(color->c[0], &altColor);
    alt->getGray(&altColor, gray);
}

void GfxSeparationColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    if (alt->getSpaceMode() == csDeviceGray && *name == "Black") {
        rgb->r = rgb->g = rgb->b = clampComponent64(gfxColorComp1 - static_cast<long long>(color->c[0]));
        return;
    }
    GfxColor altColor;
    tintToAlt(color->c[0], &altColor);
    alt->getRGB(&altColor, rgb);
}

void GfxSeparationColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    // Process inks take the tint itself, clamped like every conversion result.
    const GfxColorComponent t = clampComponent(color->c[0]);
    // A process ink goes directly to its own channel without the tint function, so Cyan at 0x8000
    // yields C 0x8000 and no other ink.
    const int ink = processInkChannel(*name);
    if (ink >= 0) {
        GfxColorComponent inks[4] = { 0, 0, 0, 0 };
        inks[ink] = t;
        cmyk->c = inks[0];
        cmyk->m = inks[1];
        cmyk->y = inks[2];
        cmyk->k = inks[3];
        return;
    }
    GfxColor altColor;
    tintToAlt(color->c[0], &altColor);
    alt->getCMYK(&altColor, cmyk);
}

void GfxSeparationColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    // With a mapping the tint goes to its assigned channel unconverted. An empty mapping means
    // createMapping has not run, or decided that the ink must be converted.
    if (!mapping.empty() && mapping[0] != -1) {
        std::memset(deviceN->c, 0, sizeof deviceN->c);
        placeMapped(deviceN, mapping[0], color->c[0]);
        return;
    }
    GfxCMYK cmyk;
    getCMYK(color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

// Gives the ink a device channel, reusing a listed spot of the same name or appending a new one.
// On a conflict or a full list it clears the mapping, which sends getDeviceN through CMYK. The
// list must not be null.
void GfxSeparationColorSpace::createMapping(GfxSeparationList *separationList, int maxSepComps)
{
    // The None colorant leaves no marks, so it takes no channel and no place in the list.
    if (nonMarking) {
        return;
    }
    mapping.assign(1, 0);
    // The constructor gives a process ink exactly one of these bits, so the mask already
    // identifies the channel.
    switch (overprintMask) {
    case 0x01:
        mapping[0] = 0;
        return;
    case 0x02:
        mapping[0] = 1;
        return;
    case 0x04:
        mapping[0] = 2;
        return;
    case 0x08:
        mapping[0] = 3;
        return;
    default:
        break;
    }
    const int found = findSeparation(*separationList, *name);
    if (found >= 0) {
        const Function *listed = (*separationList)[static_cast<size_t>(found)]->getFunc();
        // The same name with a different tint function would mean a different appearance, so the
        // two cannot share a channel. If either function is missing, the name alone decides.
        if (listed && func && listed->differsFrom(func.get())) {
            error(syntaxWarning, -1, "Different functions found for '{0:t}', convert immediately", name.get());
            mapping.clear();
            return;
        }
        // Spots follow the four process channels: the spot at index 2 uses channel 6 and bit 0x40.
        mapping[0] = 4 + found;
        overprintMask = spotBit(static_cast<size_t>(found));
        return;
    }
    // The size is compared in long long so that a negative maxSepComps is not turned into a huge
    // unsigned number.
    if (static_cast<long long>(separationList->size()) >= maxSepComps) {
        error(syntaxWarning, -1, "Too many ({0:d}) spots, convert '{1:t}' immediately", maxSepComps, name.get());
        mapping.clear();
        return;
    }
    // Taken before the push_back, because the old size is the index of the new entry.
    const size_t position = separationList->size();
    mapping[0] = 4 + static_cast<int>(position);
    // The list gets its own copy, so its entries do not depend on the lifetime of this space.
    separationList->push_back(copySeparation());
    overprintMask = spotBit(position);
}

void GfxSeparationColorSpace::getDefaultColor(GfxColor *color) const
{
    // The starting colour is full ink, not zero as in the additive spaces.
    color->c[0] = gfxColorComp1;
}

// DeviceN

GfxDeviceNColorSpace::GfxDeviceNColorSpace(int nCompsA, std::vector<std::string> &&namesA, std::unique_ptr<GfxColorSpace> altA, std::unique_ptr<Function> funcA,
                                           std::vector<std::unique_ptr<GfxSeparationColorSpace>> &&sepsCSA)
    : nComps(std::clamp(nCompsA, 0, gfxColorMaxComps)), alt(std::move(altA)), func(std::move(funcA)), nonMarking(true), sepsCS(std::move(sepsCSA))
{
    // Makes the list of names exactly as long as the component count, because createMapping looks
    // names up by component number.
    namesA.resize(static_cast<size_t>(nComps));
    overprintMask = 0;
    for (const std::string &n : namesA) {
        // One name other than None is enough to make the space mark the page.
        if (n != "None") {
            nonMarking = false;
        }
        const int ink = processInkChannel(n);
        if (ink >= 0) {
            // Process bits accumulate, so Cyan with Black gives 0x1 | 0x8 = 0x9.
            overprintMask |= 1u << ink;
        } else if (n == "All") {
            overprintMask = 0xffffffffu;
        } else if (n != "None") {
            overprintMask = 0x0f;
        }
    }
    // The names are moved into a shared constant vector, so copies of the space can refer to the
    // same one.
    names = std::make_shared<const std::vector<std::string>>(std::move(namesA));
}

GfxDeviceNColorSpace::GfxDeviceNColorSpace(const GfxDeviceNColorSpace &other)
    : GfxColorSpace(other), nComps(other.nComps), names(other.names), alt(other.alt->copy()), func(other.func ? other.func->copy() : nullptr), nonMarking(other.nonMarking)
{
    // The vector holds unique_ptr elements and cannot be copied directly, so each separation is
    // cloned.
    sepsCS.reserve(other.sepsCS.size());
    for (const auto &sep : other.sepsCS) {
        sepsCS.push_back(sep->copySeparation());
    }
}

GfxDeviceNColorSpace::~GfxDeviceNColorSpace() = default;

std::unique_ptr<GfxColorSpace> GfxDeviceNColorSpace::copy() const
{
    return std::unique_ptr<GfxColorSpace>(new GfxDeviceNColorSpace(*this));
}

std::unique_ptr<GfxColorSpace> GfxDeviceNColorSpace::parse(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    if (arr->getLength() != 4 && arr->getLength() != 5) {
        error(syntaxWarning, -1, "Bad DeviceN color space");
        return nullptr;
    }
    Object namesObj = arr->get(1);
    if (!namesObj.isArray()) {
        error(syntaxWarning, -1, "Bad DeviceN color space (names)");
        return nullptr;
    }
    int nCompsA = namesObj.arrayGetLength();
    // Extra colorants are dropped with a warning, and the names past the limit are not read.
    if (nCompsA > gfxColorMaxComps) {
        error(syntaxWarning, -1, "DeviceN color space with too many ({0:d} > {1:d}) components", nCompsA, gfxColorMaxComps);
        nCompsA = gfxColorMaxComps;
    }
    std::vector<std::string> namesA;
    namesA.reserve(static_cast<size_t>(nCompsA));
    for (int i = 0; i < nCompsA; ++i) {
        Object nameObj = namesObj.arrayGet(i);
        if (!nameObj.isName()) {
            error(syntaxWarning, -1, "Bad DeviceN color space (names)");
            return nullptr;
        }
        namesA.emplace_back(nameObj.getName());
    }
    Object altObj = arr->get(2);
    std::unique_ptr<GfxColorSpace> altA = GfxColorSpace::parse(res, &altObj, out, state, recursion + 1);
    if (!altA) {
        error(syntaxWarning, -1, "Bad DeviceN color space (alternate color space)");
        return nullptr;
    }
    Object funcObj = arr->get(3);
    std::unique_ptr<Function> funcA = Function::parse(&funcObj);
    if (!funcA) {
        return nullptr;
    }
    std::vector<std::unique_ptr<GfxSeparationColorSpace>> separations;
    // The optional fifth entry may describe single colorants. They are kept for createMapping,
    // which needs a tint function for each spot it lists.
    if (arr->getLength() == 5) {
        Object attrs = arr->get(4);
        if (!attrs.isDict()) {
            error(syntaxWarning, -1, "Bad DeviceN color space (attributes)");
            return nullptr;
        }
        Object colorants = attrs.dictLookup("Colorants");
        if (colorants.isDict()) {
            Dict *dict = colorants.getDict();
            for (int i = 0; i < dict->getLength(); ++i) {
                Object sepObj = dict->getVal(i);
                // A colorant that is not an array rejects the whole space, while an array that
                // fails to parse as a separation is merely left out.
                if (!sepObj.isArray()) {
                    error(syntaxWarning, -1, "Bad DeviceN color space (colorant value entry is not an Array)");
                    return nullptr;
                }
                std::unique_ptr<GfxColorSpace> sep = GfxSeparationColorSpace::parse(res, sepObj.getArray(), out, state, recursion);
                if (sep) {
                    // The downcast holds because this parse function creates no other type than
                    // GfxSeparationColorSpace.
                    separations.emplace_back(static_cast<GfxSeparationColorSpace *>(sep.release()));
                }
            }
        }
    }
    // The function may use fewer inputs than there are colorants, but not more, and it has to fill
    // all components of the alternate.
    if (funcA->getInputSize() > nCompsA || funcA->getOutputSize() < altA->getNumComps()) {
        return nullptr;
    }
    return std::make_unique<GfxDeviceNColorSpace>(nCompsA, std::move(namesA), std::move(altA), std::move(funcA), std::move(separations));
}

void GfxDeviceNColorSpace::toAlt(const GfxColor *color, GfxColor *altColor) const
{
    // Inputs beyond nComps stay zero, so the function gets defined values in the whole array.
    double in[gfxColorMaxComps] = {};
    for (int i = 0; i < nComps; ++i) {
        in[i] = componentToDouble(color->c[i]);
    }
    evaluateTint(func.get(), in, alt->getNumComps(), altColor);
}

void GfxDeviceNColorSpace::getGray(const GfxColor *color, GfxGray *gray) const
{
    GfxColor altColor;
    toAlt(color, &altColor);
    alt->getGray(&altColor, gray);
}

void GfxDeviceNColorSpace::getRGB(const GfxColor *color, GfxRGB *rgb) const
{
    GfxColor altColor;
    toAlt(color, &altColor);
    alt->getRGB(&altColor, rgb);
}

void GfxDeviceNColorSpace::getCMYK(const GfxColor *color, GfxCMYK *cmyk) const
{
    GfxColor altColor;
    toAlt(color, &altColor);
    alt->getCMYK(&altColor, cmyk);
}

void GfxDeviceNColorSpace::getDeviceN(const GfxColor *color, GfxColor *deviceN) const
{
    // Each tint is placed on its own channel. Channels that no colorant maps to stay zero, and
    // None colorants are dropped by placeMapped.
    if (!mapping.empty()) {
        std::memset(deviceN->c, 0, sizeof deviceN->c);
        for (int i = 0; i < nComps && static_cast<size_t>(i) < mapping.size(); ++i) {
            placeMapped(deviceN, mapping[static_cast<size_t>(i)], color->c[i]);
        }
        return;
    }
    GfxCMYK cmyk;
    getCMYK(color, &cmyk);
    cmykToDeviceN(cmyk, deviceN);
}

// Assigns a channel to each colorant, adding unknown spots to the shared list. It is all or
// nothing for this space: one colorant that cannot be placed discards the mapping, and the colour
// is converted as a whole instead.
void GfxDeviceNColorSpace::createMapping(GfxSeparationList *separationList, int maxSepComps)
{
    if (nonMarking) {
        return;
    }
    mapping.assign(static_cast<size_t>(nComps), 0);
    unsigned int newMask = 0;
    bool ok = true;
    for (int i = 0; i < nComps && ok; ++i) {
        const std::string &colorant = (*names)[static_cast<size_t>(i)];
        // This reference stays valid because mapping is not resized inside the loop; it is cleared
        // after the loop has ended.
        int &entry = mapping[static_cast<size_t>(i)];
        if (colorant == "None") {
            entry = -1;
            continue;
        }
        const int ink = processInkChannel(colorant);
        // Process inks have fixed channels and need neither a list entry nor a tint function.
        if (ink >= 0) {
            entry = ink;
            newMask |= 1u << ink;
            continue;
        }
        const GfxSeparationColorSpace *colorantSep = nullptr;
        for (const auto &sep : sepsCS) {
            if (*sep->getName() == colorant) {
                colorantSep = sep.get();
                break;
            }
        }
        // With one component, the space's own function is that colorant's tint transform. With
        // several it mixes all inks, so the function must come from the matching colorant entry,
        // or stay null if there is none.
        const Function *colorantFunc = nComps == 1 ? func.get() : colorantSep ? colorantSep->getFunc() : nullptr;
        const int found = findSeparation(*separationList, colorant);
        if (found >= 0) {
            const Function *listed = (*separationList)[static_cast<size_t>(found)]->getFunc();
            // As for a single separation, an equal name does not suffice when both functions are
            // known and differ.
            if (listed && colorantFunc && listed->differsFrom(colorantFunc)) {
                error(syntaxWarning, -1, "Different functions found for '{0:s}', convert immediately", colorant.c_str());
                ok = false;
                break;
            }
            entry = 4 + found;
            newMask |= spotBit(static_cast<size_t>(found));
            continue;
        }
        if (static_cast<long long>(separationList->size()) >= maxSepComps) {
            error(syntaxWarning, -1, "Too many ({0:d}) spots, convert '{1:s}' immediately", maxSepComps, colorant.c_str());
            ok = false;
            break;
        }
        const size_t position = separationList->size();
        entry = 4 + static_cast<int>(position);
        newMask |= spotBit(position);
        if (nComps == 1) {
            // A one-colorant space can be expressed as a separation, built from copies of the
            // alternate and function so that this space keeps its own.
            separationList->push_back(std::make_unique<GfxSeparationColorSpace>(std::make_unique<GooString>(colorant), alt->copy(), func ? func->copy() : nullptr));
        } else if (colorantSep) {
            separationList->push_back(colorantSep->copySeparation());
        } else {
            // Without a colorant entry there is no definition to list for this spot. Clearing ok
            // ends the loop through its condition.
            error(syntaxWarning, -1, "DeviceN has no suitable colorant");
            ok = false;
        }
    }
    if (ok) {
        // The collected bits replace the mask just once all colorants are placed. With Cyan and a
        // spot at index 1 that is 0x01 | 0x20 = 0x21.
        overprintMask = newMask;
    } else {
        mapping.clear();
        // A failed mapping sets every bit, and the empty mapping makes getDeviceN use the CMYK
        // conversion.
        overprintMask = 0xffffffffu;
    }
}

void GfxDeviceNColorSpace::getDefaultColor(GfxColor *color) const
{
    for (int i = 0; i < nComps; ++i) {
        // Starts with every colorant at full tint, like the single separation.
        color->c[i] = gfxColorComp1;
    }
}
