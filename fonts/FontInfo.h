#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/Export.h"
#include "fonts/GfxFont.h"
#include "syntax/Object.h"

class Dict;
class PDFDoc;
class XRef;

// What a document says about one of its fonts, copied out so that it stays
// valid after the font, the scanner and the document are gone.
class VELDRIN_EXPORT FontInfo
{
public:
    FontInfo(GfxFont *font, XRef *xref);

    // The font's name when it was scanned.
    const std::optional<std::string> &getName() const { return name; }
    // The standard font that the font lookup named as a stand-in.
    const std::optional<std::string> &getSubstituteName() const { return substituteName; }
    // For a font without an embedded program: the font file that would be
    // used instead.
    const std::optional<std::string> &getFile() const { return file; }
    const std::string &getEncoding() const { return encoding; }
    GfxFontType getType() const { return type; }
    bool getEmbedded() const { return embedded; }
    bool getSubset() const { return subset; }
    bool getToUnicode() const { return hasToUnicode; }
    Ref getRef() const { return fontRef; }
    Ref getEmbRef() const { return embRef; }

private:
    std::optional<std::string> name;
    std::optional<std::string> substituteName;
    std::optional<std::string> file;
    std::string encoding;
    GfxFontType type;
    bool embedded;
    bool subset;
    bool hasToUnicode;
    Ref fontRef;
    Ref embRef;
};

// Walks a document's pages in steps and reports each font once, on the first
// page whose resources (or the forms and tiling patterns they reach) use it.
// The scanner must not outlive its document; one thread uses it at a time.
class VELDRIN_EXPORT FontInfoScanner
{
public:
    // firstPage is 0-based.
    FontInfoScanner(PDFDoc *docA, int firstPage = 0);
    ~FontInfoScanner();
    FontInfoScanner(const FontInfoScanner &) = delete;
    FontInfoScanner &operator=(const FontInfoScanner &) = delete;

    // The fonts first met on the next nPages pages, in the order met; the
    // caller owns the records.
    std::vector<FontInfo *> scan(int nPages);

private:
    void scanFonts(XRef *xref, Dict *resources, std::vector<FontInfo *> *list, int depth = 0);
    // Enters an object stored under ref at most once; direct objects always.
    bool firstVisit(Ref ref);

    PDFDoc *doc;
    int currentPage;
    // Whole references: fonts stored directly in different Font dictionaries
    // share invented object numbers and differ in the generation.
    std::unordered_set<Ref> fontsSeen;
    std::set<int> visitedObjects;
};
