#pragma once

// The box of a stretch of a word or line of rotation rot: along the writing
// direction from edge e0 to edge e1 (the edges run backwards for rotations 2
// and 3), across it the extent of the box (bxMin, byMin, bxMax, byMax).
inline void spanBox(int rot, double e0, double e1, double bxMin, double byMin, double bxMax, double byMax, double *xMin, double *yMin, double *xMax, double *yMax)
{
    switch (rot) {
    case 0:
    default:
        *xMin = e0;
        *xMax = e1;
        *yMin = byMin;
        *yMax = byMax;
        break;
    case 1:
        *xMin = bxMin;
        *xMax = bxMax;
        *yMin = e0;
        *yMax = e1;
        break;
    case 2:
        *xMin = e1;
        *xMax = e0;
        *yMin = byMin;
        *yMax = byMax;
        break;
    case 3:
        *xMin = bxMin;
        *xMax = bxMax;
        *yMin = e1;
        *yMax = e0;
        break;
    }
}
