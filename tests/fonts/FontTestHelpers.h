#pragma once

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

// Shared helpers of the font-file tests: files, the fontTools oracle script,
// output collection and glyph outlines read back through FreeType.

std::vector<unsigned char> readBytes(const std::string &path);
void writeBytes(const std::string &path, const std::string &bytes);

// A fresh directory under the system temporary directory, removed when the
// process ends.
std::string makeTempDir();

// Runs a shell command and returns its standard output; status receives the
// exit status.
std::string runCommand(const std::string &command, int *status);

// The oracle script (tests/fonts/font_oracle.py) run with /usr/bin/python3.
// Fails the test when fontTools is missing.
std::string runOracle(const std::string &arguments);

// The directory of the fonts the oracle builds, made once per process.
const std::string &oracleFontDir();

// The whitespace-separated fields of every line.
std::vector<std::vector<std::string>> splitLines(const std::string &text);

// The font that an sfnts array of a PostScript program holds: its hex
// strings decoded and joined, the pad byte of each odd-length string dropped.
std::vector<unsigned char> sfntsFont(const std::string &ps, const std::string &arrayName, int *strings);

// The sum of the font's 32-bit words (0xb1b0afba for a consistent font).
unsigned int fontChecksum(const std::vector<unsigned char> &font);

// A FontOutputFunc appending to a std::string.
void appendToString(void *stream, const char *data, size_t len);

struct GlyphOutline
{
    std::vector<long> x, y;
    std::vector<char> tags;
    std::vector<short> contours;
};

class FreeTypeLibrary
{
public:
    FreeTypeLibrary();
    ~FreeTypeLibrary();
    FreeTypeLibrary(const FreeTypeLibrary &) = delete;
    FreeTypeLibrary &operator=(const FreeTypeLibrary &) = delete;

    // A face from memory that the caller keeps alive, or null.
    FT_Face openFace(const std::vector<unsigned char> &bytes, int faceIndex = 0);
    FT_Face openFace(const std::string &path, int faceIndex = 0);

private:
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
};

// The unscaled, unhinted outline of a glyph; false when it cannot be loaded.
bool loadOutline(FT_Face face, unsigned int glyphIndex, GlyphOutline *outline);

// Outlines that agree within tol font units. Closing points that repeat a
// contour's first point are ignored, since Type 1 and Type 2 close paths
// differently.
bool sameOutline(const GlyphOutline &a, const GlyphOutline &b, long tol, std::string *why);
