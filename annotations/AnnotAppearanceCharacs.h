/*
 * Holds what a widget's MK dictionary says about its look, with the icon fitting as an owned part.
 * The constructors read the values, and afterwards only the two colour setters change them. The
 * getters for colours, captions and icon fitting lend pointers owned by the object, null where
 * nothing is set.
 */
#pragma once

#include <memory>

#include "annotations/AnnotColor.h"
#include "base/Export.h"
#include "base/GooString.h"

class Dict;

// How a widget's icon is fitted into its rectangle ("IF").
class VELDRIN_EXPORT AnnotIconFitting
{
public:
    // When scaling applies; scaleAlways is the result for a missing or unknown SW name.
    enum AnnotIconFittingScaleWhen
    {
        scaleAlways = 0,
        scaleBigger = 1,
        scaleSmaller = 2,
        scaleNever = 3
    };
    enum AnnotIconFittingScale
    {
        scaleAnamorphic = 0,
        scaleProportional = 1
    };

    // Takes the values as given; the range check on left and bottom is done only by the dictionary
    // constructor.
    AnnotIconFitting(AnnotIconFittingScaleWhen scaleWhenA, AnnotIconFittingScale scaleA, double leftA, double bottomA, bool fullyBoundsA)
        : scaleWhen(scaleWhenA), scale(scaleA), left(leftA), bottom(bottomA), fullyBounds(fullyBoundsA)
    {
    }
    explicit AnnotIconFitting(Dict *dict);

    AnnotIconFittingScaleWhen getScaleWhen() const { return scaleWhen; }
    AnnotIconFittingScale getScale() const { return scale; }
    double getLeft() const { return left; }
    double getBottom() const { return bottom; }
    bool getFullyBounds() const { return fullyBounds; }

private:
    // The dictionary constructor relies on these initialisers: it assigns scaleWhen, left and
    // bottom only when it finds usable entries.
    AnnotIconFittingScaleWhen scaleWhen = scaleAlways;
    AnnotIconFittingScale scale = scaleProportional;
    // Share of the leftover space placed to the left of the icon, from 0 to 1; 0.5 centres it.
    // bottom works the same way vertically.
    double left = 0.5;
    double bottom = 0.5;
    bool fullyBounds = false;
};

// A widget's appearance characteristics ("MK").
class VELDRIN_EXPORT AnnotAppearanceCharacs
{
public:
    enum AnnotAppearanceCharacsTextPos
    {
        captionNoIcon = 0,
        captionNoCaption = 1,
        captionBelow = 2,
        captionAbove = 3,
        captionRight = 4,
        captionLeft = 5,
        captionOverlaid = 6
    };

    // A null dictionary gives all defaults.
    explicit AnnotAppearanceCharacs(Dict *dict);
    // The members are unique_ptr, so duplication goes through copy(), which clones what they point
    // to.
    AnnotAppearanceCharacs(const AnnotAppearanceCharacs &) = delete;
    AnnotAppearanceCharacs &operator=(const AnnotAppearanceCharacs &) = delete;
    ~AnnotAppearanceCharacs();

    std::unique_ptr<AnnotAppearanceCharacs> copy() const;

    int getRotation() const { return rotation; }
    const AnnotColor *getBorderColor() const { return borderColor.get(); }
    // Takes ownership and destroys the previous colour, so a pointer obtained earlier from
    // getBorderColor() dangles. Passing null removes the colour.
    void setBorderColor(std::unique_ptr<AnnotColor> &&color) { borderColor = std::move(color); }
    const AnnotColor *getBackColor() const { return backColor.get(); }
    void setBackColor(std::unique_ptr<AnnotColor> &&color) { backColor = std::move(color); }
    const GooString *getNormalCaption() const { return normalCaption.get(); }
    const GooString *getRolloverCaption() const { return rolloverCaption.get(); }
    const GooString *getAlternateCaption() const { return alternateCaption.get(); }
    const AnnotIconFitting *getIconFit() const { return iconFit.get(); }
    int getPosition() const { return position; }

private:
    // For copy() alone, which starts from the defaults and fills in each member.
    AnnotAppearanceCharacs() = default;

    int rotation = 0;
    std::unique_ptr<AnnotColor> borderColor;
    std::unique_ptr<AnnotColor> backColor;
    std::unique_ptr<GooString> normalCaption;
    std::unique_ptr<GooString> rolloverCaption;
    std::unique_ptr<GooString> alternateCaption;
    std::unique_ptr<AnnotIconFitting> iconFit;
    // An int, since any integer found in TP is stored, including one outside the enum.
    int position = captionNoIcon;
};
