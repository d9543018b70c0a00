// Scenes drawn by Splash against the same content rendered by MuPDF.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBlend.h"
#include "tests/raster/ContentScene.h"
#include "tests/support/ToolRunner.h"

namespace {

// Decoded reference picture with interleaved samples, rows from the top and no padding. Zero width
// and height mark a raster that was cut short.
struct Image
{
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

// Reads P5, P6 and P7 (PAM) files as written by mutool.
Image readNetpbm(const std::string &bytes)
{
    Image img;
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    if (magic == "P7") {
        std::string key;
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") {
                in >> img.width;
            } else if (key == "HEIGHT") {
                in >> img.height;
            } else if (key == "DEPTH") {
                in >> img.channels;
            } else {
                // Other header keys, such as MAXVAL, are dropped together with the rest of their
                // line, so their values are not mistaken for keys.
                std::string rest;
                std::getline(in, rest);
            }
        }
    } else {
        // Anything but P7 is taken to have the P5/P6 header, which is positional: width, height,
        // maximum value. The maximum is read only to move past it; samples are used as plain
        // bytes.
        int maxval;
        in >> img.width >> img.height >> maxval;
        img.channels = magic == "P6" ? 3 : 1;
    }
    // Consumes the single whitespace byte that ends the header. Without this the raster would
    // start one byte early and every sample would be shifted.
    in.get();
    const size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
    img.pixels.resize(n);
    in.read(reinterpret_cast<char *>(img.pixels.data()), static_cast<std::streamsize>(n));
    // A short read is reported through the size, not an exception. The scene test's width
    // assertion then stops before any pixel is compared.
    if (static_cast<size_t>(in.gcount()) != n) {
        img.width = img.height = 0;
    }
    return img;
}

// Renders every page of pdf with mutool at dpi; one image per page.
std::vector<Image> mutoolRender(const std::string &pdf, int dpi, const char *colorspace, const char *ext)
{
    // The serial number gives each call its own file prefix. Otherwise the page loop below could
    // pick up images left by an earlier call whose document had more pages.
    const std::string dir = processTempDir();
    static int serial = 0;
    const std::string base = dir + "/scene" + std::to_string(++serial);
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before mutool opens the file.
        std::ofstream(base + ".pdf", std::ios::binary) << pdf;
    }
    int status = 0;
    // mutool replaces %d with the page number, counting from 1. A failed run shows up as missing
    // page files, which is why callers check the number of images returned.
    runTool("mutool draw -q -A 8 -r " + std::to_string(dpi) + " -c " + colorspace + " -o " + shellQuote(base + "-%d." + ext) + " "
                + shellQuote(base + ".pdf") + " 2>&1",
            &status);
    std::vector<Image> images;
    // The page count is not known here, so reading goes on until a page yields no bytes. Image i
    // in the result is therefore page i + 1.
    for (int page = 1;; ++page) {
        const std::string bytes = readFileBytes(base + "-" + std::to_string(page) + "." + ext);
        if (bytes.empty()) {
            break;
        }
        images.push_back(readNetpbm(bytes));
    }
    return images;
}

// Side of the square page in points. At 72 points per inch it gives 300 pixels at 150 dpi and 600
// at 300 dpi.
const double pageSize = 144;

// One test page: the name appears in messages, and the content is a PDF content stream that both
// renderers receive unchanged.
struct Cell
{
    std::string name;
    std::string content;
    // Width-0 lines: we paint one solid pixel per step, MuPDF a faint
    // anti-aliased hairline, so the cell is compared by where the ink lies.
    bool hairline = false;
};

