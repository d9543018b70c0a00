/*
 * Walks a PostScript text once, line by line, and collects structuring problems and some facts
 * about the document in a report. A section value records how far the document has got and decides
 * how a comment is treated, while a stack of expected end keywords tracks nested blocks. Header
 * values deferred with (atend) wait in a set until the trailer names them. A problem does not stop
 * the pass, so one run can report several, and checks that need the whole text come after the
 * loop.
 */
#include "tests/support/DscParser.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

bool startsWith(const std::string &s, const char *prefix)
{
    // Searching backwards from position 0 can match at index 0 alone, so the rest of a long line
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

// The keyword of a comment line: "%%Page: 1 1" gives "Page:".
std::string keywordOf(const std::string &line)
{
    // Starts behind the "%%", so the line must have at least two characters; a bare "%%" gives an
    // empty keyword.
    size_t end = 2;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
        ++end;
    }
    return line.substr(2, end - 2);
}

// The colon belongs to the keyword, as keywordOf keeps it: "Page:" is known, while "Page" would be
// reported.
const std::set<std::string> knownKeywords = {
    "+", "Creator:", "Title:", "LanguageLevel:", "DocumentProcessColors:", "DocumentCustomColors:", "DocumentSuppliedResources:", "DocumentData:", "DocumentMedia:", "BoundingBox:",
    "HiResBoundingBox:", "Pages:", "EndComments", "BeginDefaults", "EndDefaults", "PageMedia:", "BeginProlog", "EndProlog", "BeginSetup", "EndSetup", "BeginResource:", "EndResource",
    "Copyright:", "Page:", "PageBoundingBox:", "PageOrientation:", "BeginPageSetup", "EndPageSetup", "PageTrailer", "Trailer", "EOF", "BeginData:", "EndData", "CMYKCustomColor:",
    "BeginObject:", "EndObject", "BeginIncludedImage", "EndIncludedImage", "BeginOPI:", "EndOPI", "ImageFileName:", "ImageDimensions:", "ImageCropRect:", "ImageCropFixed:", "ImagePosition:",
    "IncludedImageDimensions:", "IncludedImageQuality:", "MainImage:", "TIFFASCIITag:", "IncludedImageCropRect:", "ImageOverprint:", "ImageInks:", "ImageTransparency:", "Distilled"
};

// Each begin keyword with the end keyword it pushes on the stack. BeginData is absent because its
// block is skipped by byte count instead.
const std::pair<const char *, const char *> blocks[] = {
    { "BeginResource:", "EndResource" }, { "BeginProlog", "EndProlog" },   { "BeginSetup", "EndSetup" },       { "BeginPageSetup", "EndPageSetup" },
    { "BeginDefaults", "EndDefaults" },  { "BeginObject:", "EndObject" }, { "BeginOPI:", "EndOPI" },          { "BeginIncludedImage", "EndIncludedImage" },
};

}

std::string DscReport::summary() const
{
    std::ostringstream out;
    for (size_t i = 0; i < problems.size() && i < 10; ++i) {
        out << problems[i] << "\n";
    }
    // With 13 problems, ten are printed and the last line reads "... 3 more".
    if (problems.size() > 10) {
        out << "... " << problems.size() - 10 << " more\n";
    }
    return out.str();
}

