#pragma once

#include <cstdint>
#include <random>
#include <vector>

// A bilevel test picture, one byte per pixel, 1 = black.
struct BilevelImage
{
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;

    BilevelImage() = default;
    BilevelImage(int wA, int hA) : w(wA), h(hA), px(static_cast<size_t>(wA) * static_cast<size_t>(hA), 0) { }

    int get(int x, int y) const { return (x < 0 || y < 0 || x >= w || y >= h) ? 0 : px[static_cast<size_t>(y) * w + x]; }
    void set(int x, int y, int v) { px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v); }
    bool operator==(const BilevelImage &o) const { return w == o.w && h == o.h && px == o.px; }

    // Rows packed most significant bit first, each padded to whole bytes.
    std::vector<uint8_t> packed() const
    {
        const size_t line = (static_cast<size_t>(w) + 7) / 8;
        std::vector<uint8_t> out(line * static_cast<size_t>(h), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (get(x, y)) {
                    out[static_cast<size_t>(y) * line + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
            }
        }
        return out;
    }

    // Blobs and lines over a light noise, with some repeated rows so that
    // typical prediction has work to do.
    static BilevelImage sample(int w, int h, unsigned int seed)
    {
        BilevelImage im(w, h);
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y) {
            if (y > 0 && rng() % 4 == 0) {
                for (int x = 0; x < w; ++x) {
                    im.set(x, y, im.get(x, y - 1));
                }
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const int cx = (x * 7 + y * 3) % 23;
                int v = ((x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < (w * h) / 8) ? 1 : 0;
                v ^= cx == 0 ? 1 : 0;
                if (rng() % 29 == 0) {
                    v ^= 1;
                }
                im.set(x, y, v);
            }
        }
        return im;
    }
};


