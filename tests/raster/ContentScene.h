/*
 * Replays a content string on a Splash and, separately, wraps such strings into a PDF. The scanner
 * pushes numbers onto an operand list until it meets a word, which op then dispatches by name and
 * operand count before emptying the list. Path operators add to one current path; a painting
 * operator or n uses it up, applies a waiting clip and starts an empty one. Graphics state such as
 * matrix, line settings and patterns lives in the Splash, so it outlasts the scene.
 */
#pragma once

// Draws a small subset of PDF content operators (paths, painting, clipping,
// line parameters, gray and RGB colours, q/Q/cm) straight through Splash, so
// the same content can be rendered by us and, as a PDF page, by MuPDF.

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"

class ContentScene
{
public:
    // Renders content on a page of pageSize points at dpi into bitmap (cleared
    // to white by the caller).
    static void render(Splash &splash, const std::string &content, double pageSize, double dpi)
    {
        ContentScene scene(splash);
        const double s = dpi / 72.0;
        // PDF's y axis points up and the bitmap's points down, hence the negative scale and the
        // offset. With pageSize 100 at 144 dpi, s is 2 and the point (10, 20) lands on (20, 200 -
        // 40) = (20, 160).
        const double base[6] = { s, 0, 0, -s, 0, pageSize * s };
        splash.setMatrix(base);
        scene.run(content);
    }

private:
    explicit ContentScene(Splash &splashA) : splash(splashA) {}

