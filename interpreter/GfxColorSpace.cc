/*
 * Turns a PDF colour-space object (a name, an array or a dictionary) into a GfxColorSpace, and
 * supplies the base-class defaults that concrete spaces override. GfxColorSpace::parse is the
 * entry point: it resolves device names itself, possibly through a Default space of the resources,
 * and hands arrays to the parser of their family, which receives the recursion depth if it can
 * nest. Nesting depth and a per-thread budget bound the work on looping or heavily branching
 * objects. A failure is reported through error() and returned as null, so callers must check the
 * result.
 */
#include "interpreter/GfxColorSpace.h"

#include <iterator>
#include <optional>
#include <string_view>

#include "base/Error.h"
#include "interpreter/GfxColorSpaceInternal.h"
#include "interpreter/GfxResources.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Looked up by position in getColorSpaceModeName, so the order is part of the result, and the
// length of the table is the number of modes reported.
const char *const colorSpaceModeNames[] = { "DeviceGray", "CalGray", "DeviceRGB", "CalRGB", "DeviceCMYK", "Lab", "ICCBased", "Indexed", "Separation", "DeviceN", "Pattern", "DeviceRGBA" };

// Depths 0 to 8 are parsed; depth 9 is refused.
constexpr int colorSpaceMaxNesting = 9;

// Nested spaces may branch (a DeviceN's colorants each parse an alternate,
// which may again be a DeviceN with colorants), so depth alone does not bound
// the work: every parse below one outermost call draws on this budget.
constexpr int colorSpaceParseBudget = 1000;

// The number of parse calls now open on this thread. Being thread-local, it and the budget need no
// lock, and parses on different threads do not use up each other's allowance.
thread_local int activeParses = 0;
thread_local int parsesLeft = 0;

// Opened at the start of each parse call; its destructor closes the level on every return path.
// Only the outermost one refills the budget: that call takes one unit and leaves 999, and a space
// nested in it finds activeParses at 1, does not refill, and leaves 998.
class ParseBudget
{
public:
    ParseBudget()
    {
        if (activeParses++ == 0) {
            parsesLeft = colorSpaceParseBudget;
        }
    }
    ~ParseBudget() { --activeParses; }
    // A copy would decrement activeParses a second time without having incremented it.
    ParseBudget(const ParseBudget &) = delete;
    ParseBudget &operator=(const ParseBudget &) = delete;

    bool take()
    {
        if (parsesLeft <= 0) {
            return false;
        }
        --parsesLeft;
        return true;
    }
};

// A device space, or the resources' Default space for it, which is parsed
// again from the start without resources.
template<typename DeviceSpace>
std::unique_ptr<GfxColorSpace> deviceOrDefault(GfxResources *res, const char *defaultName, OutputDev *out, GfxState *state)
{
    // Without resources there is nothing to redirect to, and the plain device space results.
    if (res) {
        Object defaultSpace = res->lookupColorSpace(defaultName);
        if (!defaultSpace.isNull() && !defaultSpace.isNone()) {
            // Passing null resources ends the redirection: a DefaultRGB that is itself /DeviceRGB
            // becomes the plain device space here and does not look itself up again. The depth
            // restarts at 0, but the call still draws on the outer parse's budget. A failure is
            // returned as null, with no fallback to the device space.
            return GfxColorSpace::parse(nullptr, &defaultSpace, out, state, 0);
        }
    }
    return std::make_unique<DeviceSpace>();
}

// The device spaces by name; nullopt for any other name. abbreviations
// admits G, RGB and CMYK.
std::optional<std::unique_ptr<GfxColorSpace>> parseDeviceName(const char *name, bool abbreviations, GfxResources *res, OutputDev *out, GfxState *state)
{
    const std::string_view n(name);
    if (n == "DeviceGray" || (abbreviations && n == "G")) {
        return deviceOrDefault<GfxDeviceGrayColorSpace>(res, "DefaultGray", out, state);
    }
    if (n == "DeviceRGB" || (abbreviations && n == "RGB")) {
        return deviceOrDefault<GfxDeviceRGBColorSpace>(res, "DefaultRGB", out, state);
    }
    if (n == "DeviceCMYK" || (abbreviations && n == "CMYK")) {
        return deviceOrDefault<GfxDeviceCMYKColorSpace>(res, "DefaultCMYK", out, state);
    }
    return std::nullopt;
}

