#pragma once

#include "base/Export.h"

// A 2x3 affine transformation [a b c d e f]: (x, y) maps to
// (a*x + c*y + e, b*x + d*y + f).
class VELDRIN_EXPORT Matrix
{
public:
    double m[6] = { 1, 0, 0, 1, 0, 0 };

    Matrix() = default;
    Matrix(double a, double b, double c, double d, double e, double f) : m { a, b, c, d, e, f } { }
    explicit Matrix(const double values[6]) : m { values[0], values[1], values[2], values[3], values[4], values[5] } { }

    // Writes the inverse into other. A matrix whose determinant or its
    // reciprocal is zero or not finite is singular: other becomes the
    // identity and the result is false.
    bool invertInto(Matrix *other) const;

    // The translation and the scaling are applied before this matrix.
    void translateBy(double tx, double ty)
    {
        m[4] += m[0] * tx + m[2] * ty;
        m[5] += m[1] * tx + m[3] * ty;
    }
    void scaleBy(double sx, double sy)
    {
        m[0] *= sx;
        m[1] *= sx;
        m[2] *= sy;
        m[3] *= sy;
    }

    void transformPoint(double x, double y, double *tx, double *ty) const
    {
        *tx = m[0] * x + m[2] * y + m[4];
        *ty = m[1] * x + m[3] * y + m[5];
    }

    double determinant() const { return m[0] * m[3] - m[2] * m[1]; }

    bool operator==(const Matrix &other) const = default;
};

// The inverse of [a b c d e f] into inv[6]; the identity and false when the
// matrix is singular in the sense of Matrix::invertInto.
VELDRIN_EXPORT bool invertMatrix(const double matrix[6], double inv[6]);
