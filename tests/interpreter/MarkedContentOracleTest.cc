// The text of every MCID of the tagged corpus pages against pdf.js
// getTextContent with marked content (pdfjs-dist, installed into the build
// tree by this test when node is present). White space is dropped on both
// sides before the comparison, since pdf.js inserts spaces and line ends of
// its own. CI runs every fourth tagged file; VELDRIN_ORACLE_FULL=1 runs all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "interpreter/MarkedContentOutputDev.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/ToolRunner.h"

namespace {

// Works byte by byte, so multi-byte characters pass through unchanged unless isspace accepts one
// of their bytes.
std::string withoutSpace(const std::string &s)
{
    std::string out;
    // The loop variable is unsigned because isspace is undefined for negative values, which a
    // plain char can hold from 0x80 up.
    for (unsigned char c : s) {
        if (!std::isspace(c)) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Tagged here means that the catalog yields a structure tree root; a document without a catalog
// counts as untagged.
bool isTagged(PDFDoc *doc)
{
    Catalog *catalog = doc->getCatalog();
    return catalog && catalog->getStructTreeRoot() != nullptr;
}

TEST(MarkedContentOracleTest, McidTextAgainstPdfjs)
{
    std::string why;
    if (!havePdfjs(&why)) {
        GTEST_SKIP() << why;
    }
    const std::vector<std::filesystem::path> all = corpusPdfFiles();
    ASSERT_FALSE(all.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    // Keeps paths only. Each document opened for the tag check is closed again before the next
    // one, and the workers below open their own.
    std::vector<std::filesystem::path> tagged;
    for (const auto &f : all) {
        if (f.string().find("bomb") != std::string::npos) {
            continue;
        }
        PDFDoc doc(std::make_unique<GooString>(f.string()));
        if (doc.isOk() && isTagged(&doc)) {
            tagged.push_back(f);
        }
    }
    const char *full = std::getenv("VELDRIN_ORACLE_FULL");
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < tagged.size(); ++i) {
        // The index runs over the tagged files, not the whole corpus: with ten of them, numbers 0,
        // 4 and 8 are taken.
        if ((full && *full == '1') || i % 4 == 0) {
            files.push_back(tagged[i]);
        }
    }
    // Guards total, same and misses, which the parallel workers share.
    std::mutex mutex;
    long total = 0, same = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const std::string path = files[i].string();
        int status = 0;
        // The script prints one JSON object per line, and its error output is dropped so that it
        // cannot mix with them.
        const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/interpreter/marked_content_text.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null", &status);
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        if (!doc->isOk()) {
            return;
        }
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            const std::optional<JsonValue> v = parseJson(line);
            // A line has to parse and hold all three keys before any of them is read below.
            if (!v || !v->get("page") || !v->get("mcid") || !v->get("text")) {
                continue;
            }
            const int page = static_cast<int>(v->get("page")->number);
            const int mcid = static_cast<int>(v->get("mcid")->number);
            // A device gathers the text of a single MCID, so the page is interpreted again with a
            // new device for every line of the script.
            MarkedContentOutputDev dev(mcid, Object::null());
            doc->displayPage(&dev, page, 72, 72, 0, true, false, false);
            std::string ours;
            for (const TextSpan &span : dev.getTextSpans()) {
                ours += span.getText()->toStr();
            }
            const bool ok = withoutSpace(ours) == withoutSpace(v->get("text")->string);
            // Taken only after the page is interpreted and compared, so that the slow work runs in
            // parallel.
            std::scoped_lock locked(mutex);
            ++total;
            same += ok;
            if (!ok) {
                misses.push_back(files[i].filename().string() + " p" + std::to_string(page) + " mcid " + std::to_string(mcid) + ": \"" + ours.substr(0, 40) + "\" vs \"" + v->get("text")->string.substr(0, 40) + "\"");
            }
        }
    });
    // Workers finish in no fixed order; sorting makes the report repeatable.
    std::sort(misses.begin(), misses.end());
    std::cout << "tagged files " << files.size() << " of " << tagged.size() << "; MCIDs " << total << ", same text " << same << " (" << (total ? 100.0 * same / total : 100.0) << "%)\n";
    for (size_t k = 0; k < misses.size() && k < 60; ++k) {
        std::cout << "  miss " << misses[k] << "\n";
    }
    // A share of 95% in whole numbers: of 200 MCIDs, 190 matches pass (19000 >= 19000) and 189 do
    // not.
    EXPECT_GE(same * 100, total * 95);
}

} // namespace
