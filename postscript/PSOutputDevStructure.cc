/*
 * Builds the comment lines and small code fragments that begin and end a PostScript document, as
 * strings for the caller to write. findOrAddPaper gathers the distinct page sizes into a list of
 * named papers, and psDocumentHeader prints such a list from the info it is given. The header puts
 * off some facts with "(atend)" and psDocumentTrailer supplies them, so both need the same mode
 * and level. No function here keeps state between calls.
 */
#include "postscript/PSOutputDev.h"

#include <cmath>
#include <cstdlib>

#include "base/GooString.h"
#include "base/Numbers.h"

namespace {

// Sizes are in points, 72 to the inch, and orientation counts: Tabloid and Ledger are the same
// sheet with width and height exchanged.
struct StandardPaper
{
    const char *name;
    int width;
    int height;
};

const StandardPaper standardPapers[] = {
    { "A0", 2384, 3371 }, { "A1", 1685, 2384 },      { "A2", 1190, 1684 },   { "A3", 842, 1190 },      { "A4", 595, 842 },     { "A5", 420, 595 },
    { "B4", 729, 1032 },  { "B5", 516, 729 },        { "Letter", 612, 792 }, { "Tabloid", 792, 1224 }, { "Ledger", 1224, 792 }, { "Legal", 612, 1008 },
    { "Statement", 396, 612 }, { "Executive", 540, 720 }, { "Folio", 612, 936 }, { "Quarto", 610, 780 }, { "10x14", 720, 1008 },
};

// Up to 4 points of difference on a side still count as the same size, which absorbs rounding in
// page boxes. The parameters are wider than int so that the subtraction cannot overflow.
bool near(long long a, long long b)
{
    return std::llabs(a - b) <= 4;
}

int levelNumber(PSLevel level)
{
    switch (level) {
    case psLevel1:
    case psLevel1Sep: return 1;
    case psLevel2:
    case psLevel2Sep: return 2;
    case psLevel3:
    case psLevel3Sep: return 3;
    }
    // Reached only with a value outside the enumeration, which is treated as level 2.
    return 2;
}

bool isSeparable(PSLevel level)
{
    return level == psLevel1Sep || level == psLevel2Sep || level == psLevel3Sep;
}

std::string formatted(const char *format, double a, double b, double c, double d)
{
    return GooString::format(format, a, b, c, d);
}

}

size_t findOrAddPaper(std::vector<PSPaperEntry> &papers, int width, int height)
{
    // The caller's list is searched before the table, so a size close to an earlier one shares its
    // entry. Entries are only appended, so indexes returned before stay valid.
    for (size_t i = 0; i < papers.size(); ++i) {
        if (near(papers[i].width, width) && near(papers[i].height, height)) {
            return i;
        }
    }
    for (const StandardPaper &p : standardPapers) {
        if (near(p.width, width) && near(p.height, height)) {
            // The entry takes the table's size, not the page's: 596 by 843 is stored as A4 with
            // 595 by 842.
            papers.push_back({ p.name, p.width, p.height });
            return papers.size() - 1;
        }
    }
    // No standard size fits, so the name is made from millimetres: 720 by 720 points becomes
    // "254x254mm". The width and height in the entry stay in points.
    const int mmWidth = saturatingDoubleToInt(width * 25.4 / 72);
    const int mmHeight = saturatingDoubleToInt(height * 25.4 / 72);
    papers.push_back({ std::to_string(mmWidth) + "x" + std::to_string(mmHeight) + "mm", width, height });
    return papers.size() - 1;
}

