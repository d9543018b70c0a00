#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "filters/JBIG2Decoder.h"
#include "tests/filters/BilevelImage.h"
#include "tests/support/MQEncoder.h"
#include "tests/support/ToolRunner.h"

// Builders for JBIG2 data in the embedded organisation, and a plain image type
// to compare decoded pages with.
namespace jbig2test {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes &b, unsigned int v)
{
    b.push_back(static_cast<uint8_t>(v));
}

inline void put16(Bytes &b, unsigned int v)
{
    put8(b, v >> 8);
    put8(b, v);
}

inline void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xffff);
}

inline void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// One segment: header (short referred-to form for up to 4 references, the
// long form otherwise) and data. length overrides the data length field.
inline void segment(Bytes &out, uint32_t number, unsigned int type, const Bytes &data, std::initializer_list<uint32_t> refs = {},
                    long long length = -1)
{
    put32(out, number);
    put8(out, type);
    const size_t n = refs.size();
    if (n <= 4) {
        put8(out, static_cast<unsigned int>(n << 5));
    } else {
        put32(out, 0xe0000000u | static_cast<uint32_t>(n));
        for (size_t i = 0; i < (n + 8) / 8; ++i) {
            put8(out, 0);
        }
    }
    for (uint32_t r : refs) {
        if (number <= 256) {
            put8(out, r);
        } else if (number <= 65536) {
            put16(out, r);
        } else {
            put32(out, r);
        }
    }
    put8(out, 1);
    put32(out, length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(data.size()));
    append(out, data);
}

inline Bytes pageInfo(uint32_t w, uint32_t h, unsigned int flags = 0, unsigned int striping = 0)
{
    Bytes b;
    put32(b, w);
    put32(b, h);
    put32(b, 0);
    put32(b, 0);
    put8(b, flags);
    put16(b, striping);
    return b;
}

inline Bytes regionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, unsigned int combOp = 0)
{
    Bytes b;
    put32(b, w);
    put32(b, h);
    put32(b, x);
    put32(b, y);
    put8(b, combOp);
    return b;
}

using Image = BilevelImage;

inline Image imageOf(const JBIG2Bitmap &b)
{
    Image im(b.getWidth(), b.getHeight());
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w; ++x) {
            im.set(x, y, b.getPixel(x, y));
        }
    }
    return im;
}

// The generic region context of the given template for pixel (x, y), formed
// pixel by pixel as T.88 numbers it: each row's pixels in order with the
// adaptive pixels in the places of their nominal positions.
inline unsigned int genericContext(const Image &im, int templ, int x, int y, const int *atx, const int *aty)
{
    auto p = [&](int dx, int dy) { return static_cast<unsigned int>(im.get(x + dx, y + dy)); };
    auto a = [&](int i) { return p(atx[i], aty[i]); };
    auto row = [&](int dy, int from, int to) {
        unsigned int v = 0;
        for (int dx = from; dx <= to; ++dx) {
            v = (v << 1) | p(dx, dy);
        }
        return v;
    };
    switch (templ) {
    case 0:
        return (a(3) << 15) | (row(-2, -1, 1) << 12) | (a(2) << 11) | (a(1) << 10) | (row(-1, -2, 2) << 5) | (a(0) << 4) | row(0, -4, -1);
    case 1:
        return (row(-2, -1, 2) << 9) | (row(-1, -2, 2) << 4) | (a(0) << 3) | row(0, -3, -1);
    case 2:
        return (row(-2, -1, 1) << 7) | (row(-1, -2, 1) << 3) | (a(0) << 2) | row(0, -2, -1);
    default:
        return (row(-1, -3, 1) << 5) | (a(0) << 4) | row(0, -4, -1);
    }
}

