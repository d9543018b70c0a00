// Text extraction on the corpus against MuPDF as a black box: the page
// text of `mutool draw -F txt` (character multisets and, on single-column
// sample files, character order), the words of `mutool draw -F stext`, the
// hit counts of MuPDF's page search and its selection copy and highlight
// (`mutool run`). Every page read also runs under the sanitizers with a
// time bound. Pages below the bars are listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "annotations/Annot.h"
#include "annotations/AnnotLink.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "text/TextOutputDev.h"

namespace {

// Cap on the pages read from one file. openFile applies it to our side and the resulting count is
// what mutool is asked for, so both sides cover the same pages: a document of 3 pages gives 3, one
// of 200 gives 8. Raising it lengthens each run that has a fixed timeout.
constexpr int maxPagesPerFile = 8;

// Asks the shell whether the tool can be found and throws the printed path away; the exit code
// alone decides. The tests that need it skip when it is false instead of failing.
bool haveMutool()
{
    int status = 0;
    runTool("command -v mutool >/dev/null 2>&1", &status);
    return toolExitCode(status) == 0;
}

// The moment at which drawing a page must stop. It travels through displayPage as a void pointer
// and lives on the stack of display, so it may be read only while that call runs.
struct Deadline
{
    std::chrono::steady_clock::time_point end;
};

// Abort callback for displayPage: true asks it to stop. The cast holds only because display passes
// the address of a Deadline along with it. The steady clock keeps a change of the system time from
// shortening or stretching the limit.
bool pastDeadline(void *data)
{
    return std::chrono::steady_clock::now() > static_cast<Deadline *>(data)->end;
}

// Output callback for TextOutputDev. The stream pointer is the address of the std::string given to
// the constructor, so that string must outlive the device. The length is passed on as given, which
// keeps zero bytes inside the text.
void appendTo(void *stream, const char *text, int len)
{
    static_cast<std::string *>(stream)->append(text, static_cast<size_t>(len));
}

// The slashes on both sides make this match a whole folder name at any depth: "pdfjs" matches
// "/corpus/pdfjs/a.pdf" but not "/corpus/pdfjs-old/a.pdf" nor a file called "pdfjs.pdf".
bool inFolder(const std::filesystem::path &p, const char *folder)
{
    return p.string().find(std::string("/") + folder + "/") != std::string::npos;
}

// Paths with "bomb" anywhere in them are left out of the comparisons. The order of corpusPdfFiles
// is kept, and everyOther relies on it: two calls with different starts give disjoint halves only
// if the order is the same both times.
std::vector<std::filesystem::path> oracleFiles()
{
    std::vector<std::filesystem::path> out;
    for (const auto &p : corpusPdfFiles()) {
        if ((inFolder(p, "sample-files") || inFolder(p, "pdfjs")) && p.string().find("bomb") == std::string::npos) {
            out.push_back(p);
        }
    }
    return out;
}

// Every second file from first: the word and search checks split the
// oracle files between them.
std::vector<std::filesystem::path> everyOther(const std::vector<std::filesystem::path> &all, size_t first)
{
    std::vector<std::filesystem::path> out;
    // With five files, first = 0 takes 0, 2 and 4, and first = 1 takes 1 and 3. A start past the
    // end gives an empty list.
    for (size_t i = first; i < all.size(); i += 2) {
        out.push_back(all[i]);
    }
    return out;
}

// Sets numPages in every case and returns null exactly when it is 0, which covers both a document
// that does not open and one without pages. Callers then leave the file out, so it counts neither
// as a hit nor as a miss.
std::unique_ptr<PDFDoc> openFile(const std::string &path, int *numPages)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    *numPages = doc->isOk() ? std::min(doc->getNumPages(), maxPagesPerFile) : 0;
    return *numPages > 0 ? std::move(doc) : nullptr;
}

// pdf.js getTextContent leaves annotation appearances out (MuPDF, like our
// page display, draws them), so such pages are left out of that comparison.
bool pageHasAnnots(PDFDoc *doc, int n)
{
    Page *page = doc->getPage(n);
    // A page that cannot be had counts as one with annotations, so callers leave it out of their
    // comparison.
    if (!page) {
        return true;
    }
    const Object annots = page->getAnnotsObject();
    // Any kind of annotation counts, links as well as form fields; an empty array does not.
    return annots.isArray() && annots.arrayGetLength() > 0;
}

// MuPDF draws form fields into its page text but leaves them out of
// page.search, so search is compared only on pages without them.
bool pageHasWidgets(PDFDoc *doc, int n)
{
    Page *page = doc->getPage(n);
    // As in pageHasAnnots, a page that cannot be had is reported as one to leave out.
    if (!page) {
        return true;
    }
    const Object annots = page->getAnnotsObject();
    // The array test sits in the loop condition, so a page without an annotation array runs no
    // round and gives false.
    for (int k = 0; annots.isArray() && k < annots.arrayGetLength(); ++k) {
        const Object annot = annots.arrayGet(k);
        if (annot.isDict() && annot.dictLookup("Subtype").isName("Widget")) {
            return true;
        }
    }
    return false;
}

// Draws one page into the device at 72 dpi without added rotation, so one unit is one point and
// coordinates can be held against MuPDF's directly. The page gets 20 seconds. Nothing tells the
// caller that time ran out: it goes on with whatever the device has collected by then.
void display(PDFDoc *doc, OutputDev *dev, int page)
{
    Deadline deadline { std::chrono::steady_clock::now() + std::chrono::seconds(20) };
    doc->displayPage(dev, page, 72, 72, 0, false, true, false, pastDeadline, &deadline);
}

// NFKC code points without white space, controls, bidi embeddings and
// hyphens at line ends.
std::vector<Unicode> comparable(const std::string &utf8)
{
    std::vector<Unicode> u = utf8ToUCS4(utf8);
    std::vector<Unicode> kept;
    for (size_t i = 0; i < u.size(); ++i) {
        // This has to come before the loop that drops controls, since afterwards the line feeds
        // that mark a line end are gone. "exam-\nple" becomes "example", while the hyphen in "a-b"
        // stays. A hyphen that is the last character of the text goes too.
        if (u[i] == '-' && (i + 1 == u.size() || u[i + 1] == '\n')) {
            continue;
        }
        kept.push_back(u[i]);
    }
    int n = 0;
    // NFKC makes different spellings of the same text equal: an fi ligature on one side becomes
    // the two letters the other side may have. The returned buffer belongs to the caller and is
    // released with std::free below.
    Unicode *norm = unicodeNormalizeNFKC(kept.data(), static_cast<int>(kept.size()), &n, nullptr);
    std::vector<Unicode> out;
    for (int i = 0; i < n; ++i) {
        // The filter works on the normalized text because normalization can itself yield spaces:
        // U+00A0 turns into U+0020, which the first test then drops.
        const Unicode c = norm[i];
        // U+FFFD is MuPDF's mark for a glyph without text: no character.
        if (c <= 0x20 || isUnicodeWhitespace(c) || (c >= 0x202a && c <= 0x202e) || c == 0xfeff || c == 0xfffd) {
            continue;
        }
        out.push_back(c);
    }
    std::free(norm);
    return out;
}

// Similarity from 0 to 1 that ignores order: the harmonic mean of the shares of a and of b that
// have a partner on the other side. For "aab" and "abb" one a and one b pair up, so both shares
// are 2/3 and so is the result. Two empty texts agree fully, and an empty one against a non-empty
// one gives 0.
double multisetF1(const std::vector<Unicode> &a, const std::vector<Unicode> &b)
{
    if (a.empty() && b.empty()) {
        return 1;
    }
    std::map<Unicode, long> count;
    for (Unicode c : a) {
        ++count[c];
    }
    long common = 0;
    for (Unicode c : b) {
        auto it = count.find(c);
        if (it != count.end() && it->second > 0) {
            // A paired occurrence is used up, so a letter that b repeats more often than a does
            // not count again.
            --it->second;
            ++common;
        }
    }
    // Also keeps the divisions below defined: if either text is empty nothing is common, and with
    // no common character p + r would be 0.
    if (common == 0) {
        return 0;
    }
    const double p = static_cast<double>(common) / static_cast<double>(a.size());
    const double r = static_cast<double>(common) / static_cast<double>(b.size());
    return 2 * p * r / (p + r);
}