std::vector<Cell> sceneCells()
{
    std::vector<Cell> cells;
    // The five strokes of the star cross each other, so the centre has winding number 2. The
    // nonzero fill f paints it, while the even-odd fill f* leaves it open, which tells the two
    // rules apart.
    const std::string star = "72 134 m 34 16 l 134 92 l 10 92 l 110 16 l h ";
    cells.push_back({ "star nonzero", "0 g " + star + "f" });
    cells.push_back({ "star even-odd", "0 g " + star + "f*" });
    const char *capNames[] = { "butt", "round", "projecting" };
    const char *joinNames[] = { "miter", "round", "bevel" };
    // The loop indices are the PDF operands themselves: J takes the cap and j the join. With miter
    // limit 10, the corner at 55 118 has a miter ratio near 2.3 and stays pointed, while the
    // narrow one at 124 20 has about 12.8 and falls back to a bevel. The last line is 1 long but 4
    // wide, so its shape depends mostly on the caps.
    for (int cap = 0; cap < 3; ++cap) {
        for (int join = 0; join < 3; ++join) {
            cells.push_back({ std::string(capNames[cap]) + " cap, " + joinNames[join] + " join",
                              "10 M " + std::to_string(cap) + " J " + std::to_string(join)
                                  + " j 9 w 0 G 20 40 m 55 118 l 90 52 l 124 110 l S 22 12 m 124 20 l 22 28 l S 4 w 30 128 m 30 129 l S" });
        }
    }
    // Phase 4 starts the pattern 4 units into the first 12-unit dash, so the first dash is 8 long.
    // The second path repeats the pattern along a curve with round caps.
    cells.push_back({ "dash [12 6] phase 4",
                      "4 w [12 6] 4 d 0 G 10 20 m 134 20 l 134 120 l 20 60 l S 1 J 20 130 m 60 80 100 140 134 90 c S" });
    cells.push_back({ "width 0", "0 w 0 G 10 10 m 134 60 l S 10 100.3 m 134 100.3 l S 30.4 5 m 30.4 140 l S 12 130 m 130 40 l S", true });
    // The matrix turns the clip square by 30 degrees. The fill reaches far beyond it on all sides,
    // so the visible edges come from the clip alone.
    cells.push_back({ "rotated clip", "q 0.866 0.5 -0.5 0.866 72 10 cm 0 0 80 80 re W n 0 g -100 -100 300 300 re f Q" });
    // Four Bézier arcs approximate a circle of radius 50 around 72 72. Both bars are longer than
    // its diameter, so the circle cuts their ends.
    cells.push_back({ "path clip", "q 72 122 m 99.6 122 122 99.6 122 72 c 122 44.4 99.6 22 72 22 c 44.4 22 22 44.4 22 72 c 22 99.6 44.4 122 72 122 c h "
                                   "W* n 0 g 10 60 124 20 re f 60 10 20 124 re f Q" });
    cells.push_back({ "curves", "0 g 10 10 m 40 140 100 -20 134 130 c 134 10 l h f 3 w 1 J 0.5 G 10 70 m 50 10 90 140 134 70 c S" });
    return cells;
}

// Fraction of pixels whose value differs by more than 64 levels.
double offFraction(const SplashBitmap &ours, const Image &ref, int channels)
{
    // A pixel counts once, however many of its channels differ. The reference is indexed with its
    // own width and channel count, so it must cover our whole bitmap and hold at least the
    // requested channels.
    long long off = 0;
    for (int y = 0; y < ours.getHeight(); ++y) {
        for (int x = 0; x < ours.getWidth(); ++x) {
            SplashColor px = {};
            ours.getPixel(x, y, px);
            bool bad = false;
            for (int c = 0; c < channels; ++c) {
                const int theirs = ref.pixels[(static_cast<size_t>(y) * ref.width + x) * ref.channels + c];
                // The comparison is strict: a difference of 64 still passes and 65 marks the
                // pixel. This leaves room for differing anti-aliasing along edges.
                bad |= std::abs(px[c] - theirs) > 64;
            }
            off += bad;
        }
    }
    return static_cast<double>(off) / (static_cast<double>(ours.getWidth()) * ours.getHeight());
}