// Arithmetic coding of an image as a generic region (T.88 6.2), pixels read
// back from the image itself since the decoder sees exactly those pixels.
inline Bytes encodeGeneric(const Image &im, int templ, bool tpgdOn, const int *atx, const int *aty)
{
    static const int bits[4] = { 16, 13, 10, 10 };
    static const unsigned int ltpContext[4] = { 0x9b25, 0x0795, 0x00e5, 0x0195 };
    MQEncoder enc(1 << bits[templ]);
    int ltp = 0;
    for (int y = 0; y < im.h; ++y) {
        if (tpgdOn) {
            int same = 1;
            for (int x = 0; x < im.w && same; ++x) {
                same = im.get(x, y) == im.get(x, y - 1);
            }
            enc.encode(static_cast<int>(ltpContext[templ]), same ^ ltp);
            ltp = same;
            if (ltp) {
                continue;
            }
        }
        for (int x = 0; x < im.w; ++x) {
            enc.encode(static_cast<int>(genericContext(im, templ, x, y, atx, aty)), im.get(x, y));
        }
    }
    return enc.finish();
}

// The refinement context (template 0 or 1) of pixel (x, y) against a
// reference placed with offsets (dx, dy), in the decoder's bit layout.
inline unsigned int refinementContext(const Image &cur, const Image &ref, int templ, int x, int y, int dx, int dy, const int *atx,
                                      const int *aty)
{
    auto c = [&](int i, int j) { return static_cast<unsigned int>(cur.get(x + i, y + j)); };
    auto r = [&](int i, int j) { return static_cast<unsigned int>(ref.get(x - dx + i, y - dy + j)); };
    if (templ == 0) {
        return (c(atx[0], aty[0]) << 12) | (c(0, -1) << 11) | (c(1, -1) << 10) | (c(-1, 0) << 9) | (r(atx[1], aty[1]) << 8) | (r(0, -1) << 7)
                | (r(1, -1) << 6) | (r(-1, 0) << 5) | (r(0, 0) << 4) | (r(1, 0) << 3) | (r(-1, 1) << 2) | (r(0, 1) << 1) | r(1, 1);
    }
    return (c(-1, -1) << 9) | (c(0, -1) << 8) | (c(1, -1) << 7) | (c(-1, 0) << 6) | (r(0, -1) << 5) | (r(-1, 0) << 4) | (r(0, 0) << 3)
            | (r(1, 0) << 2) | (r(0, 1) << 1) | r(1, 1);
}

// Arithmetic coding of a refinement (T.88 6.3) of cur against ref.
inline Bytes encodeRefinement(const Image &cur, const Image &ref, int templ, bool tpgrOn, const int *atx, const int *aty, int dx = 0,
                              int dy = 0)
{
    MQEncoder enc(1 << (templ == 0 ? 13 : 10));
    // 0 or 1 when the reference neighbourhood of (x, y) is uniform, else -1.
    auto uniform = [&](int x, int y) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                sum += ref.get(x - dx + i, y - dy + j);
            }
        }
        return sum == 0 ? 0 : sum == 9 ? 1 : -1;
    };
    int ltp = 0;
    for (int y = 0; y < cur.h; ++y) {
        int typical = 1;
        if (tpgrOn) {
            for (int x = 0; x < cur.w && typical; ++x) {
                const int u = uniform(x, y);
                typical = u < 0 || u == cur.get(x, y);
            }
            enc.encode(templ == 0 ? 0x0010 : 0x0008, typical ^ ltp);
            ltp = typical;
        }
        for (int x = 0; x < cur.w; ++x) {
            if (tpgrOn && ltp && uniform(x, y) >= 0) {
                continue;
            }
            enc.encode(static_cast<int>(refinementContext(cur, ref, templ, x, y, dx, dy, atx, aty)), cur.get(x, y));
        }
    }
    return enc.finish();
}

// Generic region segment data (T.88 7.4.6) with arithmetic coding.
inline Bytes genericRegionData(const Image &im, int templ, bool tpgdOn, const int *atx, const int *aty, uint32_t x = 0, uint32_t y = 0,
                               unsigned int combOp = 0)
{
    Bytes b = regionInfo(static_cast<uint32_t>(im.w), static_cast<uint32_t>(im.h), x, y, combOp);
    put8(b, static_cast<unsigned int>((templ << 1) | (tpgdOn ? 8 : 0)));
    for (int i = 0; i < (templ == 0 ? 4 : 1); ++i) {
        put8(b, static_cast<unsigned int>(atx[i]) & 0xff);
        put8(b, static_cast<unsigned int>(aty[i]) & 0xff);
    }
    append(b, encodeGeneric(im, templ, tpgdOn, atx, aty));
    return b;
}

