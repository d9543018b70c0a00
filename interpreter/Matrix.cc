#include "interpreter/Matrix.h"

#include <cmath>

bool invertMatrix(const double matrix[6], double inv[6])
{
    const double det = matrix[0] * matrix[3] - matrix[2] * matrix[1];
    const double r = 1 / det;
    // A determinant that underflows to a denormal gives an infinite
    // reciprocal; both cases would spread infinities and NaNs to every user.
    if (det == 0 || !std::isfinite(det) || !std::isfinite(r)) {
        inv[0] = 1;
        inv[1] = 0;
        inv[2] = 0;
        inv[3] = 1;
        inv[4] = 0;
        inv[5] = 0;
        return false;
    }
    inv[0] = matrix[3] * r;
    inv[1] = -matrix[1] * r;
    inv[2] = -matrix[2] * r;
    inv[3] = matrix[0] * r;
    inv[4] = (matrix[2] * matrix[5] - matrix[4] * matrix[3]) * r;
    inv[5] = (matrix[1] * matrix[4] - matrix[5] * matrix[0]) * r;
    return true;
}

bool Matrix::invertInto(Matrix *other) const
{
    double inv[6];
    const bool ok = invertMatrix(m, inv);
    for (int i = 0; i < 6; ++i) {
        other->m[i] = inv[i];
    }
    return ok;
}
