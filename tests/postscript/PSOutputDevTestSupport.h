#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "postscript/PSOutputDev.h"

class PDFDoc;
class PdfBuilder;

// One page of a test document: its page dictionary's entries besides Type,
// Parent and Contents, and its content.
struct TestPage
{
    std::string entries; // e.g. "/MediaBox [0 0 612 792] /Resources << >>"
    std::string content;
};

// A document of the pages, in memory; b may hold more objects already (its
// next numbers go to the pages).
std::unique_ptr<PDFDoc> buildTestDoc(PdfBuilder &b, const std::vector<TestPage> &pages);

// Helpers of the PostScript device tests: the device's whole output as a
// string, and the reference interpreter run on it.

struct PSRun
{
    std::string ps;
    bool finished = false; // finish() answered true
};

// Writes the pages of doc at the level and mode; setup may change options
// before the first page.
PSRun writeDocumentPS(PDFDoc *doc, const std::vector<int> &pages, PSLevel level, PSOutMode mode = psModePS, const std::function<void(PSOutputDev &)> &setup = {}, int paperWidth = -1,
                      int paperHeight = -1);

// Whether the reference interpreter is there.
bool haveGhostscript();

// Runs the reference interpreter (always -dSAFER) over the PostScript with
// the extra arguments; *output receives its messages. True when it exits 0
// and reports no PostScript error.
bool runGhostscript(const std::string &ps, const std::string &args, std::string *output);
