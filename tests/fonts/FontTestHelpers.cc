/*
 * Implements the helpers that font tests use to run commands, decode PostScript output and compare
 * glyph outlines. Fonts come from a Python script whose text output splitLines() turns into
 * fields, or from the hex strings of a PostScript program through sfntsFont(). A FreeTypeLibrary
 * then opens such bytes or a file, loadOutline() copies a glyph out of the face, and sameOutline()
 * compares two copies. Temporary directories and the directory of built fonts are held in function
 * statics and last for the whole process.
 */
#include "tests/fonts/FontTestHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include FT_OUTLINE_H

#include "tests/support/TempFiles.h"

// A file that cannot be opened gives an empty vector, not an error, so callers that need the
// content should check for that.
std::vector<unsigned char> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps the bytes unchanged, and opening replaces the content of an existing file.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string makeTempDir()
{
    // Kept until the process ends, like the files tests leave in them.
    static std::vector<std::unique_ptr<TempDir>> dirs;
    dirs.push_back(std::make_unique<TempDir>());
    return dirs.back()->path();
}

std::string runCommand(const std::string &command, int *status)
{
    // The deleter closes the pipe if the function is left early, for example by an exception from
    // append(). On the normal path release() gives the pipe up first, so it is closed once and the
    // status of the command can be kept. If popen() fails, the status is -1 and the output is
    // empty.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    // Reading blocks and appending by length keeps zero bytes, so binary output survives.
    while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0) {
        out.append(buf, n);
    }
    *status = pclose(pipe.release());
    return out;
}

std::string runOracle(const std::string &arguments)
{
    int status;
    // Tries the import on its own first, so that a missing module is reported by name and not as a
    // failure of the script.
    runCommand("/usr/bin/python3 -c 'import fontTools' 2>/dev/null", &status);
    if (status != 0) {
        ADD_FAILURE() << "fontTools (Debian python3-fonttools) is needed for this test";
        return "";
    }
    const std::string out = runCommand("/usr/bin/python3 " VELDRIN_SOURCE_DIR "/tests/fonts/font_oracle.py " + arguments, &status);
    // This failure does not stop the function: the caller still receives whatever the script
    // printed.
    EXPECT_EQ(status, 0) << "font_oracle.py " << arguments;
    return out;
}

const std::string &oracleFontDir()
{
    // The initialiser runs on the first call and the result is kept, so tests share one build. A
    // failed build is not tried again later in the process.
    static const std::string dir = [] {
        const std::string d = makeTempDir();
        runOracle("build " + d);
        return d;
    }();
    return dir;
}

std::vector<std::vector<std::string>> splitLines(const std::string &text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field) {
            // A blank line gives an empty row, so row numbers match line numbers.
            row.push_back(field);
        }
        lines.push_back(row);
    }
    return lines;
}

namespace {

// Expects a character that isxdigit() accepts. Both cases work: 'B' is lowered to 'b', and 'b' -
// 'a' + 10 is 11.
int hexValue(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

} // namespace

std::vector<unsigned char> sfntsFont(const std::string &ps, const std::string &arrayName, int *strings)
{
    std::vector<unsigned char> font;
    *strings = 0;
    size_t pos = ps.find("/" + arrayName + " [");
    // If the array is not found, pos is npos and this search gives npos too, so the check below
    // covers both.
    const size_t end = ps.find("] def", pos);
    if (pos == std::string::npos || end == std::string::npos) {
        return font;
    }
    // When no string is left, find() returns npos, which is not below end, so the loop stops there
    // as well as at a '<' after the array.
    while ((pos = ps.find('<', pos)) < end) {
        const size_t close = ps.find('>', pos);
        std::vector<unsigned char> bytes;
        // Holds the first digit of a pair, or -1 when none is waiting. Line breaks and spaces
        // inside the string are skipped without disturbing the pair.
        int high = -1;
        for (size_t i = pos + 1; i < close; ++i) {
            if (std::isxdigit(static_cast<unsigned char>(ps[i]))) {
                if (high < 0) {
                    high = hexValue(ps[i]);
                } else {
                    bytes.push_back(static_cast<unsigned char>(high * 16 + hexValue(ps[i])));
                    high = -1;
                }
            }
        }
        // "<00010000FF>" decodes to five bytes; the last is the pad byte and four are kept.
        if (bytes.size() & 1) {
            bytes.pop_back();
        }
        font.insert(font.end(), bytes.begin(), bytes.end());
        ++*strings;
        pos = close;
    }
    return font;
}

unsigned int fontChecksum(const std::vector<unsigned char> &font)
{
    unsigned int sum = 0;
    // Words are big-endian, so the bytes 00 01 00 00 count as 0x00010000. The sum wraps at 32
    // bits, and one to three bytes left at the end are not counted.
    for (size_t i = 0; i + 4 <= font.size(); i += 4) {
        sum += (static_cast<unsigned int>(font[i]) << 24) | (font[i + 1] << 16) | (font[i + 2] << 8) | font[i + 3];
    }
    return sum;
}

void appendToString(void *stream, const char *data, size_t len)
{
    // The stream argument must point to a std::string; the length is passed on, so data may
    // contain zero bytes.
    static_cast<std::string *>(stream)->append(data, len);
}

FreeTypeLibrary::FreeTypeLibrary()
{
    FT_Init_FreeType(&library);
}

FreeTypeLibrary::~FreeTypeLibrary()
{
    // Faces belong to the library and have to be closed before it is.
    for (FT_Face face : faces) {
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

FT_Face FreeTypeLibrary::openFace(const std::vector<unsigned char> &bytes, int faceIndex)
{
    FT_Face face;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), faceIndex, &face) != 0) {
        return nullptr;
    }
    // Recording the face hands its lifetime to this object, so callers must not close it
    // themselves. A face that failed to open is never recorded.
    faces.push_back(face);
    return face;
}

