#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class Array;
class Dict;
class XRef;

// The border of an annotation: width, dash pattern and line style. The order
// of the virtual operations is shared with the frontend library.
class VELDRIN_EXPORT AnnotBorder
{
public:
    enum AnnotBorderType
    {
        typeArray = 0,
        typeBS = 1
    };
    enum AnnotBorderLineStyle
    {
        borderSolid = 0,
        borderDashed = 1,
        borderBeveled = 2,
        borderInset = 3,
        borderUnderlined = 4
    };

    AnnotBorder(const AnnotBorder &) = delete;
    AnnotBorder &operator=(const AnnotBorder &) = delete;
    virtual ~AnnotBorder();

    virtual void assignWidth(double w) { width = w; }
    virtual AnnotBorderType borderKind() const = 0;
    virtual double lineWidth() const { return width; }
    virtual const std::vector<double> &dashPattern() const { return dash; }
    virtual AnnotBorderLineStyle lineStyle() const { return style; }
    virtual Object writeToObject(XRef *xref) const = 0;
    virtual std::unique_ptr<AnnotBorder> copy() const = 0;

protected:
    AnnotBorder() = default;
    // At most ten elements are read, each a non-negative number; the pattern
    // (as long as the array) and the dashed style are taken only when the
    // last element read was valid.
    bool parseDashArray(Object *dashObj);
    void copyBaseTo(AnnotBorder *other) const;

    double width = 1;
    std::vector<double> dash;
    AnnotBorderLineStyle style = borderSolid;
};

// The "Border" array form.
class VELDRIN_EXPORT AnnotBorderArray : public AnnotBorder
{
public:
    AnnotBorderArray() = default;
    explicit AnnotBorderArray(Array *array);

    AnnotBorderType borderKind() const override { return typeArray; }
    Object writeToObject(XRef *xref) const override;
    std::unique_ptr<AnnotBorder> copy() const override;

    double getHorizontalCorner() const { return horizontalCorner; }
    double getVerticalCorner() const { return verticalCorner; }
    void setHorizontalCorner(double value) { horizontalCorner = value; }
    void setVerticalCorner(double value) { verticalCorner = value; }

private:
    double horizontalCorner = 0;
    double verticalCorner = 0;
};

// The "BS" dictionary form.
class VELDRIN_EXPORT AnnotBorderBS : public AnnotBorder
{
public:
    AnnotBorderBS() = default;
    explicit AnnotBorderBS(Dict *dict);

    AnnotBorderType borderKind() const override { return typeBS; }
    Object writeToObject(XRef *xref) const override;
    std::unique_ptr<AnnotBorder> copy() const override;
};

// The border effect of "BE": none, or cloudy with an intensity.
class VELDRIN_EXPORT AnnotBorderEffect
{
public:
    enum AnnotBorderEffectType
    {
        borderEffectNoEffect = 0,
        borderEffectCloudy = 1
    };

    explicit AnnotBorderEffect(Dict *dict);

    AnnotBorderEffectType getEffectType() const { return effectType; }
    double getIntensity() const { return intensity; }

private:
    AnnotBorderEffectType effectType = borderEffectNoEffect;
    double intensity = 0;
};
