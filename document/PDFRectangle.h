#pragma once

#include <algorithm>

// An axis-aligned rectangle in PDF user space: the first corner (x1, y1),
// then the second (x2, y2). Page boxes keep x1 <= x2 and y1 <= y2.
struct PDFRectangle
{
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;

    PDFRectangle() = default;
    PDFRectangle(double x1A, double y1A, double x2A, double y2A) : x1(x1A), y1(y1A), x2(x2A), y2(y2A) { }

    bool isValid() const { return x1 != 0 || y1 != 0 || x2 != 0 || y2 != 0; }
    bool isEmpty() const { return x1 == x2 && y1 == y2; }
    bool contains(double x, double y) const { return x1 <= x && x <= x2 && y1 <= y && y <= y2; }

    // Clamps every coordinate into box.
    void clipTo(const PDFRectangle &box)
    {
        x1 = std::clamp(x1, box.x1, std::max(box.x1, box.x2));
        x2 = std::clamp(x2, box.x1, std::max(box.x1, box.x2));
        y1 = std::clamp(y1, box.y1, std::max(box.y1, box.y2));
        y2 = std::clamp(y2, box.y1, std::max(box.y1, box.y2));
    }

    bool operator==(const PDFRectangle &other) const = default;
};