// Length of the longest common subsequence, bit-parallel over b.
long lcsLength(const std::vector<Unicode> &a, const std::vector<Unicode> &b)
{
    // One bit per character of b, rounded up to whole 64-bit words: 64 characters need one word,
    // 65 need two.
    const size_t m = b.size(), words = (m + 63) / 64;
    if (m == 0 || a.empty()) {
        return 0;
    }
    // For each character of b, the bit mask of the positions where it stands. For b = "aba" the
    // mask of a is binary 101 and that of b is 010, the lowest bit being the first position.
    std::map<Unicode, std::vector<uint64_t>> match;
    for (size_t j = 0; j < m; ++j) {
        auto &v = match[b[j]];
        v.resize(words, 0);
        v[j / 64] |= uint64_t(1) << (j % 64);
    }
    // The state starts as all ones, and each bit that has become zero at the end stands for one
    // unit of the common length. With a = b = "ab" it starts at 11; after a it is 10, after b it
    // is 00, and two zeros give the length 2.
    std::vector<uint64_t> s(words, ~uint64_t(0));
    // Bits past the end of b must stay zero, or the count at the end would take them for positions
    // of b. When m is a multiple of 64 the last word is fully used, and a shift by m % 64 would
    // wrongly give an empty mask.
    if (m % 64) {
        s.back() = (uint64_t(1) << (m % 64)) - 1;
    }
    // Shared mask for characters that b does not have. With no matching bits the sum and the
    // difference both equal the old state, so such a character changes nothing.
    const std::vector<uint64_t> none(words, 0);
    for (Unicode c : a) {
        auto it = match.find(c);
        const std::vector<uint64_t> &mm = it == match.end() ? none : it->second;
        // These link the words of one round, so that the addition and subtraction act on the state
        // as one long number of m bits. They start at zero for each character of a.
        uint64_t carry = 0, borrow = 0;
        for (size_t w = 0; w < words; ++w) {
            // One step of the recurrence s = (s + u) | (s - u), where u holds the state bits at
            // matching positions. As u is a subset of s, the subtraction just clears those bits,
            // while the addition carries each of them up to the next zero.
            const uint64_t u = s[w] & mm[w];
            const uint64_t sum = s[w] + u + carry;
            // Unsigned addition wraps, so a sum below s[w] means overflow. If u is all ones and a
            // carry comes in, the sum wraps round to exactly s[w], which the second test catches.
            carry = (sum < s[w] || (carry && sum == s[w])) ? 1 : 0;
            const uint64_t diff = s[w] - u - borrow;
            borrow = (s[w] < u + borrow || (borrow && u == ~uint64_t(0))) ? 1 : 0;
            s[w] = sum | diff;
        }
        // The addition can carry into the unused bits above m. They are cleared after each
        // character, so they neither enter the next round nor the final count.
        if (m % 64) {
            s.back() &= (uint64_t(1) << (m % 64)) - 1;
        }
    }
    long ones = 0;
    for (uint64_t w : s) {
        ones += __builtin_popcountll(w);
    }
    // The ones left are positions of b that added nothing, so the zeros are the length sought.
    return static_cast<long>(m) - ones;
}

// MuPDF's text of pages 1..numPages, one file a page: the page text itself
// may hold form feeds (ZapfDingbats codes), so the joined output cannot be
// split at them. Each file ends with a form feed and a line feed.
std::vector<std::string> mutoolPageTexts(const std::string &path, int numPages)
{
    TempDir dir;
    int status = 0;
    // mutool fills in %d with the page number, which gives the names read back below. The exit
    // status is not looked at: whether the page files exist is what tells a usable run from a
    // failed one.
    runTool("timeout 60 mutool draw -F txt -o " + shellQuote(dir.path() + "/p%d.txt") + " " + shellQuote(path) + " 1-" + std::to_string(numPages) + " >/dev/null 2>&1", &status);
    std::vector<std::string> pages;
    for (int n = 1; n <= numPages; ++n) {
        const std::string file = dir.path() + "/p" + std::to_string(n) + ".txt";
        if (!std::filesystem::exists(file)) {
            // All pages or none: a gap would shift the pages behind it, while callers take entry n
            // - 1 for page n. They compare the size with numPages and leave the file out when it
            // differs.
            return {};
        }
        std::string text = readFileBytes(file);
        // Searching from the end finds the form feed that closes the page and leaves those within
        // its text alone. Erasing from there takes the line feed too: "a\fb\f\n" becomes "a\fb".
        const size_t ff = text.rfind('\f');
        if (ff != std::string::npos) {
            text.erase(ff);
        }
        pages.push_back(text);
    }
    return pages;
}

// Pages below a bar whose cause is known, keyed "folder/file pN" (or
// "folder/file" for every page of it). They still count as misses.
using CauseTable = std::map<std::string, std::string>;

// Looks for the page itself first and then for its whole file, by cutting at the last space:
// "pdfjs/TAMReview.pdf p3" falls back to "pdfjs/TAMReview.pdf". Null means no entry. The pointer
// leads into the table, so the table must outlive its use.
const char *listedCause(const CauseTable &table, const std::string &page)
{
    auto it = table.find(page);
    if (it == table.end()) {
        it = table.find(page.substr(0, page.rfind(' ')));
    }
    return it == table.end() ? nullptr : it->second.c_str();
}

// Prints the misses (sorted, "page: figures") with their listed causes;
// returns how many have none.
long printMisses(std::vector<std::string> misses, const CauseTable &table)
{
    // Worker threads add misses in whatever order they finish; sorting makes the output of two
    // runs comparable. The order is that of strings, so p10 comes before p2.
    std::sort(misses.begin(), misses.end());
    long unlisted = 0;
    for (const std::string &m : misses) {
        // The key is the text before the first colon, so a miss has to be written as "folder/file
        // pN: figures" for its cause to be found.
        const char *cause = listedCause(table, m.substr(0, m.find(':')));
        std::cout << "  " << m << " -- " << (cause ? cause : "not listed") << "\n";
        // A miss without a listed cause does not fail a test by itself: callers print this number,
        // and their expectations rest on the ratios.
        unlisted += cause ? 0 : 1;
    }
    return unlisted;
}