std::unique_ptr<GfxColorSpace> parseArray(GfxResources *res, Array *arr, OutputDev *out, GfxState *state, int recursion)
{
    if (arr->getLength() == 0) {
        error(syntaxWarning, -1, "Bad color space - expected name or array or dict");
        return nullptr;
    }
    // The first element names the family, so a one-element array such as [/DeviceRGB] means the
    // same as the bare name.
    Object kind = arr->get(0);
    if (!kind.isName()) {
        error(syntaxWarning, -1, "Bad color space");
        return nullptr;
    }
    // Tests the optional, not the pointer inside it. A device name whose Default space failed to
    // parse still counts as recognised, and its null is returned without trying the families
    // below.
    if (auto device = parseDeviceName(kind.getName(), true, res, out, state)) {
        return std::move(*device);
    }
    const std::string_view n(kind.getName());
    if (n == "CalGray") {
        return GfxCalGrayColorSpace::parse(arr);
    }
    if (n == "CalRGB") {
        return GfxCalRGBColorSpace::parse(arr);
    }
    if (n == "Lab") {
        return GfxLabColorSpace::parse(arr);
    }
    if (n == "ICCBased") {
        return GfxICCBasedColorSpace::parse(arr, out, state, recursion);
    }
    if (n == "Indexed" || n == "I") {
        return GfxIndexedColorSpace::parse(res, arr, out, state, recursion);
    }
    if (n == "Separation") {
        return GfxSeparationColorSpace::parse(res, arr, out, state, recursion);
    }
    if (n == "DeviceN") {
        return GfxDeviceNColorSpace::parse(res, arr, out, state, recursion);
    }
    if (n == "Pattern") {
        return GfxPatternColorSpace::parse(res, arr, out, state, recursion);
    }
    error(syntaxWarning, -1, "Bad color space");
    return nullptr;
}

} // namespace

GfxColorSpace::GfxColorSpace() : overprintMask(0x0f) { }

GfxColorSpace::~GfxColorSpace() = default;

// recursion is the depth of this object within the space being parsed; outside callers pass 0. res
// may be null, and device names then ignore Default spaces.
std::unique_ptr<GfxColorSpace> GfxColorSpace::parse(GfxResources *res, Object *csObj, OutputDev *out, GfxState *state, int recursion)
{
    ParseBudget budget;
    // The depth is tested first, so a call refused for its depth uses no budget. Both limits give
    // the same message, so it can also appear for a space that is merely very large.
    if (recursion >= colorSpaceMaxNesting || !budget.take()) {
        error(syntaxError, -1, "Loop detected in color space objects");
        return nullptr;
    }
    if (csObj->isName()) {
        if (auto device = parseDeviceName(csObj->getName(), true, res, out, state)) {
            return std::move(*device);
        }
        if (csObj->isName("Pattern")) {
            // A bare Pattern has no underlying space, so it suits patterns that bring their own
            // colours; scn and SCN refuse tint operands with it.
            return std::make_unique<GfxPatternColorSpace>(nullptr);
        }
        error(syntaxWarning, -1, "Bad color space '{0:s}'", csObj->getName());
        return nullptr;
    }
    if (csObj->isArray()) {
        return parseArray(res, csObj->getArray(), out, state, recursion);
    }
    if (csObj->isDict()) {
        // A dictionary is accepted only if its ColorSpace entry is a full device name: /DeviceGray
        // works, while /G or an array is rejected.
        Object name = csObj->dictLookup("ColorSpace");
        if (name.isName()) {
            if (auto device = parseDeviceName(name.getName(), false, res, out, state)) {
                return std::move(*device);
            }
        }
        error(syntaxWarning, -1, "Bad color space dict'");
        return nullptr;
    }
    error(syntaxWarning, -1, "Bad color space - expected name or array or dict");
    return nullptr;
}

