#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Export.h"

// The types of the PostScript device. Their values are part of the interface
// shared with the frontend library.

enum PSOutMode
{
    psModePS = 0,
    psModeEPS = 1,
    psModeForm = 2
};

enum PSLevel
{
    psLevel1 = 0,
    psLevel1Sep = 1,
    psLevel2 = 2,
    psLevel2Sep = 3,
    psLevel3 = 4,
    psLevel3Sep = 5
};

enum PSFileType
{
    psFile = 0,
    psPipe = 1,
    psStdout = 2,
    psGeneric = 3
};

enum PSForceRasterize
{
    psRasterizeWhenNeeded = 0,
    psAlwaysRasterize = 1,
    psNeverRasterize = 2
};

// Receives every chunk of PostScript output.
using PSWriteCallback = void (*)(void *stream, const char *data, unsigned int length);

enum PSOutCustomCodeLocation
{
    psOutCustomDocSetup = 0,
    psOutCustomPageSetup = 1
};

// The text forms that the device's writers put into the output.

// A string literal: "(", the bytes with "(", ")" and "\\" escaped by a
// backslash, 0x20 to 0x7F copied, others as a backslash and three octal
// digits, then ")". With breakLines, a backslash-newline goes before a byte
// once the line holds 64 bytes, and a "%" that would begin the continuation
// line is written in octal (a DSC reader could take it for a comment). DSC
// comments pass breakLines false: a comment line never breaks.
VELDRIN_EXPORT std::string psStringLiteral(std::string_view s, bool breakLines = true);

// The body of a name: bytes 0x01 to 0x20, 0x7F to 0xFF and the delimiters
// % ( ) / < > [ \\ ] { } as "#" and two hex digits.
VELDRIN_EXPORT std::string psNameBody(std::string_view s);

// A PostScript font name from any text: "f" before a leading digit, then the
// text through the one font-name sanitiser of the font code.
VELDRIN_EXPORT std::string filterPSName(std::string_view s);

// One line of DSC comment text with its newline: UTF-16BE text (FE FF) by
// the low bytes of its units, "\\" doubled, 0x20 to 0x7E copied (a leading
// "(" excepted), everything else, control characters included, in octal;
// at most about 200 bytes.
VELDRIN_EXPORT std::string psTextLine(std::string_view s);

// A page label for "%%Page:": UTF-16BE by its low bytes (a final 0 unit
// dropped), parentheses and backslashes escaped, other bytes outside 0x20 to
// 0x7E in octal, fewer than 200 bytes taken. needParens (when not null) is
// set unless the label is non-empty and all digits.
VELDRIN_EXPORT std::string filterPSLabel(std::string_view label, bool *needParens);

// One paper size of the document, in points, in order of first use.
struct PSPaperEntry
{
    std::string name;
    int width;
    int height;
};

// The index into papers of the paper for a page of width x height points:
// an entry already there within 4 points both ways, else a new one named
// from the table of standard sizes (with its exact size) or, failing that,
// "{w}x{h}mm".
VELDRIN_EXPORT size_t findOrAddPaper(std::vector<PSPaperEntry> &papers, int width, int height);

// What the DSC header says about the document.
struct PSHeaderInfo
{
    PSOutMode mode = psModePS;
    PSLevel level = psLevel2;
    std::string creator; // the whole creator text
    const std::string *title = nullptr; // none when null
    std::vector<PSPaperEntry> papers;
    int paperWidth = 0, paperHeight = 0;
    bool perPagePaperSize = false;
    bool binaryData = false;
    int numPages = 0;
    double box[4] = { 0, 0, 0, 0 }; // EPS: the crop box; Form: the media box
    int rotate = 0;
};

// The DSC header, up to and including "%%EndComments" and, for documents
// with one paper, the defaults; in Form mode also the start of the form
// dictionary.
VELDRIN_EXPORT std::string psDocumentHeader(const PSHeaderInfo &info);

// A custom (spot) colour used by the document, with its CMYK equivalent.
struct PSCustomColor
{
    double c, m, y, k;
    std::string name;
};

// What the DSC trailer lists: the font resources supplied (one
// "%%+ font NAME" line each), and at the separable levels the process
// colours used (bits 1 cyan, 2 magenta, 4 yellow, 8 black) and the custom
// colours, newest first.
struct PSTrailerInfo
{
    PSOutMode mode = psModePS;
    PSLevel level = psLevel2;
    std::string embeddedFontList;
    int processColorsUsed = 0;
    std::vector<PSCustomColor> customColors;
};

// The trailer after "%%Trailer": in Form mode the resource definition, else
// the end of the prolog dictionary and the (atend) comments.
VELDRIN_EXPORT std::string psDocumentTrailer(const PSTrailerInfo &info);