// Glyph text the oracle gets wrong, or that the font layer, the interpreter
// or the annotation code settle differently from MuPDF by design.
const CauseTable &mutoolTxtCauses()
{
    // Built once, on the first call, and kept until the program ends, so the pointers that
    // listedCause returns stay valid. The folder in a key is only the last one of the path, as in
    // the miss strings. An entry explains a miss in the output but does not raise the score.
    static const CauseTable table = {
        { "pdfjs/TAMReview.pdf",
          "subset fonts with glyph names g18, g152, ...: the numeric-name rule maps codes to the glyph numbers (controls, Latin Extended); MuPDF writes U+FFFD" },
        { "pdfjs/freeculture.pdf", "decorative ZapfDingbats glyphs with origins below the crop box are dropped by the origin rule" },
        { "pdfjs/ZapfDingbats.pdf", "MuPDF writes the codes (or U+FFFD) for ZapfDingbats glyph names; we map them to the dingbats" },
        { "pdfjs/bug1675139.pdf p1", "MuPDF writes the code (U+0014) for the ZapfDingbats check mark (a20, U+2714)" },
        { "pdfjs/issue20232.pdf p1", "MuPDF writes U+FFFD for the Cyrillic glyphs we read from the font" },
        { "pdfjs/90ms_rksj_h_sample.pdf p1", "MuPDF reads the 90ms-RKSJ-H bytes as single-byte codes" },
        { "pdfjs/issue20513.pdf p1", "text over-printed four times for a stroke effect: duplicate removal keeps one copy, MuPDF all four" },
        { "pdfjs/Type3WordSpacing.pdf p1", "glyph names square and triangle are outside the glyph list: the font maps such codes to the code itself" },
        { "pdfjs/issue13916.pdf p1", "Adobe-Identity font without ToUnicode: CIDs map to themselves (identity), MuPDF writes U+FFFD" },
        { "pdfjs/issue6127.pdf", "Identity-H TrueType fonts without ToUnicode: CIDs (glyph numbers) map to themselves, letters shifted by 29; MuPDF writes U+FFFD" },
        { "pdfjs/bug920426.pdf p1", "encoding CMap written with bfchar blocks (every code is CID 0) and ToUnicode given as a name" },
        { "pdfjs/issue4402_reduced.pdf p1", "unknown collection Actuate-Identity and ToUnicode given as a name: no text for the font" },
        { "pdfjs/issue2391-1.pdf p1", "too few operands to Tf: the rest of the content stream is abandoned" },
        { "pdfjs/bug1796741.pdf p1", "NeedAppearances: the field is drawn from its value, MuPDF draws the stale appearance stream" },
        { "pdfjs/freetext_no_appearance.pdf p1", "Arabic free text in Helvetica: the appearance leaves out what the font cannot show, MuPDF writes a middle dot for each" },
        { "pdfjs/bug946506.pdf p1", "sheared lines run off the page: glyphs whose origin lies outside it are dropped by the origin rule" },
        { "pdfjs/issue19971.pdf p4", "ActualText replaces space glyphs with U+200B, MuPDF keeps the spaces" },
        { "pdfjs/issue19971.pdf p6", "empty ActualText spans over reversed Arabic runs stand for no text; MuPDF keeps the glyphs' own text" },
        { "010-pdflatex-forms/pdflatex-forms.pdf p1", "NeedAppearances: the push button is redrawn from its MK entry (no caption), MuPDF draws its stream (\"Submit\")" },
        { "012-libreoffice-form/libreoffice-form.pdf p1", "NeedAppearances: the fields are drawn from their values (Alice, Bob), MuPDF draws their streams" },
        { "013-reportlab-overlay/reportlab-overlay.pdf p1", "lines drawn bottom to top: ours reads top to bottom, MuPDF keeps content order" },
        { "011-google-doc-document/google-doc-document.pdf p1",
          "table header of flags from a Type 3 font (size from its widths: 27.4 against 11) grows a block apart from the country names; MuPDF reads the table by rows" },
        { "pdfjs/issue17492.pdf p1",
          "a field appearance names /Helvetica with empty resources (unknown font tag: no text shown, MuPDF uses its own font); MuPDF writes codes or U+FFFD for ZapfDingbats marks" },
    };
    return table;
}

// An empty total gives "100.0%" instead of a division by zero. The text is rounded, so 9999 of
// 10000 also prints as "100.0%"; the expectations therefore compare the whole counts and not this
// figure.
std::string percent(long ok, long all)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", all ? 100.0 * static_cast<double>(ok) / static_cast<double>(all) : 100.0);
    return buf;
}

// Sample files laid out in one column (order is compared only on them).
bool singleColumnSample(const std::filesystem::path &p)
{
    // The names are searched in the full path, so a folder such as "015-arabic" rules out all
    // files in it.
    const std::string s = p.string();
    return inFolder(p, "sample-files") && s.find("multicolumn") == std::string::npos && s.find("arabic") == std::string::npos;
}

// For each file the pages MuPDF wrote are fetched first, then one device draws the same pages one
// after the other. Each page is scored for its characters and, where the layout allows it, for
// their order; the two scores are counted separately, so a page can pass one and miss the other.
TEST(TextCorpusOracleTest, PageTextAgainstMutoolTxt)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const auto files = oracleFiles();
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    // Guards the counters and the list of misses, the only things the workers write to in common.
    // Document, device and output string belong to one worker each, so drawing and scoring run
    // without the lock.
    std::mutex mutex;
    long textPages = 0, f1Ok = 0, orderPages = 0, orderOk = 0, onlyOurs = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        const std::vector<std::string> ref = mutoolPageTexts(path, numPages);
        // Without a reference for each page the file is left out and counts nowhere. The floor on
        // textPages at the end keeps a run in which this happens to most files from passing.
        if (static_cast<int>(ref.size()) != numPages) {
            return;
        }
        std::string out;
        // The last argument is the raw-order switch: false here gives text in reading order, while
        // the pdf.js comparison below passes true.
        TextOutputDev dev(&appendTo, &out, false, 0, false);
        dev.setTextPageBreaks(false);
        for (int n = 1; n <= numPages; ++n) {
            // The device appends to the string, so without this each page would be scored together
            // with all pages before it.
            out.clear();
            display(doc.get(), &dev, n);
            const std::vector<Unicode> ours = comparable(out), theirs = comparable(ref[static_cast<size_t>(n) - 1]);
            // A text page is one where MuPDF finds text; where only we do
            // there is nothing to compare with.
            if (theirs.size() < 10) {
                // Counted for the printed summary only. Pages where MuPDF has fewer than 10
                // characters enter no ratio, as one stray character would decide their score.
                if (ours.size() >= 10) {
                    std::scoped_lock locked(mutex);
                    ++onlyOurs;
                }
                continue;
            }
            const double f1 = multisetF1(ours, theirs);
            // Marks a page whose order is not compared. A real value lies between 0 and 1, so the
            // test for order >= 0 further down cannot mistake one for the other.
            double order = -1;
            // MuPDF keeps annotation text after the page's in content order;
            // ours is placed by reading order, so order is compared only on
            // pages without annotations.
            if (singleColumnSample(files[i]) && !pageHasAnnots(doc.get(), n)) {
                // Dividing by the longer text makes extra characters on either side cost
                // something: with 100 characters of ours, 90 of theirs and all 90 in order, the
                // value is 0.9 and misses the bar. The divisor is at least 10 here.
                order = static_cast<double>(lcsLength(ours, theirs)) / static_cast<double>(std::max(ours.size(), theirs.size()));
            }
            std::scoped_lock locked(mutex);
            ++textPages;
            // Collects the figures of both scores, so a page that misses both bars still gives one
            // line.
            std::string miss;
            if (f1 >= 0.98) {
                ++f1Ok;
            } else {
                miss += " F1 " + std::to_string(f1).substr(0, 5) + " (" + std::to_string(ours.size()) + "/" + std::to_string(theirs.size()) + " chars)";
            }
            if (order >= 0) {
                ++orderPages;
                if (order >= 0.95) {
                    ++orderOk;
                } else {
                    miss += " order " + std::to_string(order).substr(0, 5);
                }
            }
            if (!miss.empty()) {
                misses.push_back(files[i].parent_path().filename().string() + "/" + files[i].filename().string() + " p" + std::to_string(n) + ":" + miss);
            }
        }
    });
    std::cout << "text pages " << textPages << ": multiset F1 >= 0.98 on " << percent(f1Ok, textPages) << "; order LCS >= 0.95 on " << percent(orderOk, orderPages) << " of " << orderPages
              << " single-column sample pages; " << onlyOurs << " with text only on our side\n";
    const long unlisted = printMisses(misses, mutoolTxtCauses());
    std::cout << "  " << unlisted << " of " << misses.size() << " misses not listed\n";
    // The aim is 95% on both; the listed pages count as misses too. These
    // floors keep what is reached.
    EXPECT_GE(textPages, scaledToCorpusSubset(250));
    // Whole-number form of "at least 91%". Of 250 pages 228 pass, as 22800 >= 22750, and 227 do
    // not. With no pages at all it would hold trivially, which is why the count of pages has a
    // floor of its own.
    EXPECT_GE(f1Ok * 100, textPages * 91);
    EXPECT_GE(orderOk * 100, orderPages * 90);
}