// Pixels inked on one side (below threshold) with no ink on the other side
// (below otherThreshold) within one pixel, as a fraction of the first side's.
double strayInk(const SplashBitmap &ours, const Image &ref, bool oursFirst, int threshold, int otherThreshold)
{
    const int w = ours.getWidth(), h = ours.getHeight();
    // Lets the same loop run in either direction. The reference is indexed with one byte per
    // pixel, so it must be a gray image; from our bitmap only the first component is used.
    const auto value = [&](bool fromOurs, int x, int y) {
        if (fromOurs) {
            SplashColor px = {};
            ours.getPixel(x, y, px);
            return static_cast<int>(px[0]);
        }
        return static_cast<int>(ref.pixels[static_cast<size_t>(y) * ref.width + x]);
    };
    long long inked = 0, stray = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Low values are dark, so a pixel at or above the threshold is paper and needs no
            // counterpart.
            if (value(oursFirst, x, y) >= threshold) {
                continue;
            }
            ++inked;
            // Searches the 3 by 3 block around the pixel. Both loop conditions test the flag, so
            // the search ends at the first match.
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // The range tests come first and short-circuit, so value is not called outside
                    // the image for pixels on the border.
                    near = xx >= 0 && yy >= 0 && xx < w && yy < h && value(!oursFirst, xx, yy) < otherThreshold;
                }
            }
            stray += !near;
        }
    }
    // With no ink at all the result is 1, the worst score, so a blank rendering fails the limit
    // instead of passing for lack of stray pixels.
    return inked ? static_cast<double>(stray) / inked : 1;
}

TEST(SplashMuPDFTest, SceneCellsMatchMuPDF)
{
    int probe = 0;
    // The shell prints the path of mutool when it finds it, so empty output means the tool is
    // absent and the test stops here.
    ASSERT_FALSE(runTool("command -v mutool", &probe).empty()) << "mutool (mupdf-tools) is missing";
    const std::vector<Cell> cells = sceneCells();
    std::vector<std::string> contents;
    for (const Cell &c : cells) {
        contents.push_back(c.content);
    }
    // Each cell becomes one page in order, which is what lets ref[i] be compared with cells[i]
    // below.
    const std::string pdf = contentScenePdf(contents, pageSize);
    // The limits are fractions of the page: 0.002 of 300 x 300 allows 180 pixels, and 0.001 of 600
    // x 600 allows 360. Edge pixels grow with the resolution but area with its square, so the
    // finer rendering gets the smaller fraction.
    for (const auto &[dpi, limit] : { std::pair { 150, 0.002 }, std::pair { 300, 0.001 } }) {
        const std::vector<Image> ref = mutoolRender(pdf, dpi, "gray", "pgm");
        ASSERT_EQ(ref.size(), cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            const int size = static_cast<int>(pageSize * dpi / 72);
            // Also catches a reference that could not be read completely, since its width is 0,
            // before its pixels are indexed.
            ASSERT_EQ(ref[i].width, size);
            SplashBitmap bitmap(size, size, 1, splashModeMono8, true);
            Splash splash(&bitmap, true);
            const SplashColor white = { 255, 255, 255 };
            splash.clear(white, 255);
            ContentScene::render(splash, cells[i].content, pageSize, dpi);
            if (cells[i].hairline) {
                // The thresholds differ by direction because MuPDF's hairline is faint. Our solid
                // pixels accept even a trace below 250 nearby, while in the reverse check only
                // MuPDF pixels below 220 count as ink that we must have drawn. A MuPDF value of
                // 240 thus supports our line but does not demand one.
                EXPECT_LE(strayInk(bitmap, ref[i], true, 128, 250), 0.01) << cells[i].name << " at " << dpi << " dpi: our pixels off MuPDF's line";
                EXPECT_LE(strayInk(bitmap, ref[i], false, 220, 128), 0.01) << cells[i].name << " at " << dpi << " dpi: MuPDF's line missing";
                continue;
            }
            const double off = offFraction(bitmap, ref[i], 1);
            std::printf("%-28s %d dpi: %.3f%% of pixels off by more than 64\n", cells[i].name.c_str(), dpi, off * 100);
            EXPECT_LE(off, limit) << cells[i].name << " at " << dpi << " dpi: " << off * 100 << "% of pixels off";
        }
    }
}