inline const int *nominalAtx(int templ)
{
    static const int x0[4] = { 3, -3, 2, -2 };
    static const int x1[4] = { 3, 0, 0, 0 };
    static const int x2[4] = { 2, 0, 0, 0 };
    return templ == 0 ? x0 : templ == 1 ? x1 : x2;
}

inline const int *nominalAty(int templ)
{
    static const int y0[4] = { -1, -1, -2, -2 };
    static const int y1[4] = { -1, 0, 0, 0 };
    return templ == 0 ? y0 : y1;
}

// Symbol dictionary segment data (T.88 7.4.2), arithmetic coded with
// template 0 and nominal adaptive pixels, exporting every symbol. The symbols
// come in ID order, their heights not decreasing (one height class per
// height).
inline Bytes symbolDictionaryData(const std::vector<Image> &symbols)
{
    unsigned int codeLen = 0;
    while ((1u << codeLen) < symbols.size()) {
        ++codeLen;
    }
    MQEncoder enc(1 << 16);
    MQEncoder::Table iadh(512), iadw(512), iaex(512);
    int height = 0;
    for (size_t i = 0; i < symbols.size();) {
        enc.encodeInteger(iadh, symbols[i].h - height);
        height = symbols[i].h;
        int width = 0;
        for (; i < symbols.size() && symbols[i].h == height; ++i) {
            const Image &sym = symbols[i];
            enc.encodeInteger(iadw, sym.w - width);
            width = sym.w;
            for (int y = 0; y < sym.h; ++y) {
                for (int x = 0; x < sym.w; ++x) {
                    enc.encode(static_cast<int>(genericContext(sym, 0, x, y, nominalAtx(0), nominalAty(0))), sym.get(x, y));
                }
            }
        }
        enc.encodeInteger(iadw, 0, true);
    }
    enc.encodeInteger(iaex, 0);
    enc.encodeInteger(iaex, static_cast<int>(symbols.size()));
    Bytes b;
    put16(b, 0);
    for (int i = 0; i < 4; ++i) {
        put8(b, static_cast<unsigned int>(nominalAtx(0)[i]) & 0xff);
        put8(b, static_cast<unsigned int>(nominalAty(0)[i]) & 0xff);
    }
    put32(b, static_cast<uint32_t>(symbols.size()));
    put32(b, static_cast<uint32_t>(symbols.size()));
    append(b, enc.finish());
    return b;
}

// Decodes data and answers the page, or an empty image without one.
inline Image decodePage(const Bytes &data, const Bytes &globals = {})
{
    JBIG2Decoder decoder;
    decoder.decode(globals.empty() ? nullptr : globals.data(), globals.size(), 0, data.data(), data.size(), 0);
    const JBIG2Bitmap *page = decoder.getPageBitmap();
    return page ? imageOf(*page) : Image();
}

// The page jbig2dec decodes from data in the embedded organisation, or an
// empty image when it makes none; *messages receives what it reported.
inline Image jbig2decPage(const Bytes &data, std::string *messages = nullptr)
{
    const std::string dir = processTempDir();
    static int serial = 0;
    const std::string stem = dir + "/jbig2dec-" + std::to_string(serial++);
    const std::string in = stem + ".jb2";
    const std::string out = stem + ".pbm";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    int status = 0;
    const std::string said = runTool("jbig2dec -e -o " + shellQuote(out) + " --format pbm /dev/null " + shellQuote(in) + " 2>&1", &status);
    if (messages) {
        *messages = said;
    }
    const std::string pbm = readFileBytes(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    int w = 0;
    int h = 0;
    int consumed = 0;
    if (std::sscanf(pbm.c_str(), "P4 %d %d%n", &w, &h, &consumed) != 2 || w <= 0 || h <= 0) {
        return Image();
    }
    const size_t line = (static_cast<size_t>(w) + 7) / 8;
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (pbm.size() < start + line * static_cast<size_t>(h)) {
        return Image();
    }
    Image im(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto byte = static_cast<uint8_t>(pbm[start + static_cast<size_t>(y) * line + static_cast<size_t>(x >> 3)]);
            im.set(x, y, (byte >> (7 - (x & 7))) & 1);
        }
    }
    return im;
}

} // namespace jbig2test
