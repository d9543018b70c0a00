// Text layout of generated appearances: lines of character codes, fallback
// runs, the fitting font size and quadded text blocks.

#include <cmath>
#include <utility>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/HorizontalTextLayouter.h"
#include "base/Error.h"
#include "base/UTF.h"
#include "document/PDFDoc.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/GfxFont.h"
#include "forms/Form.h"
#include "interpreter/GfxResources.h"

namespace {

// The bytes of a text that a layout may use: a UTF-16 text of odd length is
// laid out up to its last whole unit, reported once.
const GooString *wholeUnits(const GooString *text, GooString *storage)
{
    // The result points either at text or at storage, so storage must live as long as the result
    // is used. Cutting the text here also keeps layoutText from meeting the odd length again on
    // every line.
    if (text && text->hasUnicodeMarker() && text->getLength() % 2) {
        error(syntaxError, -1, "AnnotWidget::layoutText, bad unicode string");
        storage->assign(text->toStr(), 0, text->size() - 1);
        return storage;
    }
    return text;
}

// The text from byte p, with the UTF-16 mark put in front when the text is
// UTF-16 and the piece lacks it; *inserted tells whether it was.
GooString pieceFrom(const GooString *text, int p, bool unicode, bool *inserted)
{
    GooString piece(text, static_cast<size_t>(p), text->size());
    *inserted = unicode && !piece.hasUnicodeMarker();
    // Callers need to know about the added mark because it counts in the layouter's consumed: 12
    // bytes consumed with an inserted mark are an advance of 10 in the real text.
    if (*inserted) {
        piece.prependUnicodeMarker();
    }
    return piece;
}

// Advance of the first character code in bytes, for a font size of 1, or 0 when the font can read
// no code from them.
double firstAdvance(const GfxFont &font, const char *bytes, int length)
{
    CharCode code;
    const Unicode *u;
    int uLen;
    double dx, dy, ox, oy;
    const int n = font.getNextChar(bytes, length, &code, &u, &uLen, &dx, &dy, &ox, &oy);
    return n > 0 ? dx : 0;
}

} // namespace

