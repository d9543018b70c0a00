/*
 * Compares file attachment annotations with what pdf.js reads from the same corpus files. For each
 * file one map of attachments is built from our reader and one from the pdf.js output, both keyed
 * by page and annotation id, and the union of the keys is walked so that an entry known to one
 * side alone counts as a miss. The per-file work uses local variables and joins the shared totals
 * at the end, since the callback may run on several threads. Misses are printed, and the test
 * passes when enough files were compared and 99 percent of the attachments agree.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "annotations/AnnotFileAttachment.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/FileSpec.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Stream.h"
#include "tests/annotations/PdfjsAnnotations.h"
#include "tests/support/Corpus.h"

namespace fs = std::filesystem;

namespace {

struct Attachment
{
    std::string icon;
    std::string fileName; // UTF-8
    // Tells an embedded file of zero bytes from one that could not be read; in both cases bytes is
    // empty.
    bool embedded = false;
    std::string bytes;
};

// Our file attachments of the first 50 pages, by page and pdf.js id.
std::map<std::string, Attachment> ourAttachments(PDFDoc *doc)
{
    std::map<std::string, Attachment> result;
    forEachListedAnnotation(doc, [&](int, const std::string &key, Annot *annot) {
        auto *attachment = dynamic_cast<AnnotFileAttachment *>(annot);
        if (!attachment) {
            return;
        }
        Attachment a;
        a.icon = attachment->getName()->toStr();
        // A file specification that cannot be used leaves fileName empty, but the attachment is
        // still entered in the map, so the difference shows up in the comparison.
        FileSpec spec(attachment->getFile());
        if (spec.isOk() && spec.getFileName()) {
            a.fileName = TextStringToUtf8(spec.getFileName()->toStr());
        }
        EmbFile *file = spec.getEmbeddedFile();
        // The stream must be reset before it is read, and embedded is set only when that worked.
        if (file && file->isOk() && file->streamObject()->streamReset()) {
            const std::vector<unsigned char> bytes = file->stream()->toUnsignedChars();
            file->stream()->close();
            a.embedded = true;
            a.bytes.assign(bytes.begin(), bytes.end());
        }
        result[key] = std::move(a);
    });
    return result;
}

bool mentionsAttachments(const fs::path &path)
{
    // Searches the raw bytes without parsing, so a name inside a compressed stream is not seen.
    // That is enough for its use below, where a file is skipped only if our reader found no
    // attachment either.
    const std::string bytes = readFileBytes(path.string());
    return bytes.find("FileAttachment") != std::string::npos;
}

// Icon name, file name and file bytes of every file attachment against
// pdf.js, on the corpus files that have any.
TEST(AnnotMediaPdfjsTest, FileAttachmentsAgreeWithPdfjs)
{
    std::string why;
    ASSERT_TRUE(havePdfjs(&why)) << why;
    std::mutex lock;
    std::vector<std::string> misses, unreadable;
    // These counters are atomic and the two lists share one mutex, because callbacks may finish
    // side by side.
    std::atomic<int> filesCompared = 0, compared = 0, agreeing = 0;
    QuietErrors quiet;
    forEachOpenCorpusFile([&](PDFDoc &doc, const fs::path &path) {
        const std::map<std::string, Attachment> ours = ourAttachments(&doc);
        // Saves a pdf.js run for files where neither our reader nor the raw search gives a sign of
        // an attachment.
        if (ours.empty() && !mentionsAttachments(path)) {
            return;
        }
        // The map points into annots, so that vector must stay alive and unchanged until the
        // comparison is done.
        std::map<std::string, const JsonValue *> theirs;
        bool opened = false;
        const std::vector<JsonValue> annots = pdfjsAnnotations(path.string(), &opened);
        if (!opened) {
            std::scoped_lock locked(lock);
            unreadable.push_back(fs::relative(path, VELDRIN_CORPUS_DIR).string());
            return;
        }
        for (const JsonValue &annot : annots) {
            const JsonValue *subtype = jsonString(annot, "subtype");
            if (subtype && subtype->string == "FileAttachment") {
                theirs[pdfjsKey(annot)] = &annot;
            }
        }
        if (ours.empty() && theirs.empty()) {
            return;
        }
        std::vector<std::string> fileMisses;
        int fileCompared = 0, fileAgreeing = 0;
        const std::set<std::string> keys = unionKeys(ours, theirs);
        for (const std::string &key : keys) {
            ++fileCompared;
            std::string why;
            auto mine = ours.find(key);
            auto other = theirs.find(key);
            // Both lookups must have succeeded before either iterator is dereferenced in the other
            // branch.
            if (mine == ours.end() || other == theirs.end()) {
                why = mine == ours.end() ? " only pdf.js lists it" : " only we list it";
            } else {
                const JsonValue &t = *other->second;
                const JsonValue *name = jsonString(t, "name");
                if (!name || name->string != mine->second.icon) {
                    why += " icon " + mine->second.icon + "/" + (name ? name->string : "-");
                }
                const JsonValue *file = t.get("file");
                const JsonValue *rawName = file ? jsonString(*file, "rawFilename") : nullptr;
                if (!rawName || rawName->string != mine->second.fileName) {
                    why += " file name '" + mine->second.fileName + "'/'" + (rawName ? rawName->string : "-") + "'";
                }
                const JsonValue *size = file ? file->get("size") : nullptr;
                const JsonValue *hash = file ? file->get("hash") : nullptr;
                // pdf.js gives a size only with readable content, so its presence is matched
                // against embedded. When both sides have content, length and hash must agree too.
                if ((size != nullptr) != mine->second.embedded) {
                    why += mine->second.embedded ? " only we read the bytes" : " only pdf.js reads the bytes";
                } else if (size && (size->number != static_cast<double>(mine->second.bytes.size()) || !hash || hash->number != fnv1a(mine->second.bytes))) {
                    why += " bytes differ (" + std::to_string(mine->second.bytes.size()) + "/" + std::to_string(static_cast<long long>(size->number)) + ")";
                }
            }
            if (why.empty()) {
                ++fileAgreeing;
            } else {
                fileMisses.push_back(fs::relative(path, VELDRIN_CORPUS_DIR).string() + " " + key + ":" + why);
            }
        }
        ++filesCompared;
        compared += fileCompared;
        agreeing += fileAgreeing;
        // Taken only after the slow comparison, so threads wait on each other just for the append.
        std::scoped_lock locked(lock);
        misses.insert(misses.end(), fileMisses.begin(), fileMisses.end());
    });
    // Files may finish in any order; sorting makes the printed list the same from run to run.
    std::sort(misses.begin(), misses.end());
    std::cout << "files with attachments: " << filesCompared << ", attachments: " << compared << ", agreeing: " << agreeing << "\n";
    for (const std::string &miss : misses) {
        std::cout << "  miss: " << miss << "\n";
    }
    for (const std::string &file : unreadable) {
        std::cout << "  pdf.js cannot open: " << file << "\n";
    }
    EXPECT_GE(filesCompared, scaledToCorpusSubset(15));
    // With 200 attachments compared, for example, at least 198 must agree. The minimum number of
    // files above keeps an empty run from passing.
    EXPECT_GE(agreeing, 0.99 * compared);
}

} // namespace
