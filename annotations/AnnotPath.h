#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "document/PDFRectangle.h"

class Array;

// One point of an annotation path.
class VELDRIN_EXPORT AnnotCoord
{
public:
    AnnotCoord() = default;
    AnnotCoord(double xA, double yA) : x(xA), y(yA) { }

    double getX() const { return x; }
    double getY() const { return y; }

private:
    double x = 0;
    double y = 0;
};

// The points of an ink stroke, a polygon or a polyline.
class VELDRIN_EXPORT AnnotPath
{
public:
    AnnotPath() = default;
    explicit AnnotPath(Array *array);
    explicit AnnotPath(std::vector<AnnotCoord> &&coordsA) : coords(std::move(coordsA)) { }

    // 0 for an index outside the path.
    double getX(int coord) const;
    double getY(int coord) const;
    int getCoordsLength() const { return static_cast<int>(coords.size()); }
    const std::vector<AnnotCoord> &getCoords() const { return coords; }

private:
    // An odd length is reported and a non-number abandons the read; the path
    // is replaced only when every element is a number.
    void parsePathArray(Array *array);

    std::vector<AnnotCoord> coords;
};

// A free-text callout of two points; the three-point form derives from it.
class VELDRIN_EXPORT AnnotCalloutLine
{
public:
    AnnotCalloutLine(double x1A, double y1A, double x2A, double y2A) : x1(x1A), y1(y1A), x2(x2A), y2(y2A) { }
    virtual ~AnnotCalloutLine();
    AnnotCalloutLine(const AnnotCalloutLine &) = delete;
    AnnotCalloutLine &operator=(const AnnotCalloutLine &) = delete;

    double getX1() const { return x1; }
    double getY1() const { return y1; }
    double getX2() const { return x2; }
    double getY2() const { return y2; }

private:
    double x1, y1, x2, y2;
};

class VELDRIN_EXPORT AnnotCalloutMultiLine : public AnnotCalloutLine
{
public:
    AnnotCalloutMultiLine(double x1A, double y1A, double x2A, double y2A, double x3A, double y3A) : AnnotCalloutLine(x1A, y1A, x2A, y2A), x3(x3A), y3(y3A) { }
    ~AnnotCalloutMultiLine() override;

    double getX3() const { return x3; }
    double getY3() const { return y3; }

private:
    double x3, y3;
};

// The quadrilaterals of "QuadPoints", corners in the order stored.
class VELDRIN_EXPORT AnnotQuadrilaterals
{
public:
    class VELDRIN_EXPORT AnnotQuadrilateral
    {
    public:
        AnnotQuadrilateral() = default;
        AnnotQuadrilateral(double x1A, double y1A, double x2A, double y2A, double x3A, double y3A, double x4A, double y4A)
            : x1(x1A), y1(y1A), x2(x2A), y2(y2A), x3(x3A), y3(y3A), x4(x4A), y4(y4A)
        {
        }

        double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0, x4 = 0, y4 = 0;
    };

    // A length that is not a multiple of 8 gives an empty set silently; a
    // non-number element is reported and also gives an empty set. rect is
    // not used.
    AnnotQuadrilaterals(Array *quadPoints, PDFRectangle *rect);
    AnnotQuadrilaterals(std::unique_ptr<AnnotQuadrilateral[]> &&quads, int count);
    AnnotQuadrilaterals(const AnnotQuadrilaterals &) = delete;
    AnnotQuadrilaterals &operator=(const AnnotQuadrilaterals &) = delete;
    ~AnnotQuadrilaterals();

    // 0 for a quadrilateral outside the set.
    double getX1(int quad) const { return has(quad) ? quadrilaterals[quad].x1 : 0; }
    double getY1(int quad) const { return has(quad) ? quadrilaterals[quad].y1 : 0; }
    double getX2(int quad) const { return has(quad) ? quadrilaterals[quad].x2 : 0; }
    double getY2(int quad) const { return has(quad) ? quadrilaterals[quad].y2 : 0; }
    double getX3(int quad) const { return has(quad) ? quadrilaterals[quad].x3 : 0; }
    double getY3(int quad) const { return has(quad) ? quadrilaterals[quad].y3 : 0; }
    double getX4(int quad) const { return has(quad) ? quadrilaterals[quad].x4 : 0; }
    double getY4(int quad) const { return has(quad) ? quadrilaterals[quad].y4 : 0; }
    int getQuadrilateralsLength() const { return quadrilateralsLength; }

private:
    bool has(int quad) const { return quad >= 0 && quad < quadrilateralsLength; }

    std::unique_ptr<AnnotQuadrilateral[]> quadrilaterals;
    int quadrilateralsLength = 0;
};

// The inner rectangle of "RD" applied to rect, or null when the four
// differences are not all non-negative or leave a negative size.
VELDRIN_EXPORT std::unique_ptr<PDFRectangle> readRectDifferences(Array *rd, PDFRectangle *rect);
