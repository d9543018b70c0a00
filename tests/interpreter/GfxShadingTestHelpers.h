#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interpreter/GfxShading.h"
#include "syntax/Object.h"
#include "tests/support/ObjectDoc.h"

// A shading parsed from one dictionary of a small in-memory document.
inline std::unique_ptr<GfxShading> shadingFromDict(const std::string &dict)
{
    ObjectDoc doc;
    const int num = doc.add(dict);
    Object obj = doc.fetch(num);
    return GfxShading::parse(nullptr, &obj, nullptr, nullptr);
}

// A shading parsed from a stream with these entries and (binary) data.
inline std::unique_ptr<GfxShading> shadingFromStream(const std::string &entries, const std::string &data)
{
    ObjectDoc doc;
    const int num = doc.addStream(entries, data);
    Object obj = doc.fetch(num);
    return GfxShading::parse(nullptr, &obj, nullptr, nullptr);
}

// Packs fields most significant bit first, as mesh data is read.
class BitWriter
{
public:
    // Fields wider than 32 bits get leading zero bits.
    BitWriter &put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            const int bit = i < 32 ? (value >> i) & 1 : 0;
            current = static_cast<unsigned char>((current << 1) | bit);
            if (++used == 8) {
                flushByte();
            }
        }
        return *this;
    }
    // Pads to a byte boundary with zero bits.
    BitWriter &align()
    {
        while (used != 0) {
            put(0, 1);
        }
        return *this;
    }
    std::string bytes()
    {
        align();
        return out;
    }

private:
    void flushByte()
    {
        out.push_back(static_cast<char>(current));
        current = 0;
        used = 0;
    }

    std::string out;
    unsigned char current = 0;
    int used = 0;
};

// A linear gray function of one input: v -> v.
inline const char *const linearGray = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
// Linear RGB: v -> (v, v/2, v/4).
inline const char *const linearRGB = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0.25] /N 1 >>";