std::string psDocumentHeader(const PSHeaderInfo &info)
{
    std::string out;
    switch (info.mode) {
    case psModePS: out += "%!PS-Adobe-3.0\n"; break;
    case psModeEPS: out += "%!PS-Adobe-3.0 EPSF-3.0\n"; break;
    case psModeForm: out += "%!PS-Adobe-3.0 Resource-Form\n"; break;
    }
    // psTextLine ends its result with a newline, so none is added here.
    out += "%%Creator: " + psTextLine(info.creator);
    if (info.title) {
        // Written like the creator: a form feed or any other control
        // character would end the comment line early.
        out += "%%Title: " + psTextLine(*info.title);
    }
    out += "%%LanguageLevel: " + std::to_string(levelNumber(info.level)) + "\n";
    if (isSeparable(info.level)) {
        out += "%%DocumentProcessColors: (atend)\n";
        out += "%%DocumentCustomColors: (atend)\n";
    }
    out += "%%DocumentSuppliedResources: (atend)\n";
    if (info.binaryData) {
        out += "%%DocumentData: Binary\n";
    }
    switch (info.mode) {
    case psModePS:
        // The first paper opens the comment and later ones continue it with "%%+". With no papers
        // the comment is left out.
        for (size_t i = 0; i < info.papers.size(); ++i) {
            out += (i == 0 ? "%%DocumentMedia: " : "%%+ ") + info.papers[i].name + " " + std::to_string(info.papers[i].width) + " " + std::to_string(info.papers[i].height) + " 0 () ()\n";
        }
        out += "%%BoundingBox: 0 0 " + std::to_string(info.paperWidth) + " " + std::to_string(info.paperHeight) + "\n";
        out += "%%Pages: " + std::to_string(info.numPages) + "\n";
        out += "%%EndComments\n";
        // A default medium is stated only when the pages do not each carry their own size, and it
        // is the first paper in the list.
        if (!info.perPagePaperSize && !info.papers.empty()) {
            out += "%%BeginDefaults\n%%PageMedia: " + info.papers[0].name + "\n%%EndDefaults\n";
        }
        break;
    case psModeEPS: {
        double x1 = info.box[0], y1 = info.box[1], x2 = info.box[2], y2 = info.box[3];
        // A quarter turn exchanges the sides and moves the corner to the origin: the box 10 20 110
        // 220 turned by 90 becomes 0 0 200 100. At 0 and 180 the box is used as it is.
        if (info.rotate != 0 && info.rotate != 180) {
            const double w = y2 - y1, h = x2 - x1;
            x1 = 0;
            y1 = 0;
            x2 = w;
            y2 = h;
        }
        // Rounded outwards so that the integer box still encloses the drawing: a left edge of 10.3
        // becomes 10 and a right edge of 99.2 becomes 100.
        out += "%%BoundingBox: " + std::to_string(saturatingDoubleToInt(std::floor(x1))) + " " + std::to_string(saturatingDoubleToInt(std::floor(y1))) + " " +
            std::to_string(saturatingDoubleToInt(std::ceil(x2))) + " " + std::to_string(saturatingDoubleToInt(std::ceil(y2))) + "\n";
        out += formatted("%%HiResBoundingBox: {0:.6g} {1:.6g} {2:.6g} {3:.6g}\n", x1, y1, x2, y2);
        out += "%%DocumentSuppliedResources: (atend)\n";
        out += "%%EndComments\n";
        break;
    }
    case psModeForm:
        out += "%%EndComments\n";
        // The dup leaves the dictionary on the operand stack while begin makes it current; the
        // form trailer needs that copy.
        out += "32 dict dup begin\n";
        out += "/BBox [" + std::to_string(saturatingDoubleToInt(std::floor(info.box[0]))) + " " + std::to_string(saturatingDoubleToInt(std::floor(info.box[1]))) + " " +
            std::to_string(saturatingDoubleToInt(std::ceil(info.box[2]))) + " " + std::to_string(saturatingDoubleToInt(std::ceil(info.box[3]))) + "] def\n";
        out += "/FormType 1 def\n";
        out += "/Matrix [1 0 0 1 0 0] def\n";
        break;
    }
    return out;
}

std::string psDocumentTrailer(const PSTrailerInfo &info)
{
    // The exch puts the name below the dictionary left by the header, which is the operand order
    // defineresource expects.
    if (info.mode == psModeForm) {
        return "/Foo exch /Form defineresource pop\n";
    }
    std::string out = "end\n%%DocumentSuppliedResources:\n" + info.embeddedFontList;
    if (!isSeparable(info.level)) {
        return out;
    }
    out += "%%DocumentProcessColors:";
    const char *const processNames[4] = { " Cyan", " Magenta", " Yellow", " Black" };
    // Bit 0 stands for cyan and bit 3 for black, so a mask of 9 gives " Cyan Black".
    for (int i = 0; i < 4; ++i) {
        if (info.processColorsUsed & (1 << i)) {
            out += processNames[i];
        }
    }
    out += "\n%%DocumentCustomColors:";
    // Comment lines: names are never broken over lines.
    for (const PSCustomColor &color : info.customColors) {
        out += " " + psStringLiteral(color.name, false);
    }
    out += "\n%%CMYKCustomColor:\n";
    // One continuation line per colour, with the four ink amounts before the name.
    for (const PSCustomColor &color : info.customColors) {
        out += formatted("%%+ {0:.4g} {1:.4g} {2:.4g} {3:.4g} ", color.c, color.m, color.y, color.k) + psStringLiteral(color.name, false) + "\n";
    }
    return out;
}