// Lays out one line starting at byte *i and leaves *i where the next line or run must start. The
// line ends at a line break, at the width limit, at a character the font lacks, or with the text.
// Widths are for font size 1, so callers divide their limit by the size; a limit of 0 means none.
// With a null text, outBuf and *i are left untouched.
void Annot::layoutText(const GooString *text, GooString *outBuf, int *i, const GfxFont &font, double *width, double widthLimit, int *charCount, bool rawCodes, bool *fallbackNeeded)
{
    if (fallbackNeeded) {
        *fallbackNeeded = false;
    }
    if (width) {
        *width = 0;
    }
    if (charCount) {
        *charCount = 0;
    }
    if (!text) {
        return;
    }
    const bool unicode = text->hasUnicodeMarker();
    int length = text->getLength();
    if (unicode) {
        if (length % 2) {
            error(syntaxError, -1, "AnnotWidget::layoutText, bad unicode string");
            // Decided: the text is laid out up to its last whole unit.
            --length;
        }
        // Position 0 would lay out the byte order mark itself; a call that continues a text
        // arrives with *i already past it.
        if (*i == 0) {
            *i = 2;
        }
    }
    const int charSize = unicode ? 2 : 1;
    auto charAt = [&](int pos) -> Unicode {
        // Units are big-endian. The casts keep bytes from 0x80 up from being sign-extended into
        // the other half.
        if (unicode) {
            return (static_cast<unsigned char>(text->getChar(pos)) << 8) | static_cast<unsigned char>(text->getChar(pos + 1));
        }
        return static_cast<unsigned char>(text->getChar(pos));
    };

    outBuf->clear();
    // breakPos is the input position after the latest space, breakOut the output size before the
    // run of spaces it belongs to. For "ab  cd" in a one-byte font they become 4 and 2: the line
    // keeps "ab" and the next starts at "cd". A breakOut of 0 means there is no place to break.
    int breakPos = *i;
    size_t breakOut = 0;
    bool previousSpace = false;
    bool endedByWidth = false;
    double w = 0;
    const CharCodeToUnicode *toUnicode = font.getToUnicode();

    while (*i + charSize <= length) {
        const int posBefore = *i;
        const size_t outBefore = outBuf->size();
        Unicode c = charAt(*i);
        // One-byte text is turned into Unicode for the font lookup, while raw codes go to the
        // output as they are.
        if (!unicode && !rawCodes) {
            c = pdfDocEncoding[c & 0xff];
        }
        *i += charSize;

        if (c == 0x0a) {
            break;
        }
        // A carriage return and a following line feed make one break, so "A\r\nB" leaves *i at 3
        // and no empty line follows.
        if (c == 0x0d) {
            if (*i + charSize <= length && charAt(*i) == 0x0a) {
                *i += charSize;
            }
            break;
        }

        if (rawCodes) {
            outBuf->append(static_cast<char>(c & 0xff));
        } else if (!toUnicode) {
            // Without a Unicode map the value itself serves as a two-byte code.
            outBuf->append(static_cast<char>((c >> 8) & 0xff));
            outBuf->append(static_cast<char>(c & 0xff));
        } else {
            CharCode code;
            if (!toUnicode->findCharCode(&c, 1, &code)) {
                // With fallbackNeeded the position goes back to this character, of which nothing
                // has been written, so that the caller can set it in another font. Without it the
                // character is reported and dropped.
                if (fallbackNeeded) {
                    *fallbackNeeded = true;
                    *i = posBefore;
                    break;
                }
                error(syntaxError, -1, "AnnotWidget::layoutText, cannot convert U+{0:04uX}", c);
            } else if (font.isCidKeyed()) {
                const auto &cidToGID = static_cast<const GfxCIDFont &>(font).getCIDToGID();
                // A code that maps to glyph 0 has no glyph in the font. Code 0 itself is exempt.
                if (code < cidToGID.size() && cidToGID[code] == 0 && code != 0) {
                    if (fallbackNeeded) {
                        *fallbackNeeded = true;
                        *i = posBefore;
                        break;
                    }
                    error(syntaxError, -1, "AnnotWidget::layoutText, font doesn't have glyph for charcode U+{0:04uX}", code);
                }
                // CID-keyed fonts take two-byte codes here, other fonts a single byte.
                outBuf->append(static_cast<char>((code >> 8) & 0xff));
                outBuf->append(static_cast<char>(code & 0xff));
            } else {
                outBuf->append(static_cast<char>(code & 0xff));
            }
        }

        if (c == 0x20) {
            breakPos = *i;
            // Only the first space of a run moves breakOut, so a line broken there carries no
            // trailing spaces.
            if (!previousSpace) {
                breakOut = outBefore;
            }
            previousSpace = true;
        } else {
            previousSpace = false;
        }

        // A dropped character adds no output, and so there is no code to measure.
        if (outBuf->size() > outBefore) {
            w += firstAdvance(font, outBuf->c_str() + outBefore, static_cast<int>(outBuf->size() - outBefore));
        }

        if (widthLimit > 0 && w > widthLimit) {
            // Prefer the last space; otherwise move the overflowing character to the next line.
            // When it is the first on the line it stays although too wide, because a line that
            // consumes nothing would stop the caller's progress.
            if (breakOut > 0) {
                *i = breakPos;
                outBuf->resize(breakOut);
            } else if (outBefore > 0) {
                *i = posBefore;
                outBuf->resize(outBefore);
            }
            endedByWidth = true;
            break;
        }
    }

    if (endedByWidth) {
        // After a wrap, the spaces and one line break that follow are swallowed; otherwise the
        // next line would start with blanks, or an empty line would appear where the text breaks
        // anyway.
        while (*i + charSize <= length && charAt(*i) == 0x20) {
            *i += charSize;
        }
        if (*i + charSize <= length && charAt(*i) == 0x0d) {
            *i += charSize;
        }
        if (*i + charSize <= length && charAt(*i) == 0x0a) {
            *i += charSize;
        }
    }

    // Measured again from the final output, because w still includes whatever the wrap cut off.
    // The count is of character codes, not bytes.
    if (width || charCount) {
        const char *bytes = outBuf->c_str();
        int left = outBuf->getLength();
        double total = 0;
        int count = 0;
        while (left > 0) {
            CharCode code;
            const Unicode *u;
            int uLen;
            double dx, dy, ox, oy;
            const int n = font.getNextChar(bytes, left, &code, &u, &uLen, &dx, &dy, &ox, &oy);
            if (n <= 0) {
                break;
            }
            total += dx;
            ++count;
            bytes += n;
            left -= n;
        }
        if (width) {
            *width = total;
        }
        if (charCount) {
            *charCount = count;
        }
    }
}

