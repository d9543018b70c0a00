#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One resolution level of a tile-component as the inverse transform sees
// it: its size, and whether its first column and row are high-pass samples
// (an odd origin).
struct JPXWaveletLevel
{
    int width;
    int height;
    bool oddX;
    bool oddY;
};

// The inverse discrete wavelet transforms of ISO/IEC 15444-1 Annex F over a
// tile-component held in one array (stride values per row) with the bands
// of every level in their standard arrangement: levels[0] is the lowest
// resolution, each following one is rebuilt from the one before and its
// three bands.
class JPXWavelet
{
public:
    void inverse53(int32_t *samples, size_t stride, const std::vector<JPXWaveletLevel> &levels);
    void inverse97(float *samples, size_t stride, const std::vector<JPXWaveletLevel> &levels);

private:
    std::vector<int32_t> intLine;
    std::vector<float> floatLine;
    std::vector<int32_t> intRows;
    std::vector<float> floatRows;
};

// The inverse component transforms, over n samples of the first three
// components.
void jpxInverseRCT(int32_t *c0, int32_t *c1, int32_t *c2, size_t n);
void jpxInverseICT(float *c0, float *c1, float *c2, size_t n);
