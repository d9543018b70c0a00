#pragma once

#include <string>
#include <vector>

// Checks a PostScript document against the document structuring
// conventions, as a spooler would read it: the header up to %%EndComments,
// prolog, setup, pages and trailer in that order, %%Pages matching the pages,
// every (atend) value given in the trailer, Begin/End blocks balanced,
// %%BeginData byte counts exact, 7-bit lines of at most 255 bytes (unless the
// header declares binary data), and no line outside resources and data that
// starts "%%" without being a comment of the conventions.
struct DscReport
{
    std::vector<std::string> problems; // empty when the document conforms
    std::string firstLine;
    int pagesDeclared = -1;
    int pagesFound = 0;
    bool hasBoundingBox = false;
    double boundingBox[4] = { 0, 0, 0, 0 };
    std::vector<std::string> pageLabels; // the first field of each %%Page:
    std::vector<std::string> suppliedFonts; // %%BeginResource: font NAME
    std::vector<std::string> trailerFonts; // the fonts listed after %%Trailer
    int dataBlocks = 0;
    bool ok() const { return problems.empty(); }
    std::string summary() const;
};

DscReport parseDsc(const std::string &ps);