// Builds one line as a list of runs. If the main font lacks X, "abXcd" gives "ab" in the main
// font, "X" in a fallback font and "cd" in the main font again. Characters that do not fit are
// left for the next line, whose start consumed reports. A null text or font yields no runs.
HorizontalTextLayouter::HorizontalTextLayouter(const GooString *text, const Form *form, const GfxFont *font, std::optional<double> availableWidth, bool rawCodes)
{
    GooString storage;
    text = wholeUnits(text, &storage);
    if (!text || !font) {
        return;
    }
    const bool unicode = text->hasUnicodeMarker();
    const int charSize = unicode ? 2 : 1;
    // Position of the first real character. Comparing pos with it tells whether the line is still
    // empty.
    const int start = unicode ? 2 : 0;
    const double limit = availableWidth ? *availableWidth : 0;

    int pos = 0;
    bool fallback = false;
    GooString out;
    double w = 0;
    int count = 0;
    // Raw codes are never looked up in the font, so they need no fallback.
    Annot::layoutText(text, &out, &pos, *font, &w, limit, &count, rawCodes, rawCodes ? nullptr : &fallback);
    runs.emplace_back(std::move(out), std::string(), w, count);
    double remaining = availableWidth ? *availableWidth - w : 0;

    while (fallback) {
        // The line is full: pos still points at the character, so the next line begins with it. A
        // first character is let through to guarantee progress.
        if (availableWidth && remaining <= 0 && pos != start) {
            break;
        }
        // Fallback fonts of the form.
        if (!form) {
            error(syntaxError, -1, "HorizontalTextLayouter, found character that the font can't represent");
            pos += charSize;
            fallback = false;
        } else {
            const Unicode u = unicode ? (static_cast<unsigned char>(text->getChar(pos)) << 8) | static_cast<unsigned char>(text->getChar(pos + 1)) : pdfDocEncoding[static_cast<unsigned char>(text->getChar(pos))];
            const std::string fontName = form->getFallbackFontForChar(u, *font);
            std::shared_ptr<const GfxFont> fallbackFont;
            if (!fontName.empty() && form->getDefaultResources()) {
                fallbackFont = std::as_const(*form->getDefaultResources()).lookupFont(fontName.c_str());
            }
            if (!fallbackFont) {
                error(syntaxError, -1, "HorizontalTextLayouter, couldn't find a font for character U+{0:04uX}", u);
                pos += charSize;
                fallback = false;
            } else {
                // The character becomes a text of its own, with a mark if the source had one, so
                // that layoutText decodes it the same way.
                GooString single;
                if (unicode) {
                    single.prependUnicodeMarker();
                }
                single.append(text->c_str() + pos, static_cast<size_t>(charSize));
                GooString out;
                int singlePos = 0;
                double charWidth = 0;
                int charCount = 0;
                bool singleFallback = false;
                Annot::layoutText(&single, &out, &singlePos, *fallbackFont, &charWidth, availableWidth ? remaining : 0, &charCount, false, &singleFallback);
                if (availableWidth) {
                    remaining -= charWidth;
                    if (remaining <= 0 && pos != start) {
                        // The character starts the next line.
                        break;
                    }
                }
                pos += charSize;
                // A fallback run carries its font name; an empty name stands for the main font.
                runs.emplace_back(std::move(out), fontName, charWidth, charCount);
                fallback = false;
            }
        }
        if (availableWidth && remaining <= 0) {
            continue;
        }
        const int runStart = pos;
        GooString rest;
        Annot::layoutText(text, &rest, &pos, *font, &w, availableWidth ? remaining : 0, &count, false, &fallback);
        if (!availableWidth) {
            runs.emplace_back(std::move(rest), std::string(), w, count);
        } else if (remaining - w <= 0 && pos > runStart) {
            // The run does not fit what is left: it starts the next line.
            pos = runStart;
            break;
        } else {
            // The run may be empty: two fallback characters in a row leave one between them.
            runs.emplace_back(std::move(rest), std::string(), w, count);
            remaining -= w;
        }
    }
    // Counted in bytes of the given text, including its mark.
    consumed = pos;
}

double HorizontalTextLayouter::totalWidth() const
{
    double total = 0;
    for (const Run &run : runs) {
        total += run.width;
    }
    return total;
}

int HorizontalTextLayouter::totalCharCount() const
{
    int total = 0;
    for (const Run &run : runs) {
        total += run.charCount;
    }
    return total;
}