// The decided blend formulas, evaluated independently by python.
const char *blendScript = R"PY(
import math, sys
def sep(mode, s, d):
    if mode == 1: return s*d//255
    if mode == 2: return s + d - s*d//255
    if mode == 3: return 2*s*d//255 if d < 128 else 255 - 2*(255-s)*(255-d)//255
    if mode == 4: return min(s, d)
    if mode == 5: return max(s, d)
    if mode == 6:
        if d == 0: return 0
        if s == 255: return 255
        return min(255, d*255//(255-s))
    if mode == 7:
        if d == 255: return 255
        if s == 0: return 0
        return 255 - min(255, (255-d)*255//s)
    if mode == 8: return 2*s*d//255 if s < 128 else 255 - 2*(255-s)*(255-d)//255
    if mode == 9:
        if s < 128: return d - int((255-2*s)*d*(255-d)/65025)
        D = int(math.sqrt(255.0*d)) if d > 63 else int((1020 - int((3060-16*d)*d/255))*d/255)
        return d + int((D-d)*(2*s-255)/255)
    if mode == 10: return abs(s-d)
    if mode == 11: return s + d - 2*s*d//255
def tdiv(a, b): return int(a/b) if b else 0
def lum(c): return (77*c[0] + 151*c[1] + 28*c[2] + 128) >> 8
def withlum(c, l):
    d = l - lum(c); c = [v + d for v in c]; L = lum(c); n = min(c); x = max(c)
    if n < 0: c = [L + tdiv((v-L)*L, L-n) for v in c]
    elif x > 255: c = [L + tdiv((v-L)*(255-L), x-L) for v in c]
    return [min(255, max(0, v)) for v in c]
def withsat(c, s):
    mx = max(c); mn = min(c)
    if mx == mn: return [0, 0, 0]
    imax = c.index(mx); imin = c.index(mn)
    if imax == imin: imin = 2 - imax
    imid = 3 - imax - imin
    out = [0, 0, 0]; out[imax] = s; out[imin] = 0
    out[imid] = min(255, max(0, tdiv((c[imid]-mn)*s, mx-mn)))
    return out
def sat(c): return max(c) - min(c)
def nonsep(mode, s, d):
    if mode == 12: return withlum(withsat(s, sat(d)), lum(d))
    if mode == 13: return withlum(withsat(d, sat(s)), lum(d))
    if mode == 14: return withlum(s, lum(d))
    return withlum(d, lum(s))
for line in sys.stdin:
    f = [int(v) for v in line.split()]
    mode, cm, s, d = f[0], f[1], f[2:6], f[6:10]
    if mode <= 11:
        n = 1 if cm == 1 else (3 if cm == 2 else 4)
        if cm == 5: out = [255 - min(255, max(0, sep(mode, 255-s[i], 255-d[i]))) for i in range(4)]
        else: out = [min(255, max(0, sep(mode, s[i], d[i]))) for i in range(n)] + [0]*(4-n)
    else:
        if cm == 1: out = [s[0] if mode == 15 else d[0], 0, 0, 0]
        elif cm == 2: out = nonsep(mode, s[:3], d[:3]) + [0]
        else:
            r = nonsep(mode, [255-v for v in s[:3]], [255-v for v in d[:3]])
            out = [255-v for v in r] + [s[3] if mode == 15 else d[3]]
    print(" ".join(str(v) for v in out))
)PY";

// Runs the routines in process while writing each input as a text line, then has the script
// compute the same cases. Results are matched purely by position, so both sides must keep one row
// per case in the same order.
TEST(SplashBlendRoutinesTest, MatchTheFormulasInPython)
{
    const std::string dir = processTempDir();
    const SplashColorMode modes[] = { splashModeMono8, splashModeRGB8, splashModeCMYK8 };
    std::string input;
    std::vector<std::vector<int>> ours;
    // A fixed seed makes each run produce the same cases, so a failing case number can be
    // reproduced.
    unsigned int seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps, as the generator needs. Bits 8 to 10 then choose the kind of
        // value: one pattern of eight gives 0, another gives 255, and the other six use bits 16 to
        // 23.
        seed = seed * 1103515245u + 12345u;
        const int v = (seed >> 16) & 0xff;
        // Favour the edges where the formulas branch.
        return (seed & 0x700) == 0 ? 0 : ((seed & 0x700) == 0x100 ? 255 : v);
    };
    // Entry 0 of the table is left out. The rest gives 15 modes x 3 colour modes x 300 samples =
    // 13500 cases.
    for (int mode = 1; mode < 16; ++mode) {
        for (SplashColorMode cm : modes) {
            for (int sample = 0; sample < 300; ++sample) {
                SplashColor s = {}, d = {}, b = {};
                for (int i = 0; i < 4; ++i) {
                    s[i] = static_cast<unsigned char>(next());
                    d[i] = static_cast<unsigned char>(next());
                }
                // The script splits the line by position: mode, colour mode, four source values,
                // four destination values. All four are written even for gray. The colour mode
                // goes out as its enum number, which the script tests against 1, 2 and 5, so the
                // two must stay in step.
                input += std::to_string(mode) + " " + std::to_string(cm);
                for (int i = 0; i < 4; ++i) {
                    input += " " + std::to_string(s[i]);
                }
                for (int i = 0; i < 4; ++i) {
                    input += " " + std::to_string(d[i]);
                }
                input += "\n";
                blendRoutineTable[mode](s, d, b, cm);
                const int n = splashColorModeNComps[cm];
                std::vector<int> row;
                // Components beyond the colour mode's count become 0, matching the script's
                // padding, so rows of four can be compared whole.
                for (int i = 0; i < 4; ++i) {
                    row.push_back(i < n ? b[i] : 0);
                }
                ours.push_back(row);
            }
        }
    }
    {
        // Both temporaries close their files at the end of their statements, so python sees
        // complete input.
        std::ofstream(dir + "/blend.py") << blendScript;
        std::ofstream(dir + "/blend.in") << input;
    }
    int status = 0;
    const std::string out = runTool("python3 " + shellQuote(dir + "/blend.py") + " < " + shellQuote(dir + "/blend.in"), &status);
    ASSERT_EQ(toolExitCode(status), 0);
    std::istringstream lines(out);
    // Stops at the first mismatch. Each mode spans 900 cases, so case 4000 is mode 4000 / 900 + 1
    // = 5, and the remainder 400 puts it in the second colour mode, RGB, at sample 100.
    for (size_t i = 0; i < ours.size(); ++i) {
        std::vector<int> want(4);
        lines >> want[0] >> want[1] >> want[2] >> want[3];
        ASSERT_EQ(ours[i], want) << "case " << i;
    }
}

