/*
 * Keeps a document's viewer settings in typed form and offers them through const getters. Each
 * field has an in-class initial value, so a setting the constructor leaves alone still has a
 * defined answer. There are no setters, so a caller reads the values but cannot change them.
 */
#pragma once

#include <utility>
#include <vector>

#include "base/Export.h"

class Dict;

// The catalog's ViewerPreferences dictionary as plain values with defaults.
class VELDRIN_EXPORT ViewerPreferences
{
public:
    enum NonFullScreenPageMode
    {
        nfpmUseNone = 0,
        nfpmUseOutlines = 1,
        nfpmUseThumbs = 2,
        nfpmUseOC = 3,
    };
    enum Direction
    {
        directionL2R = 0,
        directionR2L = 1,
    };
    enum PrintScaling
    {
        printScalingNone = 0,
        printScalingAppDefault = 1,
    };
    enum Duplex
    {
        duplexNone = 0,
        duplexSimplex = 1,
        duplexDuplexFlipShortEdge = 2,
        duplexDuplexFlipLongEdge = 3,
    };

    explicit ViewerPreferences(Dict *prefDict);
    ~ViewerPreferences();

    bool getHideToolbar() const { return hideToolbar; }
    bool getHideMenubar() const { return hideMenubar; }
    bool getHideWindowUI() const { return hideWindowUI; }
    bool getFitWindow() const { return fitWindow; }
    bool getCenterWindow() const { return centerWindow; }
    bool getDisplayDocTitle() const { return displayDocTitle; }
    NonFullScreenPageMode getNonFullScreenPageMode() const { return nonFullScreenPageMode; }
    Direction getDirection() const { return direction; }
    PrintScaling getPrintScaling() const { return printScaling; }
    Duplex getDuplex() const { return duplex; }
    bool getPickTrayByPDFSize() const { return pickTrayByPDFSize; }
    int getNumCopies() const { return numCopies; }
    // Pairs of 1-based first and last pages, first < last.
    const std::vector<std::pair<int, int>> &getPrintPageRange() const { return printPageRange; }

private:
    bool hideToolbar = false;
    bool hideMenubar = false;
    bool hideWindowUI = false;
    bool fitWindow = false;
    bool centerWindow = false;
    bool displayDocTitle = false;
    NonFullScreenPageMode nonFullScreenPageMode = nfpmUseNone;
    Direction direction = directionL2R;
    // Starts at the application default, value 1, and not at the enumerator that is 0, so zeroing
    // the fields would not give the same defaults.
    PrintScaling printScaling = printScalingAppDefault;
    // PDF has names only for the other three values, so duplexNone means that no choice was
    // stated, which differs from asking for simplex.
    Duplex duplex = duplexNone;
    bool pickTrayByPDFSize = false;
    int numCopies = 1;
    // Starts empty. The getter returns a reference to this member, so that reference must not
    // outlive the object.
    std::vector<std::pair<int, int>> printPageRange;
};
