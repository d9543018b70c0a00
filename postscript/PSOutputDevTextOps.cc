/*
 * Translates changes of text state and text drawing into the short operators of the PostScript
 * prolog. The update methods each write one value from the graphics state, replacing values too
 * close to zero. drawString decodes a string character by character, gathers bytes and advances
 * into runs and writes each run as one Tj. Clipping text is only noted while drawing and takes
 * effect when the text object ends. The Type 3 methods set the flags that the operators inside a
 * glyph's procedure may later clear.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "interpreter/GfxState.h"
#include "postscript/PSOutputDev.h"

namespace {

// Printers refuse strings and arrays longer than 65,535; a long text run is
// shown by several Tj calls that stay below both.
constexpr size_t maxRunBytes = 65000;
// A pair is two array elements, so 32,000 pairs make 64,000 numbers.
constexpr size_t maxRunPairs = 32000;

// The bytes of a character and its dx, dy pair always go into the same run, so a run can be shown
// without its neighbours.
struct TextRun
{
    std::string bytes;
    std::vector<double> advances; // dx, dy per character
};

}

void PSOutputDev::updateFont(GfxState *state)
{
    const std::shared_ptr<GfxFont> &font = state->getFont();
    if (!font) {
        return;
    }
    double size = state->getFontSize();
    // A zero size would give a font matrix that cannot be inverted. Tiny negative sizes also
    // become the positive minimum.
    if (std::fabs(size) < 0.0001) {
        size = 0.0001;
    }
    writePSFmt("/F{0:d}_{1:d} {2:.6g} Tf\n", font->getRef().num, font->getRef().gen, size);
}

void PSOutputDev::updateTextMat(GfxState *state)
{
    const double *mat = state->getTextMat();
    // The determinant is close to zero, so the matrix has no usable inverse. A tiny uniform scale
    // takes its place, while the translation is kept so that the text position stays right.
    if (std::fabs(mat[0] * mat[3] - mat[1] * mat[2]) < 0.00001) {
        writePSFmt("[0.00001 0 0 0.00001 {0:.6g} {1:.6g}] Tm\n", mat[4], mat[5]);
    } else {
        writePSFmt("[{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] Tm\n", mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]);
    }
}

void PSOutputDev::updateCharSpace(GfxState *state)
{
    writePSFmt("{0:.6g} Tc\n", state->getCharSpace());
}

void PSOutputDev::updateRender(GfxState *state)
{
    const int render = state->getRender();
    writePSFmt("{0:d} Tr\n", render);
    // The low two bits are 1 for stroke and 2 for fill and stroke, so modes 1, 2, 5 and 6 match.
    // type3D1 sets procCacheable, and stroked text later in the glyph clears it here.
    if ((render & 3) == 1 || (render & 3) == 2) {
        procCacheable = false;
    }
}

void PSOutputDev::updateRise(GfxState *state)
{
    writePSFmt("{0:.6g} Ts\n", state->getRise());
}

void PSOutputDev::updateWordSpace(GfxState *state)
{
    writePSFmt("{0:.6g} Tw\n", state->getWordSpace());
}

void PSOutputDev::updateHorizScaling(GfxState *state)
{
    double h = state->getHorizScaling();
    if (std::fabs(h) < 0.01) {
        h = 0.01;
    }
    writePSFmt("{0:.6g} Tz\n", h);
}

void PSOutputDev::updateTextPos(GfxState *state)
{
    writePSFmt("{0:.6g} {1:.6g} Td\n", state->getLineX(), state->getLineY());
}

void PSOutputDev::updateTextShift(GfxState *state, double shift)
{
    // The shift runs along the writing direction, so vertical fonts use an operator of their own.
    // Without a font the text counts as horizontal.
    const bool vertical = state->getFont() && state->getFont()->getWMode() != 0;
    writePSFmt(vertical ? "{0:.6g} TJmV\n" : "{0:.6g} TJm\n", shift);
}

void PSOutputDev::saveTextPos(GfxState *)
{
    // Leaves the point's two coordinates on the operand stack for the m that restoreTextPos
    // writes; what is written between the two must leave them on top.
    writePS("currentpoint\n");
}

void PSOutputDev::restoreTextPos(GfxState *)
{
    writePS("m\n");
}

void PSOutputDev::beginTextObject(GfxState *)
{
    inTextObject = true;
}

void PSOutputDev::endTextObject(GfxState *)
{
    inTextObject = false;
    // The clip waits for the end of the object because all its clipping text forms one path
    // together; clipping after each string would intersect them instead.
    if (textClipPending) {
        writePS("Tclip\n");
        textClipPending = false;
    }
}

void PSOutputDev::drawString(GfxState *state, const GooString *s)
{
    const std::shared_ptr<GfxFont> &font = state->getFont();
    // Mode 3 is invisible text. Mode 7 paints nothing either, but it still goes through because it
    // adds to the clip.
    if (!showText || state->getRender() == 3 || !s || s->empty() || !font) {
        return;
    }
    // A Type 3 glyph that shows text in a Type 3 font that (through others)
    // uses this glyph's font would loop in the printer.
    if (font->getType() == GfxFontType::Type3 && !noteResourceUse('t', font->getRef())) {
        return;
    }
    // Zero means no limit is known; a negative entry in the map is treated the same way.
    int maxCode = 0;
    if (font->getName()) {
        const auto it = maxValidCodeByFont.find(*font->getName());
        if (it != maxValidCodeByFont.end()) {
            maxCode = std::max(it->second, 0);
        }
    }
    const int wMode = font->getWMode();
    const bool cid = font->isCidKeyed();
    const UnicodeMap *uMap = nullptr;
    const std::vector<int> *codeToGID = nullptr;
    const Ref ref = font->getRef();
    if (cid) {
        const auto it = std::find_if(cidFontEncodings.begin(), cidFontEncodings.end(), [&ref](const PSFont16Enc &e) { return e.fontID == ref; });
        if (it != cidFontEncodings.end()) {
            // A listed font with no encoding has no way to show its text, so the string is
            // dropped. When the encoding has no map available, uMap stays null and the codes are
            // written as two bytes.
            if (!it->enc) {
                return;
            }
            uMap = globalParams ? globalParams->getUnicodeMap(*it->enc) : nullptr;
        }
    } else {
        const auto it = std::find_if(codeToGIDMaps.begin(), codeToGIDMaps.end(), [&ref](const PSFont8Info &e) { return e.fontID == ref; });
        if (it != codeToGIDMaps.end()) {
            codeToGID = &it->codeToGID;
        }
    }

    const double fontSize = state->getFontSize();
    const double charSpace = state->getCharSpace();
    const double wordSpace = state->getWordSpace();
    const double horizScaling = state->getHorizScaling();
    std::vector<TextRun> runs(1);
    // Must be called before a character is appended, with its full byte count, so that a character
    // is never split over two runs.
    auto room = [&runs](size_t bytes) {
        if (runs.back().bytes.size() + bytes > maxRunBytes || runs.back().advances.size() / 2 + 1 > maxRunPairs) {
            runs.emplace_back();
        }
    };
    // A dropped character's advance goes to the previous character, so the
    // characters after it keep their places.
    auto fold = [&runs](double dx, double dy) {
        std::vector<double> &adv = runs.back().advances;
        if (adv.size() >= 2) {
            adv[adv.size() - 2] += dx;
            adv[adv.size() - 1] += dy;
        }
    };
    const char *p = s->c_str();
    int len = static_cast<int>(std::min<size_t>(s->size(), INT_MAX));
    while (len > 0) {
        CharCode code = 0;
        const Unicode *u = nullptr;
        int uLen = 0;
        double dx = 0, dy = 0, ox = 0, oy = 0;
        const int n = font->getNextChar(p, len, &code, &u, &uLen, &dx, &dy, &ox, &oy);
        // A step of zero bytes would repeat this loop forever.
        if (n <= 0) {
            break;
        }
        dx *= fontSize;
        dy *= fontSize;
        // Word spacing applies to the one-byte code 32 only, not to a multi-byte code that maps to
        // a space.
        const bool space = n == 1 && *p == ' ';
        if (wMode) {
            dy += charSpace + (space ? wordSpace : 0);
        } else {
            dx += charSpace + (space ? wordSpace : 0);
        }
        // Scaling comes after the spacing and so covers it too. With dx 0.5, size 12, character
        // spacing 1, word spacing 2 and scaling 0.8, a horizontal space advances (6 + 1 + 2) * 0.8
        // = 7.2.
        dx *= horizScaling;
        if (cid && uMap) {
            for (int i = 0; i < uLen; ++i) {
                char buf[8];
                const int m = uMap->mapUnicode(u[i], buf, static_cast<int>(sizeof buf));
                room(static_cast<size_t>(std::max(m, 0)));
                runs.back().bytes.append(buf, static_cast<size_t>(std::clamp(m, 0, 8)));
                runs.back().advances.push_back(dx);
                runs.back().advances.push_back(dy);
            }
        } else if (cid && maxCode > 0 && code > static_cast<CharCode>(maxCode)) {
            fold(dx, dy);
        } else if (cid) {
            room(2);
            // High byte first: code 0x1234 is written as 0x12, 0x34.
            runs.back().bytes.push_back(static_cast<char>((code >> 8) & 0xff));
            runs.back().bytes.push_back(static_cast<char>(code & 0xff));
            runs.back().advances.push_back(dx);
            runs.back().advances.push_back(dy);
        } else if (!codeToGID || code >= codeToGID->size() || (*codeToGID)[code] >= 0) {
            room(1);
            runs.back().bytes.push_back(static_cast<char>(code & 0xff));
            runs.back().advances.push_back(dx);
            runs.back().advances.push_back(dy);
        } else {
            // The font's map has a negative entry for this code, meaning no glyph. Codes beyond
            // the map's end, or fonts without a map, do not come here.
            fold(dx, dy);
        }
        p += n;
        len -= n;
    }
    for (const TextRun &run : runs) {
        // The first run exists from the start and stays empty when no character was kept.
        if (run.advances.empty()) {
            continue;
        }
        writePSString(run.bytes);
        writePS("\n[");
        // Numbers go one to a line, which keeps the output lines short. Two characters advancing 6
        // and 7 give the array 6 0 7 0.
        for (size_t i = 0; i < run.advances.size(); ++i) {
            writePSFmt(i == 0 ? "{0:.6g}" : "\n{0:.6g}", run.advances[i]);
        }
        writePS("] Tj\n");
    }
    // Modes 4 to 7 add the text to the clip; endTextObject writes the operator and clears the
    // flag.
    if (state->getRender() & 4) {
        textClipPending = true;
    }
}

void PSOutputDev::type3D0(GfxState *, double wx, double wy)
{
    writePSFmt("{0:.6g} {1:.6g} setcharwidth\n", wx, wy);
    writePS("q\n");
    // Records that the q just written still needs its matching restore.
    procNeedsRestore = true;
}

// Keeps the metrics instead of writing them, and starts a buffer for the glyph's drawing. Whether
// the glyph can be cached is known only after its content has run, so the flags start out true and
// are cleared by what is drawn.
void PSOutputDev::type3D1(GfxState *, double wx, double wy, double llx, double lly, double urx, double ury)
{
    charWidthX = wx;
    charWidthY = wy;
    charBBox[0] = llx;
    charBBox[1] = lly;
    charBBox[2] = urx;
    charBBox[3] = ury;
    captureBuffer = std::make_unique<GooString>("q\n");
    procNeedsRestore = true;
    procFillColorOnly = true;
    procCacheable = true;
}
