/*
 * Parses the bytes of a binary P6 or P7 image into a flat sample array. Header fields are pulled
 * with whitespace-skipping extraction, then the raster is taken in one bulk read, and callers
 * address it through pixel. An unknown magic, a non-positive dimension or a short raster yields no
 * value instead of a partial image.
 */
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The P6 and P7 (PAM) files mutool writes, any number of channels (CMYK
// PAM included, which tests/support/PixelCompare.h reads as RGBA).
struct RasterImage
{
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> data; // rows of width x channels bytes

    // No bounds check. With width 10 and 4 channels, pixel(2, 1) points at byte (10 + 2) * 4 = 48.
    const unsigned char *pixel(int x, int y) const { return data.data() + (static_cast<size_t>(y) * width + x) * channels; }
};

inline std::optional<RasterImage> readRasterImage(const std::string &bytes)
{
    RasterImage r;
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") {
                in >> r.width;
            } else if (key == "HEIGHT") {
                in >> r.height;
            } else if (key == "DEPTH") {
                in >> r.channels;
            } else {
                std::string rest;
                std::getline(in, rest);
            }
        }
    } else if (magic == "P6") {
        int maxval;
        in >> r.width >> r.height >> maxval;
        r.channels = 3;
    } else {
        return std::nullopt;
    }
    // Exactly one whitespace byte separates header and raster; skipping more could swallow samples
    // that look like spaces.
    in.get();
    if (r.width <= 0 || r.height <= 0 || r.channels <= 0) {
        return std::nullopt;
    }
    r.data.resize(static_cast<size_t>(r.width) * r.height * r.channels);
    in.read(reinterpret_cast<char *>(r.data.data()), static_cast<std::streamsize>(r.data.size()));
    if (static_cast<size_t>(in.gcount()) != r.data.size()) {
        return std::nullopt;
    }
    return r;
}
