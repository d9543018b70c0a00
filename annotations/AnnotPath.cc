/*
 * Reads paths, quadrilaterals and rectangle differences from PDF arrays. The path and
 * quadrilateral readers collect into a local first and store it only after the last element proved
 * to be a number, so a bad array never leaves a half-read shape.
 */
#include "annotations/AnnotPath.h"

#include "base/Error.h"
#include "syntax/Array.h"

AnnotPath::AnnotPath(Array *array)
{
    parsePathArray(array);
}

void AnnotPath::parsePathArray(Array *array)
{
    const int length = array->getLength();
    if (length % 2) {
        error(syntaxError, -1, "Bad Annot Path");
        return;
    }
    std::vector<AnnotCoord> read;
    read.reserve(static_cast<size_t>(length / 2));
    // Elements are taken as x, y pairs: [10 20 30 40] gives the points (10, 20) and (30, 40).
    for (int i = 0; i < length; i += 2) {
        Object x = array->get(i);
        Object y = array->get(i + 1);
        if (!x.isNum() || !y.isNum()) {
            return;
        }
        read.emplace_back(x.getNum(), y.getNum());
    }
    coords = std::move(read);
}

double AnnotPath::getX(int coord) const
{
    return coord >= 0 && coord < getCoordsLength() ? coords[static_cast<size_t>(coord)].getX() : 0;
}

double AnnotPath::getY(int coord) const
{
    return coord >= 0 && coord < getCoordsLength() ? coords[static_cast<size_t>(coord)].getY() : 0;
}

AnnotCalloutLine::~AnnotCalloutLine() = default;
AnnotCalloutMultiLine::~AnnotCalloutMultiLine() = default;

AnnotQuadrilaterals::AnnotQuadrilaterals(Array *quadPoints, PDFRectangle * /*rect*/)
{
    const int length = quadPoints->getLength();
    if (length % 8 != 0 || length == 0) {
        return;
    }
    const int count = length / 8;
    auto quads = std::make_unique<AnnotQuadrilateral[]>(static_cast<size_t>(count));
    for (int q = 0; q < count; ++q) {
        double v[8];
        for (int j = 0; j < 8; ++j) {
            Object element = quadPoints->get(q * 8 + j);
            if (!element.isNum()) {
                error(syntaxError, -1, "Invalid QuadPoint in annot");
                return;
            }
            v[j] = element.getNum();
        }
        quads[q] = AnnotQuadrilateral(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    // Pointer and count are set together, because the getters check only the count before they
    // index the array.
    quadrilaterals = std::move(quads);
    quadrilateralsLength = count;
}

// The pointer is declared, and so initialized, before the length, which lets the length test the
// moved-in array. The caller must not pass a count above the array's size.
AnnotQuadrilaterals::AnnotQuadrilaterals(std::unique_ptr<AnnotQuadrilateral[]> &&quads, int count) : quadrilaterals(std::move(quads)), quadrilateralsLength(quadrilaterals ? std::max(count, 0) : 0) { }

AnnotQuadrilaterals::~AnnotQuadrilaterals() = default;

std::unique_ptr<PDFRectangle> readRectDifferences(Array *rd, PDFRectangle *rect)
{
    if (rd->getLength() != 4) {
        return nullptr;
    }
    double d[4];
    for (int i = 0; i < 4; ++i) {
        // A non-number counts as 0, which means no inset on that side.
        d[i] = rd->get(i).getNumWithDefaultValue(0);
    }
    const double left = d[0], bottom = d[1], right = d[2], top = d[3];
    if (left < 0 || bottom < 0 || right < 0 || top < 0) {
        return nullptr;
    }
    // For a 100 by 50 rectangle, [10 5 20 5] leaves 70 by 40. Left and right of 60 each would
    // leave -20 and give null; a size of exactly 0 is accepted.
    if ((rect->x2 - rect->x1) - left - right < 0 || (rect->y2 - rect->y1) - bottom - top < 0) {
        return nullptr;
    }
    return std::make_unique<PDFRectangle>(rect->x1 + left, rect->y1 + bottom, rect->x2 - right, rect->y2 - top);
}