// Tries sizes from 20 down to 2 and returns the first at which the wrapped lines fit, or 1 if none
// does. Three units of height are set aside, and a third of the size must remain below the last
// line. For a height of 40 and two lines, size 16 leaves 5 but needs 5.28, while size 15 leaves 7
// and needs 4.95, so the result is 15.
double Annot::calculateFontSize(const Form *form, const GfxFont *font, const GooString *text, double width, double height, bool rawCodes)
{
    GooString storage;
    text = wholeUnits(text, &storage);
    if (!text || !font) {
        return 1;
    }
    const bool unicode = text->hasUnicodeMarker();
    const int length = text->getLength();
    for (int size = 20; size > 1; --size) {
        double h = height - 3;
        int p = 0;
        while (p < length) {
            bool inserted;
            GooString piece = pieceFrom(text, p, unicode, &inserted);
            HorizontalTextLayouter line(&piece, form, font, width / size, rawCodes);
            h -= size;
            const int advance = line.consumed - (inserted ? 2 : 0);
            // A line that consumes nothing would repeat forever.
            if (advance <= 0) {
                break;
            }
            p += advance;
        }
        if (h >= 0.33 * size) {
            return size;
        }
    }
    return 1;
}

// The operators go into a local builder and are returned in the block, so this object's own buffer
// does not change. Each pass of the outer loop lays out one line from p and places its runs with
// relative moves.
AnnotTextBlock AnnotAppearanceBuilder::appendTextBlock(const GooString *text, const Form *form, const GfxFont &font, double availableWidth, double fontSize, double margin, const std::string &defaultFontName,
                                                       VariableTextQuadding quadding)
{
    AnnotTextBlock block;
    GooString storage;
    text = wholeUnits(text, &storage);
    if (!text || text->empty()) {
        return block;
    }
    const bool unicode = text->hasUnicodeMarker();
    const int length = text->getLength();
    std::optional<double> limit;
    // Without a positive size there is no limit, and lines end only at the text's own breaks.
    if (fontSize > 0) {
        limit = availableWidth / fontSize;
    }
    AnnotAppearanceBuilder builder;
    double previousX = 0;
    int p = 0;
    while (p < length) {
        bool inserted;
        GooString piece = pieceFrom(text, p, unicode, &inserted);
        HorizontalTextLayouter line(&piece, form, &font, limit, false);
        const double lineWidth = line.totalWidth() * fontSize;
        double x;
        switch (quadding) {
        case VariableTextQuadding::centered:
            x = (availableWidth - lineWidth) / 2;
            break;
        case VariableTextQuadding::rightJustified:
            x = availableWidth - lineWidth - margin;
            break;
        default:
            x = margin;
            break;
        }
        const auto &runs = line.getRuns();
        for (size_t r = 0; r < runs.size(); ++r) {
            const auto &run = runs[r];
            const std::string &fontName = run.fontName.empty() ? defaultFontName : run.fontName;
            // Without a default name, main runs set no font and rely on the one in force, so a
            // fallback run has to restore it with q and Q.
            const bool ownState = !fontName.empty() && defaultFontName.empty();
            if (!fontName.empty()) {
                if (ownState) {
                    builder.append(" q\n");
                }
                builder.appendFormatted("/{0:s} {1:.2f} Tf\n", PDFDoc::sanitizedName(fontName).c_str(), fontSize);
            }
            // Td counts from the start of the previous move, not from the end of the shown text.
            // The first run therefore goes down one line and corrects x by previousX; later runs
            // step over the run before them.
            if (r == 0) {
                builder.appendFormatted("{0:.2f} {1:.2f} Td\n", x - previousX, -fontSize);
            } else {
                builder.appendFormatted("{0:.2f} {1:.2f} Td\n", runs[r - 1].width * fontSize, 0.0);
            }
            builder.appendEscapedString(&run.text);
            builder.append(" Tj\n");
            if (ownState) {
                builder.append(" Q\n");
            }
        }
        ++block.nLines;
        if (!runs.empty()) {
            // Start of the last run, where the latest Td landed. With x 10 and runs 30, 5 and 20
            // wide it is 10 + 55 - 20 = 45.
            previousX = x + lineWidth - runs.back().width * fontSize;
        }
        const int advance = line.consumed - (inserted ? 2 : 0);
        if (advance <= 0) {
            break;
        }
        p += advance;
    }
    block.text = builder.buffer()->toStr();
    return block;
}