FT_Face FreeTypeLibrary::openFace(const std::string &path, int faceIndex)
{
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), faceIndex, &face) != 0) {
        return nullptr;
    }
    faces.push_back(face);
    return face;
}

bool loadOutline(FT_Face face, unsigned int glyphIndex, GlyphOutline *outline)
{
    // Without scaling, coordinates stay in font units and can be compared between fonts of the
    // same em size. A glyph that is not an outline is refused, and the caller's outline is left
    // untouched.
    if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        return false;
    }
    const FT_Outline &o = face->glyph->outline;
    *outline = GlyphOutline();
    // The points are copied because the glyph slot of the face is overwritten by the next load.
    for (int i = 0; i < o.n_points; ++i) {
        outline->x.push_back(o.points[i].x);
        outline->y.push_back(o.points[i].y);
        // Keeps the bits that tell on-curve points from the two kinds of control points and drops
        // the rest of the tag.
        outline->tags.push_back(static_cast<char>(FT_CURVE_TAG(o.tags[i])));
    }
    outline->contours.assign(o.contours, o.contours + o.n_contours);
    return true;
}

namespace {

// The points of each contour without a final point that repeats the first.
std::vector<std::vector<std::pair<std::pair<long, long>, char>>> contoursOf(const GlyphOutline &o)
{
    std::vector<std::vector<std::pair<std::pair<long, long>, char>>> result;
    size_t start = 0;
    for (const short end : o.contours) {
        std::vector<std::pair<std::pair<long, long>, char>> contour;
        // Each contour entry is the index of its last point. Ends of 3 and 7 mean points 0 to 3
        // and points 4 to 7.
        for (size_t i = start; i <= static_cast<size_t>(end) && i < o.x.size(); ++i) {
            contour.push_back({ { o.x[i], o.y[i] }, o.tags[i] });
        }
        // A contour of one point is kept, as its first and last point are the same one.
        if (contour.size() > 1 && contour.back().first == contour.front().first) {
            contour.pop_back();
        }
        result.push_back(contour);
        start = static_cast<size_t>(end) + 1;
    }
    return result;
}

} // namespace

// Contours and points are compared in order, so the same shape with another starting point counts
// as different. On failure, why describes the first mismatch, with point numbers counted after the
// closing points were removed; on success it is not written.
bool sameOutline(const GlyphOutline &a, const GlyphOutline &b, long tol, std::string *why)
{
    const auto ca = contoursOf(a);
    const auto cb = contoursOf(b);
    if (ca.size() != cb.size()) {
        *why = "contour count " + std::to_string(ca.size()) + " vs " + std::to_string(cb.size());
        return false;
    }
    for (size_t c = 0; c < ca.size(); ++c) {
        if (ca[c].size() != cb[c].size()) {
            *why = "contour " + std::to_string(c) + " has " + std::to_string(ca[c].size()) + " vs " + std::to_string(cb[c].size()) + " points";
            return false;
        }
        for (size_t i = 0; i < ca[c].size(); ++i) {
            const auto &pa = ca[c][i];
            const auto &pb = cb[c][i];
            // The tolerance applies to x and y separately: with tol 1, 100 and 101 agree but 100
            // and 102 do not. Point kinds must match exactly.
            if (std::labs(pa.first.first - pb.first.first) > tol || std::labs(pa.first.second - pb.first.second) > tol || pa.second != pb.second) {
                *why = "contour " + std::to_string(c) + " point " + std::to_string(i) + ": (" + std::to_string(pa.first.first) + "," + std::to_string(pa.first.second) + ") vs (" + std::to_string(pb.first.first) + "," + std::to_string(pb.first.second) + ")";
                return false;
            }
        }
    }
    return true;
}