// Fifteen blend modes as rectangles over a backdrop, through MuPDF.
TEST(SplashMuPDFTest, BlendModeStripMatchesMuPDF)
{
    // The position in this list is also the index into blendRoutineTable, so reordering names
    // would pair MuPDF's mode with a different routine.
    const char *names[16] = { "Normal",   "Multiply",  "Screen",     "Overlay",    "Darken", "Lighten",    "ColorDodge", "ColorBurn",
                              "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",    "Saturation", "Color",      "Luminosity" };
    std::string resources = "/ExtGState <<";
    // Defines graphics states /B1 to /B15, which the page content selects with gs.
    for (int m = 1; m < 16; ++m) {
        resources += " /B" + std::to_string(m) + " << /BM /" + names[m] + " >>";
    }
    resources += " >>";
    // One run of the comparison: what mutool is asked to write, the matching bitmap mode, and the
    // colours as PDF operators in that colour space.
    struct Space
    {
        const char *name, *ext;
        SplashColorMode mode;
        std::string backdrop, source;
        int tolerance;
    } spaces[] = {
        // Multiples of 0.2 are exact bytes, so both sides start from the same colours.
        { "rgb", "ppm", splashModeRGB8, "0.8 0.4 0.2 rg", "0.4 0.6 0.8 rg", 3 },
        { "gray", "pgm", splashModeMono8, "0.6 g", "0.4 g", 3 },
        { "cmyk", "pam", splashModeCMYK8, "0.2 0.6 0.4 0 k", "0.4 0.2 0.8 0.2 k", 3 },
    };
    for (const Space &space : spaces) {
        // Backdrop stripes of two colours, then one source rectangle per mode.
        std::string content;
        if (space.mode == splashModeRGB8) {
            content = space.backdrop + " 0 0 144 72 re f 0.2 0.8 0.6 rg 0 72 144 72 re f ";
        } else if (space.mode == splashModeMono8) {
            content = space.backdrop + " 0 0 144 72 re f 0.2 g 0 72 144 72 re f ";
        } else {
            content = space.backdrop + " 0 0 144 72 re f 0.6 0.2 0 0.4 k 0 72 144 72 re f ";
        }
        // Fifteen columns of 9.6 points fill the 144-point page, the last starting at 134.4. Each
        // runs from height 10 to 134 and so crosses both stripes. The q and Q pair keeps a blend
        // mode from leaking into the next column.
        for (int m = 1; m < 16; ++m) {
            content += "q /B" + std::to_string(m) + " gs " + space.source + " " + std::to_string(9.6 * (m - 1)) + " 10 9.6 124 re f Q ";
        }
        const std::vector<Image> ref = mutoolRender(contentScenePdf({ content }, pageSize, resources), 72, space.name, space.ext);
        ASSERT_EQ(ref.size(), 1u) << space.name;
        SplashBitmap bitmap(144, 144, 1, space.mode, false);
        Splash splash(&bitmap, false);
        const SplashColor white = { 255, 255, 255, 0 };
        const SplashColor paper = { 0, 0, 0, 0 };
        // White is 255 in gray and RGB but zero ink in CMYK, so the starting colour depends on the
        // mode.
        splash.clear(space.mode == splashModeCMYK8 ? paper : white, 255);
        // Our scene draws the backdrop, then each mode with its routine.
        const std::string backdropOnly = content.substr(0, content.find("q /B"));
        // Our side gets the same page content cut off before the first blended rectangle, so both
        // renderers start from identical stripes.
        ContentScene::render(splash, backdropOnly, pageSize, 72);
        for (int m = 1; m < 16; ++m) {
            // The routine is installed directly instead of through a graphics state, so the
            // rectangle's content below carries only the colour and the shape.
            splash.setBlendFunc(blendRoutineTable[m]);
            ContentScene::render(splash, space.source + " " + std::to_string(9.6 * (m - 1)) + " 10 9.6 124 re f", pageSize, 72);
        }
        splash.setBlendFunc(nullptr);
        const int comps = ref[0].channels;
        int worst = 0, worstMode = 0;
        for (int m = 1; m < 16; ++m) {
            // The middle column of each mode's rectangle, both backdrops.
            const int x = static_cast<int>(9.6 * (m - 1) + 4.8);
            // Bitmap rows count from the top while PDF heights count from the bottom. At 72 dpi
            // row 30 lies near height 114, in the second stripe, and row 100 near height 44, in
            // the first.
            for (int y : { 30, 100 }) {
                SplashColor px = {};
                bitmap.getPixel(x, y, px);
                for (int c = 0; c < comps; ++c) {
                    const int theirs = ref[0].pixels[(static_cast<size_t>(y) * ref[0].width + x) * comps + c];
                    const int diff = std::abs(px[c] - theirs);
                    // ColorDodge near saturation rounds differently.
                    const int allowed = m == 6 ? 8 : space.tolerance;
                    EXPECT_LE(diff, allowed) << space.name << " " << names[m] << " y " << y << " component " << c << ": ours " << int(px[c])
                                             << " MuPDF " << theirs;
                    // Only a strictly larger difference replaces the record, so the first mode
                    // wins a tie. If all samples agree, worstMode stays 0 and the summary prints
                    // Normal.
                    if (diff > worst) {
                        worst = diff;
                        worstMode = m;
                    }
                }
            }
        }
        std::printf("%s: worst difference %d levels (%s)\n", space.name, worst, names[worstMode]);
    }
}

} // namespace