int GfxColorSpace::getNumColorSpaceModes()
{
    return static_cast<int>(std::size(colorSpaceModeNames));
}

const char *GfxColorSpace::getColorSpaceModeName(int idx)
{
    // Any index outside the table gives null, so callers must check before using the name.
    if (idx < 0 || idx >= getNumColorSpaceModes()) {
        return nullptr;
    }
    return colorSpaceModeNames[idx];
}

// This and the other line converters below only report an internal error and leave the output
// buffer unwritten. Callers should first ask the matching useGet...Line method, which returns
// false in this class.
void GfxColorSpace::getGrayLine(unsigned char *, unsigned char *, int)
{
    error(internalError, -1, "GfxColorSpace::getGrayLine this should not happen");
}

void GfxColorSpace::getRGBLine(unsigned char *, unsigned int *, int)
{
    error(internalError, -1, "GfxColorSpace::getRGBLine (first variant) this should not happen");
}

void GfxColorSpace::getRGBLine(unsigned char *, unsigned char *, int)
{
    error(internalError, -1, "GfxColorSpace::getRGBLine (second variant) this should not happen");
}

void GfxColorSpace::getRGBXLine(unsigned char *, unsigned char *, int)
{
    error(internalError, -1, "GfxColorSpace::getRGBXLine this should not happen");
}

void GfxColorSpace::getCMYKLine(unsigned char *, unsigned char *, int)
{
    error(internalError, -1, "GfxColorSpace::getCMYKLine this should not happen");
}

void GfxColorSpace::getDeviceNLine(unsigned char *, unsigned char *, int)
{
    error(internalError, -1, "GfxColorSpace::getDeviceNLine this should not happen");
}

void GfxColorSpace::createMapping(GfxSeparationList *, int) { }

// Goes together with getRGBLine: a space that implements the converter must also return true here,
// or callers that ask first will pass it over. The same holds for the three queries below.
bool GfxColorSpace::useGetRGBLine() const
{
    return false;
}

bool GfxColorSpace::useGetGrayLine() const
{
    return false;
}

bool GfxColorSpace::useGetCMYKLine() const
{
    return false;
}

bool GfxColorSpace::useGetDeviceNLine() const
{
    return false;
}

// Gives each component the range 0 to 1. Both arrays must have room for getNumComps() values; the
// last argument is not used here.
void GfxColorSpace::getDefaultRanges(double *decodeLow, double *decodeRange, int) const
{
    for (int i = 0; i < getNumComps(); ++i) {
        decodeLow[i] = 0;
        decodeRange[i] = 1;
    }
}

bool GfxColorSpace::isNonMarking() const
{
    return false;
}

// Returns -1 if obj is not an array of exactly count entries, with values untouched, and otherwise
// the number of entries that were not numbers. For [0.9 /X 1.1] with count 3 and nonNumber 1.0,
// values becomes 0.9, 1.0, 1.1 and the result is 1.
int readNumberArray(const Object &obj, int count, double *values, std::optional<double> nonNumber)
{
    if (!obj.isArray() || obj.arrayGetLength() != count) {
        return -1;
    }
    int nonNumbers = 0;
    for (int i = 0; i < count; ++i) {
        Object entry = obj.arrayGet(i);
        if (entry.isNum()) {
            values[i] = entry.getNum();
        } else {
            ++nonNumbers;
            // Without a substitute the slot keeps what the caller put there, so defaults can be
            // filled in beforehand.
            if (nonNumber) {
                values[i] = *nonNumber;
            }
        }
    }
    return nonNumbers;
}
