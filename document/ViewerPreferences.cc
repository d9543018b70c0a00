/*
 * Reads a viewer preferences dictionary into plain fields once, in the constructor. Boolean
 * entries fall back to false, while named choices and the copy count keep the value their field
 * already had when the entry is absent or has the wrong type. Page ranges are accepted as a whole
 * or not at all.
 */
#include "document/ViewerPreferences.h"

#include <initializer_list>

#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// A missing entry or one that is not a boolean counts as false, so a number such as 1 does not
// switch a preference on.
bool isTrue(Dict *dict, const char *key)
{
    Object value = dict->lookup(key);
    return value.isBool() && value.getBool();
}

// Sets *result to the position of the name in names when the entry is one.
template<typename E>
void readNamedValue(Dict *dict, const char *key, std::initializer_list<std::pair<const char *, E>> names, E *result)
{
    Object value = dict->lookup(key);
    if (!value.isName()) {
        return;
    }
    for (const auto &[name, e] : names) {
        if (value.isName(name)) {
            *result = e;
            return;
        }
    }
}

} // namespace

ViewerPreferences::ViewerPreferences(Dict *prefDict)
{
    hideToolbar = isTrue(prefDict, "HideToolbar");
    hideMenubar = isTrue(prefDict, "HideMenubar");
    hideWindowUI = isTrue(prefDict, "HideWindowUI");
    fitWindow = isTrue(prefDict, "FitWindow");
    centerWindow = isTrue(prefDict, "CenterWindow");
    displayDocTitle = isTrue(prefDict, "DisplayDocTitle");

    readNamedValue<NonFullScreenPageMode>(
            prefDict, "NonFullScreenPageMode",
            { { "UseNone", nfpmUseNone }, { "UseOutlines", nfpmUseOutlines }, { "UseThumbs", nfpmUseThumbs }, { "UseOC", nfpmUseOC } },
            &nonFullScreenPageMode);
    readNamedValue<Direction>(prefDict, "Direction", { { "L2R", directionL2R }, { "R2L", directionR2L } }, &direction);
    readNamedValue<PrintScaling>(prefDict, "PrintScaling", { { "None", printScalingNone }, { "AppDefault", printScalingAppDefault } },
                                 &printScaling);
    readNamedValue<Duplex>(prefDict, "Duplex",
                           { { "Simplex", duplexSimplex },
                             { "DuplexFlipShortEdge", duplexDuplexFlipShortEdge },
                             { "DuplexFlipLongEdge", duplexDuplexFlipLongEdge } },
                           &duplex);

    pickTrayByPDFSize = isTrue(prefDict, "PickTrayByPDFSize");

    Object copies = prefDict->lookup("NumCopies");
    if (copies.isInt()) {
        // Zero and negative counts become 1; larger values such as 5 are kept without an upper
        // limit.
        numCopies = copies.getInt() < 2 ? 1 : copies.getInt();
    }

    Object ranges = prefDict->lookup("PrintPageRange");
    if (ranges.isArray()) {
        // Clearing the lowest bit drops an unpaired last number: five entries are read as two
        // pairs.
        const int length = ranges.arrayGetLength() & ~1;
        for (int i = 0; i < length; i += 2) {
            Object first = ranges.arrayGet(i);
            Object last = ranges.arrayGet(i + 1);
            if (!first.isInt() || !last.isInt() || first.getInt() < 1 || last.getInt() < 1 || first.getInt() >= last.getInt()) {
                // One bad pair discards the pairs already stored: [1 3 8 5] leaves no ranges,
                // because 8 is above 5.
                printPageRange.clear();
                break;
            }
            printPageRange.emplace_back(first.getInt(), last.getInt());
        }
    }
}

ViewerPreferences::~ViewerPreferences() = default;
