// Every corpus file that opens is saved as a complete rewrite and, after an
// Info edit, as an incremental update; both must reopen with the same pages
// and objects and pass qpdf's check.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "syntax/XRef.h"
#include "tests/document/SaveTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"

namespace {

namespace fs = std::filesystem;

// Opens the corpus files in parallel, saves the ones that open in two ways and compares the
// results with what was read from the source. For a file, saveAndCheck() describes the objects
// once, then uses that map as the expectation for both the rewrite and the update. Problems are
// gathered as text in an Outcome and merged under a lock, so the test can report them sorted after
// the workers have finished. The order inside saveAndCheck() matters: the objects are described
// before the Title is edited.
const fs::path corpusDir = VELDRIN_CORPUS_DIR;

// Passwords to try on files that do not open without one: those of the
// pdf.js manifest and the ones the other suites' files are made with.
std::vector<std::string> candidatePasswords()
{
    std::vector<std::string> passwords = { "user", "view", "master", "user1", "owner1", "wwwww", "openpassword", "SaSLprep" };
    const std::string manifest = readFileBytes((corpusDir / "pdfjs" / "test_manifest.json").string());
    // A manifest that is missing or does not parse leaves just the fixed list.
    if (std::optional<JsonValue> json = parseJson(manifest); json && json->isArray()) {
        for (const JsonValue &entry : json->array) {
            const JsonValue *password = entry.get("password");
            // Duplicates are dropped because a candidate costs one more attempt to open an
            // encrypted file.
            if (password && password->isString() &&
                std::find(passwords.begin(), passwords.end(), password->string) == passwords.end()) {
                passwords.push_back(password->string);
            }
        }
    }
    return passwords;
}

// Every object the document reads, by number; object and cross-reference
// streams (which a rewrite drops) are left out.
std::map<int, ObjectDescription> objectsOf(PDFDoc &doc)
{
    std::map<int, ObjectDescription> objects;
    XRef *xref = doc.getXRef();
    // This has to run before the loop, which relies on the DontRewrite flag to leave out streams
    // that a rewrite drops.
    xref->scanSpecialFlags();
    // Object 0 is the head of the free list and never a real object.
    for (int i = 1; i < xref->getNumObjects(); ++i) {
        const XRefEntry *e = xref->getEntry(i, false);
        if ((e->type != xrefEntryUncompressed && e->type != xrefEntryCompressed) || e->getFlag(XRefEntry::DontRewrite)) {
            continue;
        }
        // Objects inside object streams have generation 0 by definition; the last field of their
        // cross-reference entry is an index into the stream.
        const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
        objects[i] = describeObject(xref->fetch(i, gen));
    }
    return objects;
}

// A file that no password opens comes back with opened false and no failures, so it lowers the
// count of opened files without being reported itself.
struct Outcome
{
    bool opened = false;
    std::vector<std::string> failures;
};

// Appends what differs to the outcome. A file that does not open ends the comparison at once,
// while a wrong page count is noted and the objects are still compared. A skipNum of -1 skips
// nothing, as the map starts at object 1.
void compareReopened(const std::string &what, const std::string &bytes, const std::string &password, int pages,
                     const std::map<int, ObjectDescription> &objects, int skipNum, bool sourceRebuilt, Outcome *outcome)
{
    std::unique_ptr<PDFDoc> reopened = password.empty() ? openMemory(bytes) : openMemory(bytes, GooString(password), GooString(password));
    if (!reopened->isOk()) {
        outcome->failures.push_back(what + " does not reopen (error " + std::to_string(reopened->getErrorCode()) + ")");
        return;
    }
    if (reopened->getNumPages() != pages) {
        outcome->failures.push_back(what + " has " + std::to_string(reopened->getNumPages()) + " pages, not " + std::to_string(pages));
    }
    XRef *xref = reopened->getXRef();
    int differing = 0;
    std::string first;
    for (const auto &[num, description] : objects) {
        if (num == skipNum) {
            continue;
        }
        const XRefEntry *e = xref->getEntry(num, false);
        const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
        if (!description.matches(describeObject(xref->fetch(num, gen)))) {
            // The map is ordered by number, so the first difference found is also the lowest
            // object number.
            if (differing++ == 0) {
                first = std::to_string(num);
            }
        }
    }
    // A damaged source that had to be rebuilt by scanning may keep dangling
    // references, which make the saved file rebuilt as well; a scan of
    // damaged bytes finds what it finds.
    if (differing > 0 && !(sourceRebuilt && xref->isReconstructed())) {
        outcome->failures.push_back(what + ": " + std::to_string(differing) + " objects differ, first " + first);
    }
}

// The output must be as clean for qpdf as the input: no new warnings on a
// clean input, no errors on an input without errors.
void checkWithQpdf(const std::string &what, const std::string &path, const std::string &password, int inputStatus, Outcome *outcome)
{
    std::string output;
    const int status = qpdfCheck(path, password, &output);
    // qpdf exits with 0 for a clean file, 3 for warnings and 2 for errors. An input with status 3
    // may thus give 0 or 3 but not 2, and after an input with errors just -1 is refused.
    const bool acceptable = inputStatus == 0 ? status == 0 : inputStatus == 3 ? (status == 0 || status == 3) : status != -1;
    if (!acceptable) {
        outcome->failures.push_back(what + ": qpdf --check status " + std::to_string(status) + " (input " + std::to_string(inputStatus) +
                                    "): " + output.substr(0, 400));
    }
}

Outcome saveAndCheck(const fs::path &path, const std::vector<std::string> &passwords, const std::string &tempDir, size_t index)
{
    Outcome outcome;
    const std::string original = readFileBytes(path.string());
    std::string password;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
    // Passwords are tried after a plain attempt fails for encryption; a file that fails for
    // another reason is left as it is. The password that works is kept, because the saved files
    // and qpdf need it too.
    if (!doc->isOk() && doc->getErrorCode() == errEncrypted) {
        for (const std::string &candidate : passwords) {
            doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()), GooString(candidate), GooString(candidate));
            if (doc->isOk()) {
                password = candidate;
                break;
            }
        }
    }
    if (!doc->isOk()) {
        return outcome;
    }
    outcome.opened = true;
    // Saved files are not linearized: their pages come from the page tree,
    // even where the source's hint tables gave other ones.
    const int pages = doc->getCatalog()->getNumPages();

    const SavedBytes rewrite = saveToMemory(*doc, forcedRewrite);
    // Described before the edit below, so the map holds the source's own objects.
    const std::map<int, ObjectDescription> objects = objectsOf(*doc);
    if (rewrite.result != errNone) {
        outcome.failures.push_back("rewrite returned " + std::to_string(rewrite.result));
    }

    // The edit gives the incremental update something to append.
    doc->setDocInfoStringEntry("Title", std::make_unique<GooString>("veldrin save test"));
    // The reference is read after the edit, which may have created the Info dictionary. That
    // object differs on purpose, so the comparison of the update skips it.
    Ref infoRef = doc->getXRef()->getDocInfoNF().isRef() ? doc->getXRef()->getDocInfoNF().getRef() : Ref::INVALID();
    const SavedBytes update = saveToMemory(*doc, standardWrite);
    if (update.result != errNone) {
        outcome.failures.push_back("incremental update returned " + std::to_string(update.result));
    }
    // Bytes before the %PDF- marker are not expected in the update: with 12 such bytes, header is
    // the original from byte 12 on. If the first 1024 bytes have no marker, min() turns npos into
    // the size and header is empty.
    const std::string header = original.substr(std::min(original.size(), original.substr(0, 1024).find("%PDF-")));
    // The update must be longer than the copied part as well, or nothing was appended.
    if (update.bytes.compare(0, header.size(), header) != 0 || update.bytes.size() <= header.size()) {
        outcome.failures.push_back("incremental update does not start with the original bytes");
    }

    // Read after the saves, so that a rebuild set off by fetching objects counts too.
    const bool rebuilt = doc->getXRef()->isReconstructed();
    compareReopened("rewrite", rewrite.bytes, password, pages, objects, -1, rebuilt, &outcome);
    compareReopened("incremental update", update.bytes, password, pages, objects, infoRef.num, rebuilt, &outcome);
    // An update that does not open has already been recorded by compareReopened().
    if (auto reopened = password.empty() ? openMemory(update.bytes) : openMemory(update.bytes, GooString(password), GooString(password));
        reopened->isOk()) {
        std::unique_ptr<GooString> title = reopened->getDocInfoStringEntry("Title");
        if (!title || *title != "veldrin save test") {
            outcome.failures.push_back("incremental update lost the edited Title");
        }
    }

    std::string output;
    // The source is checked with the same password to set the standard for both saved files.
    const int inputStatus = qpdfCheck(path.string(), password, &output);
    // The workers share one directory, and the index keeps their files apart.
    const std::string base = tempDir + "/" + std::to_string(index);
    writeFileBytes(base + "-rewrite.pdf", rewrite.bytes);
    writeFileBytes(base + "-update.pdf", update.bytes);
    checkWithQpdf("rewrite", base + "-rewrite.pdf", password, inputStatus, &outcome);
    checkWithQpdf("incremental update", base + "-update.pdf", password, inputStatus, &outcome);
    fs::remove(base + "-rewrite.pdf");
    fs::remove(base + "-update.pdf");
    return outcome;
}

TEST(SaveCorpusTest, RewritesAndUpdatesReopenWithTheSameObjects)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed to check the saved files (install it with scripts/install-deps)";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus files under " << corpusDir;
    const std::vector<std::string> passwords = candidatePasswords();
    const std::string tempDir = processTempDir();

    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> opened { 0 };
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        Outcome outcome = saveAndCheck(files[i], passwords, tempDir, i);
        if (outcome.opened) {
            ++opened;
        }
        // The lock covers the merge alone; saveAndCheck() has finished by then, so files are
        // processed side by side.
        std::scoped_lock locked(mutex);
        for (const std::string &failure : outcome.failures) {
            failures.push_back(files[i].string() + ": " + failure);
        }
    });
    // Without a lower bound the test would pass even if hardly a file opened.
    EXPECT_GT(opened.load(), scaledToCorpusSubset(1000));
    // Workers finish in varying order; sorting keeps the report the same from run to run.
    std::sort(failures.begin(), failures.end());
    // At most 60 failures are printed, but the check below fails for any number and gives the
    // total.
    for (size_t i = 0; i < failures.size() && i < 60; ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " problems in " << opened.load() << " files";
}

}