// One word as MuPDF reports it, in page units with y downwards: its code points in NFKC form once
// parseStext has stored it, its left and right edge over all characters, and the baseline of its
// first character.
struct RefWord
{
    std::vector<Unicode> text;
    double xMin, xMax, base;
};

std::string xmlAttr(const std::string &line, const char *name)
{
    // The leading space and the "=\"" behind the name make the whole name match, so "y" is not
    // found inside a longer name that ends in y. The value comes back still escaped; a missing
    // attribute or an unclosed quote gives an empty string.
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size();
    const size_t end = line.find('"', start);
    return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

std::string xmlUnescape(std::string s)
{
    // Numeric references first ("&#xfffd;", "&#38;").
    for (size_t at; (at = s.find("&#")) != std::string::npos;) {
        const size_t end = s.find(';', at);
        // A reference without its semicolon ends the loop; otherwise the same "&#" would be found
        // again without end.
        if (end == std::string::npos) {
            break;
        }
        // Picks the base and where the digits start: "&#xfffd;" is read from its fourth character
        // in base 16, "&#38;" from its third in base 10, which gives an ampersand.
        const bool hex = at + 2 < s.size() && (s[at + 2] == 'x' || s[at + 2] == 'X');
        const Unicode code = static_cast<Unicode>(std::strtoul(s.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10));
        char buf[8];
        const int n = mapUTF8(code, buf, sizeof buf);
        s.replace(at, end - at + 1, std::string(buf, static_cast<size_t>(n)));
    }
    // The ampersand comes last on purpose. "&amp;lt;" then becomes "&lt;", the text that was
    // meant; if it were replaced first, the result would be unescaped once more to "<".
    const std::pair<const char *, const char *> entities[] = { { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&apos;", "'" }, { "&amp;", "&" } };
    for (const auto &[from, to] : entities) {
        for (size_t at; (at = s.find(from)) != std::string::npos;) {
            s.replace(at, std::string(from).size(), to);
        }
    }
    return s;
}

// Words are compared by exact equality, so both sides pass through this: a word with an fi
// ligature and the same word in single letters get the same key. The buffer from the library is
// copied and then freed.
std::vector<Unicode> nfkc(const std::vector<Unicode> &u)
{
    int n = 0;
    Unicode *norm = unicodeNormalizeNFKC(u.data(), static_cast<int>(u.size()), &n, nullptr);
    std::vector<Unicode> out(norm, norm + n);
    std::free(norm);
    return out;
}

// Per page, the words of horizontal left-to-right lines: chars split at
// spaces and line ends.
std::vector<std::vector<RefWord>> parseStext(const std::string &xml)
{
    // Reads the output line by line with one element on each line, not as a general XML parser.
    // The state is the word being built, and whether the current text line is horizontal, which
    // holds until the next line element.
    std::vector<std::vector<RefWord>> pages;
    std::istringstream in(xml);
    std::string line;
    bool horizontal = false;
    RefWord cur { {}, 0, 0, 0 };
    // Words with a U+FFFD (a glyph MuPDF has no text for) are left out.
    auto flush = [&] {
        // Calling this with no word begun is harmless, so each place that may end a word can call
        // it. The check for a page keeps back() off an empty vector. The word is reset whether or
        // not it was stored.
        if (!cur.text.empty() && !pages.empty() && std::find(cur.text.begin(), cur.text.end(), 0xfffd) == cur.text.end()) {
            cur.text = nfkc(cur.text);
            pages.back().push_back(cur);
        }
        cur = RefWord { {}, 0, 0, 0 };
    };
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        line.erase(0, first);
        if (line.rfind("<page ", 0) == 0) {
            // A page gets its entry even if no word follows. Blank pages thus keep the numbering
            // intact, and callers can compare the number of entries with the pages they asked for.
            pages.emplace_back();
        } else if (line.rfind("<line ", 0) == 0) {
            flush();
            // Direction "1 0" is text running to the right. Characters of any other line are
            // passed over, and the word test leaves out our rotated words to match.
            horizontal = xmlAttr(line, "dir") == "1 0" && xmlAttr(line, "wmode") == "0";
        } else if (line.rfind("</line", 0) == 0) {
            flush();
        } else if (line.rfind("<char ", 0) == 0 && horizontal) {
            const std::vector<Unicode> c = utf8ToUCS4(xmlUnescape(xmlAttr(line, "c")));
            // White space ends a word and is not part of it. A character element without text is
            // handled the same way.
            if (c.empty() || isUnicodeWhitespace(c[0]) || c[0] == ' ') {
                flush();
                continue;
            }
            // The quad is four corners as x, y pairs, so the x values stand at even places. Taking
            // the smallest and the largest gives the extent whatever order the corners come in.
            std::istringstream q(xmlAttr(line, "quad"));
            double v[8] = {};
            for (double &x : v) {
                q >> x;
            }
            const double x0 = std::min({ v[0], v[2], v[4], v[6] }), x1 = std::max({ v[0], v[2], v[4], v[6] });
            if (cur.text.empty()) {
                cur.xMin = x0;
                cur.xMax = x1;
                cur.base = std::atof(xmlAttr(line, "y").c_str());
            } else {
                cur.xMin = std::min(cur.xMin, x0);
                cur.xMax = std::max(cur.xMax, x1);
            }
            // One element may hold several code points, so all of them are added.
            cur.text.insert(cur.text.end(), c.begin(), c.end());
        }
    }
    // Keeps the last word when the output stops before its closing line element.
    flush();
    return pages;
}

// Looks up each MuPDF word among our words with the same text near the same place, then asks how
// closely the edges agree. Both are floors over the whole run; single pages below them are only
// printed.
TEST(TextCorpusOracleTest, WordsAgainstMutoolStext)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const auto files = everyOther(oracleFiles(), 0);
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long refWords = 0, matched = 0, close = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        int status = 0;
        // The pages come through standard output here. A run cut off by the timeout leaves too few
        // page elements, and the check below then drops the file.
        const auto ref = parseStext(runTool("timeout 60 mutool draw -F stext -o - " + shellQuote(path) + " 1-" + std::to_string(numPages) + " 2>/dev/null", &status));
        if (static_cast<int>(ref.size()) != numPages) {
            return;
        }
        TextOutputDev dev(nullptr, false, 0, false, false);
        for (int n = 1; n <= numPages; ++n) {
            display(doc.get(), &dev, n);
            auto words = dev.makeWordList();
            // A multimap, since a common word appears many times on a page: the text selects the
            // candidates and the position decides among them.
            std::multimap<std::vector<Unicode>, const TextWord *> ours;
            for (int k = 0; k < words->getLength(); ++k) {
                const TextWord *w = words->get(k);
                if (w->rot != 0) {
                    continue;
                }
                std::vector<Unicode> t;
                for (const TextCharRecord &c : w->chars) {
                    t.push_back(c.text);
                }
                ours.emplace(nfkc(t), w);
            }
            long pageRef = 0, pageMatched = 0, pageClose = 0;
            for (const RefWord &rw : ref[static_cast<size_t>(n) - 1]) {
                ++pageRef;
                const TextWord *best = nullptr;
                double bestDist = 0;
                // A candidate must overlap the reference word horizontally and have its baseline
                // less than 5 units away; the smallest sum of baseline and left-edge distance
                // wins. For a word at x 100 to 115, ours at 101 on the same baseline has distance
                // 1, while a copy at 300 does not overlap. A match is not used up, so two
                // reference words may choose the same one.
                auto [lo, hi] = ours.equal_range(rw.text);
                for (auto it = lo; it != hi; ++it) {
                    const TextWord *w = it->second;
                    const double d = std::fabs(w->base - rw.base) + std::fabs(w->xMin - rw.xMin);
                    if (std::fabs(w->base - rw.base) < 5 && w->xMin < rw.xMax && w->xMax > rw.xMin && (!best || d < bestDist)) {
                        best = w;
                        bestDist = d;
                    }
                }
                if (best) {
                    ++pageMatched;
                    // Adds 1 only if the left edge, the right edge and the baseline are all within
                    // 1 unit, a tighter demand than the match itself.
                    pageClose += std::fabs(best->xMin - rw.xMin) <= 1 && std::fabs(best->xMax - rw.xMax) <= 1 && std::fabs(best->base - rw.base) <= 1;
                }
            }
            std::scoped_lock locked(mutex);
            refWords += pageRef;
            matched += pageMatched;
            close += pageClose;
            // Lists a page with at least 10 reference words when either share is below 95%: 18 of
            // 20 matched is listed, 19 of 20 is not. Shorter pages are never listed but still
            // count in the totals.
            if (pageRef >= 10 && (pageMatched * 100 < pageRef * 95 || pageClose * 100 < pageMatched * 95)) {
                misses.push_back(files[i].parent_path().filename().string() + "/" + files[i].filename().string() + " p" + std::to_string(n) + ": matched " + std::to_string(pageMatched) + "/"
                                 + std::to_string(pageRef) + ", within 1 unit " + std::to_string(pageClose));
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "mutool words " << refWords << ": matched " << percent(matched, refWords) << ", of those within 1 unit " << percent(close, matched) << "\n";
    for (const std::string &m : misses) {
        std::cout << "  " << m << "\n";
    }
    EXPECT_GE(matched * 100, refWords * 95);
    // Measured against the matched words, not against all reference words, so a missing word
    // lowers only the first figure.
    EXPECT_GE(close * 100, matched * 95);
}

// Runs one of this folder's mutool scripts over a file with a request file
// (one request a line); its standard output.
// The numbers of nested JSON lists of numbers, in order.
std::vector<double> jsonNumbers(std::string json)
{
    // Turning brackets and commas into spaces lets a stream read the numbers: "[[1,2],[3]]" gives
    // 1, 2, 3. The nesting is lost, so callers must know the group size, 8 for a quad and 4 for a
    // link rectangle. Reading stops at the first thing that is not a number.
    for (char &c : json) {
        if (c == '[' || c == ']' || c == ',') {
            c = ' ';
        }
    }
    std::istringstream in(json);
    std::vector<double> v;
    double d;
    while (in >> d) {
        v.push_back(d);
    }
    return v;
}

std::string runMupdfScript(const char *script, const std::string &pdf, const std::string &requests, const std::string &requestFile)
{
    {
        // The enclosing block closes the stream, so the requests are fully written before the
        // script starts. Files are handled in parallel, hence callers put the file's index in the
        // name to keep the workers from overwriting each other's requests.
        std::ofstream q(requestFile);
        q << requests;
    }
    int status = 0;
    // The status is not reported. After a failure or a timeout the output is empty or short, and
    // callers simply compare the answers that did arrive.
    return runTool(std::string("timeout 120 mutool run " VELDRIN_SOURCE_DIR "/tests/text/") + script + " " + shellQuote(pdf) + " " + shellQuote(requestFile) + " 2>/dev/null", &status);
}

// Our hits of a query: repeated case-insensitive searches from the top.
std::vector<PDFRectangle> ourHits(TextOutputDev *dev, const std::vector<Unicode> &q)
{
    std::vector<PDFRectangle> hits;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    // The first call starts at the top of the page, later ones behind the last hit, whose box is
    // kept in the four coordinates. The limit of 1000 ends the loop even if the search never did.
    // It searches the page the device drew last, so call it before the next display.
    while (hits.size() < 1000 && dev->findText(q.data(), static_cast<int>(q.size()), first, true, !first, false, false, false, false, &x0, &y0, &x1, &y1)) {
        hits.emplace_back(x0, y0, x1, y1);
        first = false;
    }
    return hits;
}

// Shared area over joined area, from 0 to 1. Two 10 by 10 boxes shifted by 5 share 50 of 150,
// which gives 0.33. The overlaps are clamped at 0, or two negative ones would multiply to a
// positive area for boxes that do not touch; empty boxes give 0.
double iou(const PDFRectangle &a, const PDFRectangle &b)
{
    const double ix = std::max(0.0, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
    const double iy = std::max(0.0, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
    const double inter = ix * iy;
    const double uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    return uni > 0 ? inter / uni : 0;
}

// The quads of MuPDF's hits as boxes: "[[[x0,y0,...,x3,y3],...],...]".
std::vector<PDFRectangle> parseHits(const std::string &json)
{
    // The depth of the brackets tells what a number belongs to: level 3 is one quad.
    // "[[[0,0,10,0,0,5,10,5]]]" gives the box 0,0 to 10,5. The quads of all hits end up in one
    // flat list, so its size is not the number of hits.
    std::vector<PDFRectangle> out;
    std::vector<double> nums;
    std::string num;
    int depth = 0;
    for (char c : json) {
        if (c == '[') {
            ++depth;
        } else if (c == ']' || c == ',') {
            // The text gathered so far is empty when a comma follows a closing bracket; without
            // this test a false 0 would be added.
            if (!num.empty()) {
                nums.push_back(std::atof(num.c_str()));
                num.clear();
            }
            if (c == ']') {
                if (depth == 3 && nums.size() == 8) {
                    out.emplace_back(std::min({ nums[0], nums[2], nums[4], nums[6] }), std::min({ nums[1], nums[3], nums[5], nums[7] }), std::max({ nums[0], nums[2], nums[4], nums[6] }),
                                     std::max({ nums[1], nums[3], nums[5], nums[7] }));
                }
                // Clears the numbers even when there were not eight of them, so a malformed quad
                // does not spill into the next one.
                if (depth == 3) {
                    nums.clear();
                }
                --depth;
            }
        } else {
            num += c;
        }
    }
    return out;
}

// Works in two steps per file: it draws the pages, picks words and records our own hits, then
// sends all words to MuPDF in one script run and pairs the answers with them. Only the equality of
// hit counts has a floor; how well the boxes overlap is printed.
TEST(TextCorpusOracleTest, SearchHitsAgainstMupdfPageSearch)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const auto files = everyOther(oracleFiles(), 1);
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long queries = 0, sameCount = 0, quads = 0, quadsCovered = 0, unloadable = 0, widgetPages = 0;
    std::vector<std::string> misses;
    TempDir dir;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        // Queries: up to 50 distinct words of letters and digits (3 or more)
        // per page, from our word list.
        struct Query
        {
            // A word, its page and our hits for it. The list keeps the order in which the words
            // are sent, as the answers are paired by position.
            int page;
            std::string utf8;
            std::vector<PDFRectangle> ours;
        };
        std::vector<Query> qs;
        TextOutputDev dev(nullptr, false, 0, false, false);
        for (int n = 1; n <= numPages; ++n) {
            if (pageHasWidgets(doc.get(), n)) {
                std::scoped_lock locked(mutex);
                ++widgetPages;
                continue;
            }
            display(doc.get(), &dev, n);
            auto words = dev.makeWordList();
            std::vector<std::string> seen;
            for (int k = 0; k < words->getLength() && seen.size() < 50; ++k) {
                const TextWord *w = words->get(k);
                // Plain ASCII letters and digits only. Each code point is then its own UTF-8 byte,
                // so the string built from them below is valid, and no tab or line feed can break
                // the request format.
                bool plain = w->getLength() >= 3;
                std::vector<Unicode> u;
                for (const TextCharRecord &c : w->chars) {
                    plain = plain && c.text < 128 && isLetterOrNumberChar(c.text);
                    u.push_back(c.text);
                }
                if (!plain) {
                    continue;
                }
                const std::string s(u.begin(), u.end());
                std::string folded = s;
                // Both searches ignore case, so "The" and "the" would be the same query twice. The
                // cast matters because tolower is undefined for negative char values.
                std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
                if (std::find(seen.begin(), seen.end(), folded) != seen.end()) {
                    continue;
                }
                seen.push_back(folded);
                // Our search runs here, while the device still holds page n.
                qs.push_back(Query { n, s, ourHits(&dev, u) });
            }
        }
        if (qs.empty()) {
            return;
        }
        std::ostringstream requests;
        for (const Query &query : qs) {
            requests << query.page << "\t" << query.utf8 << "\n";
        }
        std::istringstream in(runMupdfScript("mupdf_search.js", path, requests.str(), dir.path() + "/q" + std::to_string(i) + ".txt"));
        std::string line;
        size_t k = 0;
        // Taken only after the script has finished, so one slow mutool run does not hold up the
        // other workers.
        std::scoped_lock locked(mutex);
        while (std::getline(in, line) && k < qs.size()) {
            const size_t tab1 = line.find('\t');
            const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
            if (tab2 == std::string::npos) {
                // A line without two tabs is no answer; it is skipped without moving on to the
                // next query, which keeps the pairing in step.
                continue;
            }
            const Query &query = qs[k++];
            // The number ends at the second tab, where atol stops. A negative one marks a page
            // MuPDF could not load: the query is used up but enters no ratio.
            const long theirCount = std::atol(line.c_str() + tab1 + 1);
            if (theirCount < 0) {
                ++unloadable;
                continue;
            }
            const size_t theirHits = static_cast<size_t>(theirCount);
            const std::vector<PDFRectangle> theirs = parseHits(line.substr(tab2 + 1));
            ++queries;
            if (theirHits == query.ours.size()) {
                ++sameCount;
            } else {
                misses.push_back(files[i].parent_path().filename().string() + "/" + files[i].filename().string() + " p" + std::to_string(query.page) + " \"" + query.utf8 + "\": "
                                 + std::to_string(query.ours.size()) + " hits, MuPDF " + std::to_string(theirHits));
            }
            for (const PDFRectangle &t : theirs) {
                ++quads;
                bool covered = false;
                // One of our boxes overlapping enough is sufficient, and the same box may cover
                // several quads.
                for (const PDFRectangle &o : query.ours) {
                    covered = covered || iou(o, t) >= 0.5;
                }
                quadsCovered += covered;
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "queries " << queries << ": same hit count " << percent(sameCount, queries) << "; MuPDF quads with one of our boxes at IoU >= 0.5: " << percent(quadsCovered, quads) << " of "
              << quads << "; " << unloadable << " queries on pages MuPDF cannot load and " << widgetPages << " pages with form fields left out\n";
    for (size_t m = 0; m < misses.size() && m < 60; ++m) {
        std::cout << "  " << misses[m] << "\n";
    }
    // The bar holds on the whole corpus (98.6%); a subset's few hundred
    // queries sway by a query or two.
    EXPECT_GE(sameCount * 100, queries * (corpusSubsetStride() == 1 ? 97 : 96));
}

// Text without white space, from a JSON string literal or our UTF-8.
std::vector<Unicode> withoutSpace(const std::vector<Unicode> &u)
{
    std::vector<Unicode> out;
    for (Unicode c : u) {
        // Drops control characters along with the spaces, so line breaks that the two sides place
        // differently do not matter.
        if (c > 0x20 && !isUnicodeWhitespace(c)) {
            out.push_back(c);
        }
    }
    return nfkc(out);
}

std::vector<Unicode> jsonString(const std::string &s)
{
    std::vector<Unicode> out;
    std::string bytes;
    // Starts behind the opening quote and stops before the closing one, so the input must be the
    // quoted literal and nothing else. Bytes are collected first and decoded at the end, because a
    // character outside ASCII spans several of them.
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size()) {
            const char e = s[++i];
            if (e == 'u' && i + 4 < s.size()) {
                const Unicode unit = static_cast<Unicode>(std::strtoul(s.substr(i + 1, 4).c_str(), nullptr, 16));
                char buf[8];
                bytes.append(buf, static_cast<size_t>(mapUTF8(unit, buf, sizeof buf)));
                i += 4;
            } else {
                // Besides n and t, the character behind the backslash is taken as it is, which is
                // right for an escaped quote, slash or backslash.
                bytes += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
        } else {
            bytes += s[i];
        }
    }
    return utf8ToUCS4(bytes);
}

TEST(TextCorpusOracleTest, SelectionAgainstMupdfCopyAndHighlight)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    std::vector<std::filesystem::path> files;
    for (const auto &p : oracleFiles()) {
        // What lies between two points depends on reading order, so only samples with a single
        // column are used.
        if (singleColumnSample(p)) {
            files.push_back(p);
        }
    }
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long pairs = 0, sameText = 0, lineExtents = 0, lineExtentsClose = 0, annotExtents = 0, annotExtentsClose = 0;
    std::vector<std::string> misses, extentMisses;
    TempDir dir;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        struct Pair
        {
            // One selection with our results. The annots flag decides which of the two pairs of
            // extent counters it goes to, and the position in the list ties it to its answer from
            // the script.
            int page;
            bool annots;
            PDFRectangle points;
            std::vector<Unicode> text;
            std::vector<PDFRectangle> region;
        };
        std::vector<Pair> ps;
        TextOutputDev dev(nullptr, false, 0, false, false);
        for (int n = 1; n <= numPages; ++n) {
            display(doc.get(), &dev, n);
            auto words = dev.makeWordList();
            // From the start of word k to the end of word k + 7: within a
            // line or over a few lines.
            for (int k = 0; k + 7 < words->getLength() && ps.size() < static_cast<size_t>(n) * 8; k += 23) {
                // Starts lie 23 words apart. The limit is on the running total, 8 times the page
                // number, so page 1 gives at most 8 selections and a page may use places that
                // earlier ones left free.
                const TextWord *a = words->get(k), *b = words->get(k + 7);
                if (a->rot != 0 || b->rot != 0) {
                    continue;
                }
                // The points lie 0.1 inside the outer edges of the two words and halfway up, so
                // they fall on the first and last glyph and not on the border to a neighbour.
                const PDFRectangle points(a->xMin + 0.1, (a->yMin + a->yMax) / 2, b->xMax - 0.1, (b->yMin + b->yMax) / 2);
                const GooString t = dev.getSelectionText(&points, selectionStyleGlyph);
                // The caller owns the vector and the rectangles in it: the smart pointer frees the
                // first, and each rectangle is copied and then deleted in the loop below. It uses
                // the same points and style as the text above, so both describe one selection.
                std::unique_ptr<std::vector<PDFRectangle *>> region(dev.getSelectionRegion(&points, selectionStyleGlyph, 1));
                Pair pair { n, pageHasAnnots(doc.get(), n), points, withoutSpace(utf8ToUCS4(t.toStr())), {} };
                for (PDFRectangle *r : *region) {
                    pair.region.push_back(*r);
                    delete r;
                }
                ps.push_back(pair);
            }
        }
        if (ps.empty()) {
            return;
        }
        std::ostringstream requests;
        for (const Pair &pair : ps) {
            // The stream writes six significant digits, so 123.456789 is sent as 123.457, far
            // finer than the 2 units allowed below.
            requests << pair.page << " " << pair.points.x1 << " " << pair.points.y1 << " " << pair.points.x2 << " " << pair.points.y2 << "\n";
        }
        std::istringstream in(runMupdfScript("mupdf_selection.js", path, requests.str(), dir.path() + "/s" + std::to_string(i) + ".txt"));
        std::string line;
        size_t k = 0;
        std::scoped_lock locked(mutex);
        while (std::getline(in, line) && k < ps.size()) {
            // The last tab separates the text from the quads, so a tab within the text part would
            // not cut it short.
            const size_t tab = line.rfind('\t');
            if (tab == std::string::npos) {
                continue;
            }
            const Pair &pair = ps[k++];
            ++pairs;
            const std::vector<Unicode> theirs = withoutSpace(jsonString(line.substr(0, tab)));
            // The texts must be equal in every character and in order; there is no partial score
            // here.
            if (theirs == pair.text) {
                ++sameText;
            } else {
                misses.push_back(files[i].parent_path().filename().string() + " p" + std::to_string(pair.page) + ": " + std::to_string(pair.text.size()) + " vs MuPDF " + std::to_string(theirs.size()) + " chars");
            }
            // Each MuPDF line quad against our rectangle on the same line.
            const std::vector<double> v = jsonNumbers(line.substr(tab + 1));
            // MuPDF gives a quad per run of a line: runs whose centres lie
            // within 2 units make one line extent.
            struct Extent
            {
                double x0, x1, y;
            };
            std::vector<Extent> extents;
            // Eight numbers make a quad; an incomplete group at the end is ignored.
            for (size_t q = 0; q + 8 <= v.size(); q += 8) {
                const double qx0 = std::min({ v[q], v[q + 2], v[q + 4], v[q + 6] }), qx1 = std::max({ v[q], v[q + 2], v[q + 4], v[q + 6] });
                const double qy = (std::min({ v[q + 1], v[q + 3], v[q + 5], v[q + 7] }) + std::max({ v[q + 1], v[q + 3], v[q + 5], v[q + 7] })) / 2;
                bool merged = false;
                // Joins a run to the first line whose centre is near enough: 10..50 at y 100 and
                // 60..90 at y 101 become 10..90 at y 100. The y of the first run is kept, so a
                // line cannot drift downwards as runs are added.
                for (Extent &e : extents) {
                    if (std::fabs(e.y - qy) <= 2) {
                        e.x0 = std::min(e.x0, qx0);
                        e.x1 = std::max(e.x1, qx1);
                        merged = true;
                        break;
                    }
                }
                if (!merged) {
                    extents.push_back(Extent { qx0, qx1, qy });
                }
            }
            for (const Extent &e : extents) {
                const double qx0 = e.x0, qx1 = e.x1, qy = e.y;
                // Pages with annotations are counted apart: they are new to
                // this comparison and the floor below keeps the old pages'.
                ++(pair.annots ? annotExtents : lineExtents);
                bool close = false;
                std::string onLine;
                for (const PDFRectangle &r : pair.region) {
                    // A rectangle is on the line if it spans the line's centre. One of them must
                    // match both ends within 2 units; the others on the line are noted for the
                    // message.
                    if (r.y1 <= qy && qy <= r.y2) {
                        close = close || (std::fabs(r.x1 - qx0) <= 2 && std::fabs(r.x2 - qx1) <= 2);
                        onLine += " " + std::to_string(static_cast<int>(r.x1)) + ".." + std::to_string(static_cast<int>(r.x2));
                    }
                }
                (pair.annots ? annotExtentsClose : lineExtentsClose) += close;
                if (!close) {
                    extentMisses.push_back(files[i].parent_path().filename().string() + " p" + std::to_string(pair.page) + ": MuPDF " + std::to_string(static_cast<int>(qx0)) + ".."
                                           + std::to_string(static_cast<int>(qx1)) + " at y " + std::to_string(static_cast<int>(qy)) + ", ours" + (onLine.empty() ? std::string(" none") : onLine));
                }
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "selections " << pairs << ": same text (white space left out) " << percent(sameText, pairs) << "; MuPDF line extents within 2 units of ours " << percent(lineExtentsClose, lineExtents) << " of "
              << lineExtents << " on pages without annotations, " << percent(annotExtentsClose, annotExtents) << " of " << annotExtents << " on pages with them\n";
    for (size_t m = 0; m < misses.size() && m < 40; ++m) {
        std::cout << "  " << misses[m] << "\n";
    }
    std::sort(extentMisses.begin(), extentMisses.end());
    for (size_t m = 0; m < extentMisses.size() && m < 40; ++m) {
        std::cout << "  " << extentMisses[m] << "\n";
    }
    // Line extents aim at 90%; on pages with annotations the map labels of
    // the geotopo sample (no single column) and runs MuPDF joins across gaps
    // keep it lower.
    EXPECT_GE(sameText * 100, pairs * 90);
    // The two kinds of page have separate floors, so a drop on the pages without annotations
    // cannot hide behind the others.
    EXPECT_GE(lineExtentsClose * 100, lineExtents * 90);
    EXPECT_GE(annotExtentsClose * 100, annotExtents * 60);
}

// Pages where pdf.js guesses text for glyphs the font does not map (or
// loses a font), or where the font layer settles the text by design.
const CauseTable &pdfjsTextCauses()
{
    // Same keys and lifetime as the table for mutool, but for a different oracle: a page may be
    // listed in both with different causes, or in only one.
    static const CauseTable table = {
        { "pdfjs/TAMReview.pdf", "subset fonts with glyph names g18, g152, ...: the numeric-name rule maps codes to the glyph numbers; pdf.js finds no text" },
        { "015-arabic/habibi-rotated.pdf", "pdf.js guesses text (Greek and spacing marks) for glyphs without a Unicode mapping" },
        { "pdfjs/issue5874.pdf p1", "pdf.js guesses CJK and Latin text for Arabic glyphs without a Unicode mapping" },
        { "pdfjs/issue16538.pdf p1", "pdf.js loses the Japanese text (MuPDF and we agree on it)" },
        { "pdfjs/issue6286.pdf p1", "pdf.js leaves out the second line's font (MuPDF and we show both lines)" },
        { "pdfjs/issue19550.pdf p1", "Identity-H font without ToUnicode: CIDs map to themselves; pdf.js reads the font's cmap backwards" },
        { "pdfjs/issue5010.pdf p1", "Identity-H font without ToUnicode: CIDs map to themselves; pdf.js reads the font's cmap backwards" },
        { "pdfjs/issue7835.pdf p1", "Identity-H font without ToUnicode: CID 21 maps to U+0015; pdf.js reads the font's cmap backwards" },
        { "pdfjs/bug920426.pdf p1", "encoding CMap written with bfchar blocks (every code is CID 0) and ToUnicode given as a name" },
        { "pdfjs/issue4402_reduced.pdf p1", "unknown collection Actuate-Identity and ToUnicode given as a name: no text for the font" },
        { "pdfjs/issue2391-1.pdf p1", "too few operands to Tf: the rest of the content stream is abandoned" },
        { "pdfjs/issue19971.pdf p6", "empty ActualText spans over reversed Arabic runs stand for no text; pdf.js keeps the glyphs' own text" },
    };
    return table;
}

// Raw-order text against pdf.js getTextContent, which keeps content order
// too.
TEST(TextCorpusOracleTest, RawOrderAgainstPdfjsTextContent)
{
    std::string why;
    if (!havePdfjs(&why)) {
        GTEST_SKIP() << why;
    }
    // pdf.js starts slowly: every second file keeps the test short.
    const auto files = everyOther(oracleFiles(), 0);
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long pages = 0, ok = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        int status = 0;
        const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/text/pdfjs_text.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null", &status);
        // Keyed by the page number in the output and not by position, so a page the script fails
        // on is simply absent and is skipped.
        std::map<int, std::string> theirs;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            // Each line is parsed on its own, so one that is not JSON or lacks a page number or
            // text is passed over without losing the rest.
            const std::optional<JsonValue> v = parseJson(line);
            const JsonValue *page = v ? v->get("page") : nullptr;
            const JsonValue *text = v ? v->get("text") : nullptr;
            if (page && text && page->isNumber() && text->isString()) {
                theirs[static_cast<int>(page->number)] = text->string;
            }
        }
        std::string ours;
        TextOutputDev dev(&appendTo, &ours, false, 0, true);
        dev.setTextPageBreaks(false);
        for (int n = 1; n <= numPages; ++n) {
            ours.clear();
            // Checking for the page first also means that the lookup by theirs[n] below finds an
            // entry and does not insert an empty one.
            if (pageHasAnnots(doc.get(), n) || !theirs.count(n)) {
                continue;
            }
            display(doc.get(), &dev, n);
            const std::vector<Unicode> a = comparable(ours), b = comparable(theirs[n]);
            if (b.size() < 10) {
                continue;
            }
            const double f1 = multisetF1(a, b);
            std::scoped_lock locked(mutex);
            ++pages;
            if (f1 >= 0.97) {
                ++ok;
            } else {
                misses.push_back(files[i].parent_path().filename().string() + "/" + files[i].filename().string() + " p" + std::to_string(n) + ": F1 " + std::to_string(f1).substr(0, 5) + " ("
                                 + std::to_string(a.size()) + "/" + std::to_string(b.size()) + " chars)");
            }
        }
    });
    std::cout << "pdf.js text pages " << pages << ": raw-order character F1 >= 0.97 on " << percent(ok, pages) << "\n";
    const long unlisted = printMisses(misses, pdfjsTextCauses());
    std::cout << "  " << unlisted << " of " << misses.size() << " misses not listed\n";
    // The aim is 95%; the listed pages count as misses too.
    EXPECT_GE(pages, scaledToCorpusSubset(100));
    EXPECT_GE(ok * 100, pages * 80);
}

// Every qpdf-folder page under the sanitizers: text or
// nothing, within a time bound per file.
// Link areas captured from the page's link annotations against the bounds
// of MuPDF's page links (72 dpi, y down like our device space).
TEST(TextCorpusOracleTest, LinkAreasAgainstMupdfLinks)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const auto files = oracleFiles();
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long pages = 0, sameCount = 0, rects = 0, rectsClose = 0;
    std::vector<std::string> misses;
    TempDir dir;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        if (!doc) {
            return;
        }
        std::map<int, std::vector<PDFRectangle>> ours;
        // The second device gets the same links but never has capture turned on; it serves to
        // check that nothing is recorded by default.
        TextOutputDev dev(nullptr, false, 0, false, false), uncaptured(nullptr, false, 0, false, false);
        dev.setCaptureRulesAndLinks(true);
        for (int n = 1; n <= numPages; ++n) {
            Page *page = doc->getPage(n);
            // Rotated pages get no entry in our map and are therefore not asked of MuPDF either.
            if (!page || page->getRotate() != 0) {
                continue;
            }
            display(doc.get(), &dev, n);
            for (Annot *annot : page->getAnnots()->getAnnots()) {
                // The type is checked first because the cast to AnnotLink is not checked at run
                // time.
                if (annot->getType() == Annot::typeLink) {
                    dev.processLink(static_cast<AnnotLink *>(annot));
                    uncaptured.processLink(static_cast<AnnotLink *>(annot));
                }
            }
            // The page text is handed over and the caller must give its reference back. The areas
            // are copied into plain rectangles before that, as they belong to it.
            TextPage *text = dev.takeText();
            if (!text) {
                continue;
            }
            for (const auto &area : text->getLinkAreas()) {
                ours[n].push_back(PDFRectangle(area->xMin, area->yMin, area->xMax, area->yMax));
            }
            text->decRefCnt();
        }
        // Capture is off unless asked for: no link areas then.
        if (TextPage *none = uncaptured.takeText()) {
            // Taken once after all pages, so it covers every link of the file that was passed on.
            EXPECT_TRUE(none->getLinkAreas().empty()) << path;
            none->decRefCnt();
        }
        if (ours.empty()) {
            return;
        }
        std::ostringstream requests;
        // Only pages where we found at least one area are in the map, so a page where only MuPDF
        // has links is not compared.
        for (const auto &[n, areas] : ours) {
            requests << n << "\n";
        }
        std::istringstream in(runMupdfScript("mupdf_links.js", path, requests.str(), dir.path() + "/l" + std::to_string(i) + ".txt"));
        std::string line;
        std::scoped_lock locked(mutex);
        while (std::getline(in, line)) {
            const size_t tab1 = line.find('\t');
            const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
            // Skips lines without both tabs and those with a negative count. The answers carry
            // their page number, so skipping one does not disturb the pairing.
            if (tab2 == std::string::npos || std::atol(line.c_str() + tab1 + 1) < 0) {
                continue;
            }
            const int n = std::atoi(line.c_str());
            const std::vector<PDFRectangle> &mine = ours[n];
            const std::vector<double> v = jsonNumbers(line.substr(tab2 + 1));
            ++pages;
            const std::string where = files[i].parent_path().filename().string() + "/" + files[i].filename().string() + " p" + std::to_string(n);
            // Four numbers make one rectangle, so 12 numbers are 3 links.
            if (v.size() / 4 == mine.size()) {
                ++sameCount;
            } else {
                misses.push_back(where + ": " + std::to_string(mine.size()) + " areas, MuPDF " + std::to_string(v.size() / 4));
            }
            for (size_t q = 0; q + 4 <= v.size(); q += 4) {
                ++rects;
                bool close = false;
                for (const PDFRectangle &r : mine) {
                    // All four edges have to agree within 1 unit with the same area of ours.
                    close = close || (std::fabs(r.x1 - v[q]) <= 1 && std::fabs(r.y1 - v[q + 1]) <= 1 && std::fabs(r.x2 - v[q + 2]) <= 1 && std::fabs(r.y2 - v[q + 3]) <= 1);
                }
                rectsClose += close;
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "pages with links " << pages << ": same count " << percent(sameCount, pages) << "; MuPDF link bounds within 1 unit of one of our areas: " << percent(rectsClose, rects) << " of " << rects
              << "\n";
    for (size_t m = 0; m < misses.size() && m < 30; ++m) {
        std::cout << "  " << misses[m] << "\n";
    }
    // MuPDF leaves out links it cannot resolve to a target, so counts differ
    // on some pages (listed); every link it keeps is one of ours.
    EXPECT_GE(pages, scaledToCorpusSubset(20));
    EXPECT_GE(sameCount * 100, pages * 80);
    EXPECT_GE(rectsClose * 100, rects * 99);
}

// Needs no other tool: it asks only that text extraction and selection get through the pages. The
// text is not checked, and the floor on the page count makes sure that enough of them were really
// drawn.
TEST(TextCorpusOracleTest, EveryPageExtractsWithinItsTime)
{
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    ScopedGlobalParams params;
    QuietErrors quiet;
    // The count is all that the workers share here, so an atomic does without a mutex.
    std::atomic<long> pages { 0 };
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const std::string path = files[i].string();
        if (path.find("bomb") != std::string::npos) {
            return;
        }
        int numPages = 0;
        auto doc = openFile(path, &numPages);
        // The document is opened before the folder is checked, so opening is exercised on the
        // whole corpus apart from the bomb files, and drawing on the qpdf folder alone.
        if (!doc || !inFolder(files[i], "qpdf")) {
            return;
        }
        std::string out;
        TextOutputDev dev(&appendTo, &out, false, 0, false);
        for (int n = 1; n <= numPages; ++n) {
            display(doc.get(), &dev, n);
            // A box far larger than a page, so the selection takes in everything on it and the
            // selection code runs over all its words.
            const PDFRectangle all(0, 0, 1e6, 1e6);
            (void)dev.getSelectionText(&all, selectionStyleWord);
            ++pages;
        }
    });
    EXPECT_GE(pages.load(), scaledToCorpusSubset(300));
}

} // namespace