DscReport parseDsc(const std::string &ps)
{
    DscReport r;
    auto problem = [&](size_t lineNo, const std::string &what) { r.problems.push_back("line " + std::to_string(lineNo) + ": " + what); };

    // The order of the values is the order of the document, since the checks below compare
    // sections with >.
    enum Section
    {
        Header,
        Defaults,
        Prolog,
        Setup,
        Pages,
        Trailer,
        AfterEOF
    };
    Section section = Header;
    std::vector<std::string> open; // End keywords expected, innermost last
    std::set<std::string> atend; // header keywords answered later
    bool binaryDeclared = false;
    int resourceDepth = 0;
    size_t pos = 0;
    size_t lineNo = 0;
    bool sawEOF = false;

    while (pos < ps.size()) {
        size_t eol = ps.find('\n', pos);
        if (eol == std::string::npos) {
            eol = ps.size();
        }
        std::string line = ps.substr(pos, eol - pos);
        // Lines may end in CR LF; the CR is dropped so that it counts neither as text nor towards
        // the length.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ++lineNo;
        pos = eol + 1;
        if (lineNo == 1) {
            r.firstLine = line;
            if (!startsWith(line, "%!PS-Adobe-3.0")) {
                problem(lineNo, "no %!PS-Adobe-3.0 first line");
            }
            continue;
        }
        // The declaration takes effect from the line after it, so earlier header lines are still
        // held to the length and 7-bit rules.
        if (line.size() > 255 && !binaryDeclared) {
            problem(lineNo, "line of " + std::to_string(line.size()) + " bytes: " + line.substr(0, 100));
        }
        if (!binaryDeclared) {
            for (const char c : line) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    problem(lineNo, "8-bit byte");
                    break;
                }
            }
        }
        if (sawEOF && !line.empty()) {
            problem(lineNo, "text after %%EOF");
        }
        if (!startsWith(line, "%%")) {
            if (section == Header && !line.empty() && line[0] != '%') {
                // Code before %%EndComments ends the header implicitly; a Form
                // resource's header is followed by code at once.
                section = Defaults;
            }
            continue;
        }
        const std::string key = keywordOf(line);
        // Skips the "%%", the keyword and one separator: "%%Pages: 12" has 11 characters and a
        // keyword of 6, so rest starts at index 9 and is "12".
        const std::string rest = line.size() > key.size() + 2 ? line.substr(key.size() + 3) : "";
        if (!knownKeywords.count(key)) {
            if (resourceDepth == 0) {
                problem(lineNo, "not a DSC comment: " + line.substr(0, 60));
            }
            continue;
        }
        // Inside a resource, the resource's own comments are its business.
        if (resourceDepth > 0 && key != "EndResource" && key != "BeginResource:") {
            // The two resource keywords still pass, so nested resources keep the depth and the
            // stack right.
            continue;
        }
        if (section == Header) {
            if (rest.find("(atend)") != std::string::npos) {
                // Stored with its colon, the form in which the trailer must repeat the keyword to
                // erase it.
                atend.insert(key);
            }
            if (key == "DocumentData:" && rest == "Binary") {
                binaryDeclared = true;
            }
            if (key == "Pages:" && rest != "(atend)") {
                r.pagesDeclared = std::atoi(rest.c_str());
            }
            // The first box with four readable numbers wins; later ones in the header are ignored.
            if (key == "BoundingBox:" && !r.hasBoundingBox && rest != "(atend)") {
                std::istringstream in(rest);
                r.hasBoundingBox = static_cast<bool>(in >> r.boundingBox[0] >> r.boundingBox[1] >> r.boundingBox[2] >> r.boundingBox[3]);
            }
            if (key == "EndComments") {
                section = Defaults;
            }
            continue;
        }
        if (section == Trailer) {
            atend.erase(key);
            if (key == "+" && startsWith(rest, "font ")) {
                r.trailerFonts.push_back(rest.substr(5));
            }
        }
        for (const auto &b : blocks) {
            if (key == b.first) {
                open.push_back(b.second);
            }
        }
        for (const auto &b : blocks) {
            if (key == b.second) {
                // A mismatched end leaves the stack as it is. After %%BeginProlog, an %%EndSetup
                // is reported with "(open: EndProlog)", and a following %%EndProlog still matches.
                if (open.empty() || open.back() != key) {
                    problem(lineNo, "%%" + key + " without its begin" + (open.empty() ? std::string() : " (open: " + open.back() + ")"));
                } else {
                    open.pop_back();
                }
            }
        }
        if (key == "BeginResource:") {
            ++resourceDepth;
            if (startsWith(rest, "font ")) {
                r.suppliedFonts.push_back(rest.substr(5));
            }
        } else if (key == "EndResource") {
            if (resourceDepth > 0) {
                --resourceDepth;
            }
        } else if (key == "BeginProlog") {
            // Since section is then already Prolog, a second prolog is reported as well.
            if (section > Defaults) {
                problem(lineNo, "prolog out of order");
            }
            section = Prolog;
        } else if (key == "BeginSetup") {
            if (section > Prolog) {
                problem(lineNo, "setup out of order");
            }
            section = Setup;
        } else if (key == "Page:") {
            // Pages may follow each other, so just a section beyond Pages is an error here.
            if (section > Pages) {
                problem(lineNo, "page after the trailer");
            }
            if (!open.empty()) {
                problem(lineNo, "page inside %%" + open.back());
            }
            section = Pages;
            ++r.pagesFound;
            // The label ends at the first space: "iii 3" gives "iii". Without a space, the whole
            // rest is the label.
            r.pageLabels.push_back(rest.substr(0, rest.find(' ')));
        } else if (key == "Trailer") {
            if (!open.empty()) {
                problem(lineNo, "trailer inside an open %%" + open.back());
            }
            section = Trailer;
        } else if (key == "EOF") {
            sawEOF = true;
            section = AfterEOF;
        } else if (key == "BeginData:") {
            std::istringstream in(rest);
            long long count = -1;
            std::string type, unit;
            in >> count >> type >> unit;
            ++r.dataBlocks;
            // If the count cannot be read, the later reads fail too and unit stays empty, so this
            // test also catches malformed numbers.
            if (count < 0 || unit != "Bytes") {
                problem(lineNo, "unreadable %%BeginData: " + rest);
                continue;
            }
            if (pos + static_cast<size_t>(count) > ps.size()) {
                problem(lineNo, "%%BeginData count past the end");
                // Moving to the end of the text finishes the loop, as the extent of the data is
                // unknown.
                pos = ps.size();
                continue;
            }
            const std::string data = ps.substr(pos, static_cast<size_t>(count));
            lineNo += static_cast<size_t>(std::count(data.begin(), data.end(), '\n'));
            pos += static_cast<size_t>(count);
            // The count ends at the start of a line that must be %%EndData.
            if (!startsWith(ps.substr(pos, 9), "%%EndData")) {
                problem(lineNo, "%%BeginData count does not end at %%EndData");
            }
        }
    }
    if (!open.empty()) {
        // Names the innermost open block alone, at the last line number reached.
        problem(lineNo, "unclosed %%" + open.back());
    }
    for (const std::string &key : atend) {
        problem(lineNo, "(atend) never answered: %%" + key);
    }
    // -1 means the header gave no number, and the comparison is then skipped.
    if (r.pagesDeclared >= 0 && r.pagesDeclared != r.pagesFound) {
        problem(lineNo, "%%Pages: " + std::to_string(r.pagesDeclared) + " but " + std::to_string(r.pagesFound) + " pages");
    }
    return r;
}
