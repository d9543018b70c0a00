/*
 * Drives the library over one document and counts what it met, mostly dropping the values it gets,
 * since the calls themselves are the test. walkDocument() builds a Walker that goes through the
 * catalog, the pages with their resources and fonts, a font scan, and finally every object in the
 * cross-reference table. Limits on time, pages and bytes are checked between steps, and a walk cut
 * short by them is marked truncated in the shared result. Stream data is read through
 * drainStream(), which can also be used alone.
 */
#include "tests/sweep/DocumentWalk.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "base/GooString.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1.h"
#include "fonts/FoFiType1C.h"
#include "fonts/FontInfo.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontTable.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// A page tree that claims more pages than it holds is given up after this
// many missing pages in a row.
constexpr int maxMissingPages = 16;

// Serves one walk: the result and the sets of fonts seen build up over its life. It keeps
// references to the document and the limits, so both must outlive it.
class Walker
{
public:
    Walker(PDFDoc &docA, const WalkLimits &limitsA) : doc(docA), limits(limitsA) { }

    // The font scan follows the page walk because it takes its range from pagesWalked. The objects
    // are fetched even when the document did not open properly, as long as it has a
    // cross-reference table.
    WalkResult run()
    {
        if (doc.isOk()) {
            walkCatalog();
            walkPages();
            scanFontInventory();
        }
        if (doc.getXRef()) {
            fetchEveryObject();
        }
        return result;
    }

private:
    // truncated is both the reported result and the stop signal: once it is set, here or elsewhere
    // in the walker, every later call returns true.
    bool outOfTime()
    {
        if (std::chrono::steady_clock::now() >= limits.deadline) {
            result.truncated = true;
        }
        return result.truncated;
    }

    void walkCatalog()
    {
        Catalog *catalog = doc.getCatalog();
        if (!catalog || !catalog->isOk()) {
            return;
        }
        catalog->getDests();
        catalog->getNames();
        catalog->getOutline();
        catalog->readMetadata();
        catalog->getPageMode();
        catalog->getPageLayout();
        catalog->getMarkInfo();
        catalog->getFormType();
        doc.getDocInfoStringEntry("Title");
        doc.getDocInfoStringEntry("Producer");
        GooString permanentId, updateId;
        doc.getID(&permanentId, &updateId);
        if (doc.isLinearized()) {
            doc.checkLinearization();
            doc.getHints();
        }
    }

    // Visits pages from 1 up to the claimed count. With 1000 claimed and only the first 3 present,
    // pages 4 to 19 are the 16 missing in a row that end the loop, with pagesWalked at 3.
    void walkPages()
    {
        result.pages = doc.getNumPages();
        int missing = 0;
        for (int i = 1; i <= result.pages && missing < maxMissingPages; ++i) {
            if (i > limits.maxPages || outOfTime()) {
                result.truncated = true;
                return;
            }
            Page *page = doc.getPage(i);
            if (!page) {
                ++missing;
                continue;
            }
            // Only consecutive gaps count, so a document with scattered missing pages is still
            // walked to its end.
            missing = 0;
            ++result.pagesWalked;
            walkPage(*page);
        }
    }

    static void touchBoxes(const Page &page)
    {
        // volatile keeps the compiler from dropping the reads, whose sum is not used.
        volatile double sum = 0;
        for (const PDFRectangle *box : { page.getMediaBox(), page.getCropBox(), page.getBleedBox(), page.getTrimBox(), page.getArtBox() }) {
            sum = sum + box->x1 + box->y1 + box->x2 + box->y2;
        }
        sum = sum + page.getRotate() + page.getDuration();
    }

    void walkPage(Page &page)
    {
        touchBoxes(page);
        page.getLastModified();
        page.getGroup();
        page.getMetadata();
        if (Dict *resources = page.getResourceDict()) {
            walkResources(resources);
            loadFonts(resources);
        }
        Object annots = page.getAnnotsObject();
        if (annots.isArray()) {
            for (int i = 0; i < annots.arrayGetLength(); ++i) {
                Object annot = annots.arrayGet(i);
                if (annot.isDict()) {
                    annot.dictLookup("Rect");
                    annot.dictLookup("AP");
                }
            }
        }
        page.getContents();
        page.getThumb();
        page.getTrans();
        page.getActions();
    }

    // Resolves every entry of every category (Font, XObject, ...).
    static void walkResources(Dict *resources)
    {
        for (int i = 0; i < resources->getLength(); ++i) {
            Object category = resources->getVal(i);
            if (!category.isDict()) {
                continue;
            }
            for (int j = 0; j < category.dictGetLength(); ++j) {
                category.dictGetVal(j);
            }
        }
    }

