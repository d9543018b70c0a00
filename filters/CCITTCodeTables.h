#pragma once

#include <array>
#include <cstdint>

// Lookup tables of the ITU-T T.4 code words shared by the CCITT fax decoder and
// the JBIG2 MMR reader. Each table is indexed by the next bits of the input
// (most significant first) and gives the code length (0 = no code matches) and
// the run length or mode.
namespace ccitt {

enum TwoDimMode
{
    modePass = 0,
    modeHorizontal = 1,
    modeVertical0 = 2,
    modeVerticalR1 = 3,
    modeVerticalL1 = 4,
    modeVerticalR2 = 5,
    modeVerticalL2 = 6,
    modeVerticalR3 = 7,
    modeVerticalL3 = 8
};

struct Code
{
    uint16_t packed; // code length << 12 | value

    int length() const { return packed >> 12; }
    int value() const { return packed & 0xfff; }
};

constexpr int twoDimBits = 7;
constexpr int whiteBits = 12;
constexpr int blackBits = 13;

extern const std::array<Code, 1 << twoDimBits> twoDimTable;
extern const std::array<Code, 1 << whiteBits> whiteTable;
extern const std::array<Code, 1 << blackBits> blackTable;

// The vertical offset of modes 2 to 8 (V0, VR1, VL1, VR2, VL2, VR3, VL3).
inline constexpr int verticalOffsets[9] = { 0, 0, 0, 1, -1, 2, -2, 3, -3 };

constexpr int verticalOffset(int mode)
{
    return verticalOffsets[mode];
}

} // namespace ccitt