    // Sets the matrix to m times the current one, so points pass through m first. A shift of 5
    // under a scale of 2 gives an offset of 5 * 2 = 10.
    void concat(const double *m)
    {
        const double *c = splash.getMatrix();
        // The product is finished in its own array before setMatrix, so no element of c is read
        // after the matrix changes.
        const double r[6] = { m[0] * c[0] + m[1] * c[2], m[0] * c[1] + m[1] * c[3], m[2] * c[0] + m[3] * c[2],
                              m[2] * c[1] + m[3] * c[3], m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5] };
        splash.setMatrix(r);
    }

    // Builds a pattern from the operands: one is gray, three are RGB, otherwise four are taken as
    // they come. RGB is not converted to the bitmap's mode.
    SplashSolidColor *color(int n)
    {
        SplashColor c = {};
        const int comps = splashColorModeNComps[splash.getBitmap()->getMode()];
        // Clamps to 0..1 and rounds to the nearest level: 0.5 gives 127.5 + 0.5 = 128.
        auto byte = [](double v) { return static_cast<unsigned char>(v <= 0 ? 0 : (v >= 1 ? 255 : v * 255 + 0.5)); };
        if (n == 1) {
            // XBGR8 pixels also take four bytes, so the component count alone would not single out
            // CMYK.
            if (comps == 4 && splash.getBitmap()->getMode() == splashModeCMYK8) {
                // Gray becomes black ink only: 0 g gives K 255 and 1 g gives K 0.
                c[3] = byte(1 - nums[0]);
            } else {
                c[0] = c[1] = c[2] = byte(nums[0]);
            }
        } else if (n == 3) {
            for (int i = 0; i < 3; ++i) {
                c[i] = byte(nums[i]);
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                c[i] = byte(nums[i]);
            }
        }
        return new SplashSolidColor(c);
    }

    // Must follow the painting call, because the clip still needs the path that is dropped here.
    void endPath()
    {
        if (pendingClip) {
            splash.clipToPath(path, pendingEO);
            pendingClip = false;
        }
        path = SplashPath();
    }

    // An operator with the wrong operand count matches no branch and is ignored like an unknown
    // word.
    void op(const std::string &name)
    {
        const auto n = nums.size();
        if (name == "q") {
            splash.saveState();
        } else if (name == "Q") {
            splash.restoreState();
        } else if (name == "cm" && n == 6) {
            concat(nums.data());
        } else if (name == "w" && n == 1) {
            splash.setLineWidth(nums[0]);
        } else if (name == "J" && n == 1) {
            splash.setLineCap(static_cast<int>(nums[0]));
        } else if (name == "j" && n == 1) {
            splash.setLineJoin(static_cast<int>(nums[0]));
        } else if (name == "M" && n == 1) {
            splash.setMiterLimit(nums[0]);
        } else if (name == "d" && n == 1) {
            // The dash array was collected apart from nums, so "[3 2] 0 d" arrives with n == 1. A
            // copy is passed and array keeps its values until the next bracket.
            splash.setLineDash(std::vector<double>(array), nums[0]);
        } else if (name == "m" && n == 2) {
            path.moveTo(nums[0], nums[1]);
        } else if (name == "l" && n == 2) {
            path.lineTo(nums[0], nums[1]);
        } else if (name == "c" && n == 6) {
            path.curveTo(nums[0], nums[1], nums[2], nums[3], nums[4], nums[5]);
        } else if (name == "h") {
            path.close();
        } else if (name == "re" && n == 4) {
            // For "10 20 30 40 re" the corners are (10,20), (40,20), (40,60) and (10,60).
            path.moveTo(nums[0], nums[1]);
            path.lineTo(nums[0] + nums[2], nums[1]);
            path.lineTo(nums[0] + nums[2], nums[1] + nums[3]);
            path.lineTo(nums[0], nums[1] + nums[3]);
            path.close();
        } else if (name == "f" || name == "f*") {
            splash.fill(path, name == "f*");
            endPath();
        } else if (name == "S") {
            splash.stroke(path);
            endPath();
        } else if (name == "n") {
            endPath();
        } else if (name == "W" || name == "W*") {
            // Only noted here: the clip takes effect in endPath, so the painting operator that
            // ends this path is not yet limited by it.
            pendingClip = true;
            pendingEO = name == "W*";
        } else if (name == "g" || name == "rg" || name == "k") {
            // The operand count, not the operator's name, selects the colour space.
            splash.setFillPattern(color(static_cast<int>(n)));
        } else if (name == "G" || name == "RG" || name == "K") {
            splash.setStrokePattern(color(static_cast<int>(n)));
        }
        nums.clear();
    }

    void run(const std::string &content)
    {
        size_t i = 0;
        while (i < content.size()) {
            const char ch = content[i];
            if (std::isspace(static_cast<unsigned char>(ch))) {
                ++i;
            } else if (ch == '[') {
                array.clear();
                ++i;
                while (i < content.size() && content[i] != ']') {
                    if (std::isspace(static_cast<unsigned char>(content[i]))) {
                        ++i;
                        continue;
                    }
                    char *end;
                    array.push_back(std::strtod(content.c_str() + i, &end));
                    i = end - content.c_str();
                }
                // Steps over the bracket; if the content ended without one, i passes the size and
                // the outer loop still stops.
                ++i;
            } else if (ch == '-' || ch == '.' || std::isdigit(static_cast<unsigned char>(ch))) {
                char *end;
                nums.push_back(std::strtod(content.c_str() + i, &end));
                i = end - content.c_str();
            } else if (ch == '/') {
                // Names (ExtGState) are handled by the caller's own set-up.
                while (i < content.size() && !std::isspace(static_cast<unsigned char>(content[i]))) {
                    ++i;
                }
            } else {
                // A word runs up to whitespace, so an operator must be separated from whatever
                // follows it.
                size_t j = i;
                while (j < content.size() && !std::isspace(static_cast<unsigned char>(content[j]))) {
                    ++j;
                }
                op(content.substr(i, j - i));
                i = j;
            }
        }
    }

    Splash &splash;
    SplashPath path;
    // Operands read since the last operator.
    std::vector<double> nums;
    std::vector<double> array;
    bool pendingClip = false;
    bool pendingEO = false;
};

#include "tests/support/PdfBuilder.h"

// A PDF with one page of pageSize × pageSize points per content stream;
// resources (the inside of a Resources dictionary) apply to every page.
inline std::string contentScenePdf(const std::vector<std::string> &contents, double pageSize, const std::string &resources = "")
{
    PdfBuilder b;
    // Both objects are reserved empty because each page names its parent before the list of kids
    // is known; set fills them in afterwards.
    const int catalog = b.add("<< >>");
    const int pages = b.add("<< >>");
    std::string kids;
    for (const std::string &content : contents) {
        const int stream = b.addStream("", content);
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 " + std::to_string(pageSize) + " "
                               + std::to_string(pageSize) + "] /Contents " + std::to_string(stream) + " 0 R /Resources << " + resources
                               + " >> >>");
        kids += std::to_string(page) + " 0 R ";
    }
    b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.setRoot(catalog);
    return b.build();
}