    // Loads each Font dictionary once per document, and each font once.
    void loadFonts(Dict *resources)
    {
        // Stays invalid when the Font dictionary is written inline. Such a dictionary has no
        // identity to remember and is processed on each page, but fontsSeen still keeps its fonts
        // from being exercised twice.
        Ref fontDictRef = Ref::INVALID();
        Object fontDict = resources->lookup("Font", &fontDictRef);
        if (!fontDict.isDict() || (fontDictRef != Ref::INVALID() && !fontDictsSeen.insert(fontDictRef).second)) {
            return;
        }
        GfxFontTable table(doc.getXRef(), fontDictRef, fontDict.getDict());
        for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
            if (font && fontsSeen.insert(font->getRef()).second) {
                ++result.fonts;
                exerciseFont(*font);
            }
        }
    }

    // What a display asks of a font: codes decoded to Unicode and widths,
    // the glyph program located and its file parsed.
    void exerciseFont(GfxFont &font)
    {
        char codes[256];
        for (int i = 0; i < 256; ++i) {
            codes[i] = static_cast<char>(i);
        }
        // Feeds all byte values as one string. A font with one-byte codes takes 256 steps, one
        // with two-byte codes 128, as 00 01, 02 03 and so on. Advancing by at least 1 ends the
        // loop even if no byte is reported as used.
        for (int at = 0; at < 256;) {
            CharCode code;
            const Unicode *u;
            int uLen;
            double dx, dy, originX, originY;
            const int used = font.getNextChar(codes + at, 256 - at, &code, &u, &uLen, &dx, &dy, &originX, &originY);
            at += std::max(used, 1);
        }
        GooString substitute;
        font.locateFont(doc.getXRef(), nullptr, &substitute);
        const std::optional<std::vector<unsigned char>> program = font.readEmbFontFile(doc.getXRef());
        if (!program || program->empty()) {
            return;
        }
        const unsigned char *bytes = program->data();
        // The parsers take an int length, so the size is capped at 2^30 before the cast.
        const int length = static_cast<int>(std::min<size_t>(program->size(), 1 << 30));
        // The font's type selects the parser for the embedded program; types without a case here
        // are not parsed.
        switch (font.getType()) {
        case GfxFontType::TrueType:
        case GfxFontType::TrueTypeOpenType:
        case GfxFontType::CIDType2:
        case GfxFontType::CIDType2OpenType:
            if (auto parsed = FoFiTrueType::make(bytes, length)) {
                parsed->getCIDToGIDMap();
                for (int i = 0; i < parsed->getNumCmaps(); ++i) {
                    parsed->mapCodeToGID(i, 65);
                }
            }
            break;
        case GfxFontType::Type1C:
        case GfxFontType::CIDType0C:
            if (auto parsed = FoFiType1C::make(bytes, length)) {
                parsed->getCIDToGIDMap();
            }
            break;
        case GfxFontType::Type1:
            FoFiType1::make(bytes, length)->getEncoding();
            break;
        default:
            break;
        }
    }

    // Scans in batches of 16 pages so that the time limit is checked between them: 40 walked pages
    // take three scans, at 0, 16 and 32.
    void scanFontInventory()
    {
        FontInfoScanner scanner(&doc);
        for (int done = 0; done < std::min(result.pagesWalked, limits.maxPages) && !outOfTime(); done += 16) {
            for (FontInfo *info : scanner.scan(16)) {
                // The scan hands over the FontInfo objects, so they are freed here.
                delete info;
            }
        }
    }

    void fetchEveryObject()
    {
        XRef *xref = doc.getXRef();
        const int count = xref->getNumObjects();
        for (int num = 0; num < count; ++num) {
            if (outOfTime()) {
                return;
            }
            const XRefEntry *entry = xref->getEntry(num, false);
            // Free entries hold no object and are passed over.
            if (entry->type != xrefEntryUncompressed && entry->type != xrefEntryCompressed) {
                continue;
            }
            // An object inside an object stream has generation 0 by the PDF format, so the entry's
            // own gen field is not used for it.
            const int gen = entry->type == xrefEntryCompressed ? 0 : entry->gen;
            Object obj = xref->fetch(num, gen);
            if (obj.isNull()) {
                continue;
            }
            ++result.objects;
            if (obj.isStream()) {
                decode(obj.getStream());
            }
        }
    }

    // Reads one stream within what is left of the total budget. With 268435456 bytes allowed and
    // 268435000 decoded, at most 456 more are read; the next stream then finds nothing left and
    // marks the walk truncated.
    void decode(Stream *stream)
    {
        ++result.streams;
        if (!limits.decodeStreams) {
            result.truncated = true;
            return;
        }
        const long long left = limits.maxTotalBytes - result.decodedBytes;
        if (left <= 0) {
            result.truncated = true;
            return;
        }
        const long long read = drainStream(stream, std::min(left, limits.maxStreamBytes));
        if (read < 0) {
            ++result.streamsUnreadable;
            return;
        }
        result.decodedBytes += read;
    }

    PDFDoc &doc;
    const WalkLimits &limits;
    WalkResult result;
    std::set<Ref> fontDictsSeen;
    std::set<Ref> fontsSeen;
};

} // namespace

// Returns the number of bytes read, at most limit, or -1 when the stream cannot be reset. The
// stream is closed on every path.
long long drainStream(Stream *stream, long long limit)
{
    if (!stream->reset()) {
        stream->close();
        return -1;
    }
    long long total = 0;
    if (stream->supportsGetChars()) {
        std::vector<unsigned char> buffer(16384);
        while (total < limit) {
            // Never asks for more than the limit leaves: a limit of 20000 is read as up to 16384
            // bytes and then the rest.
            const int want = static_cast<int>(std::min<long long>(static_cast<long long>(buffer.size()), limit - total));
            const int n = stream->getChars(want, buffer.data());
            if (n <= 0) {
                break;
            }
            total += n;
        }
    } else {
        // The limit is tested first, so no byte beyond it is decoded.
        while (total < limit && stream->getChar() != EOF) {
            ++total;
        }
    }
    stream->close();
    return total;
}

WalkResult walkDocument(PDFDoc &doc, const WalkLimits &limits)
{
    return Walker(doc, limits).run();
}
