#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Object.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

// What pdf.js's getAnnotations reads from the first 50 pages of a file
// (tests/annotations/pdfjs_annotations.mjs): one JSON object per
// annotation. *opened tells whether pdf.js could open the file.
inline std::vector<JsonValue> pdfjsAnnotations(const std::string &path, bool *opened)
{
    *opened = false;
    int status = 0;
    const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/annotations/pdfjs_annotations.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null", &status);
    std::vector<JsonValue> annots;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::optional<JsonValue> value = parseJson(line);
        *opened = *opened || (value && value->isObject() && value->get("pages"));
        if (value && value->isObject() && value->get("page") && value->get("id")) {
            annots.push_back(std::move(*value));
        }
    }
    return annots;
}

// The id pdf.js gives an indirect annotation ("12R", with the generation
// after the R when it is not 0).
inline std::string pdfjsId(Ref ref)
{
    return std::to_string(ref.num) + "R" + (ref.gen ? std::to_string(ref.gen) : std::string());
}

// pdf.js's id of the n-th (from 1) direct annotation of a 1-based page.
inline std::string pdfjsDirectId(int page, int n)
{
    return "annot_p" + std::to_string(page - 1) + "_" + std::to_string(n);
}

// The hash the script writes for attached files (32-bit FNV-1a).
inline uint32_t fnv1a(const std::string &bytes)
{
    uint32_t h = 0x811c9dc5u;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 0x01000193u;
    }
    return h;
}

inline const JsonValue *jsonString(const JsonValue &object, const char *key)
{
    const JsonValue *value = object.get(key);
    return value && value->isString() ? value : nullptr;
}

// The page and id pdf.js gives an entry of its list ("3:12R").
inline std::string pdfjsKey(const JsonValue &annot)
{
    const JsonValue *page = annot.get("page");
    const JsonValue *id = annot.get("id");
    return std::to_string(page && page->isNumber() ? static_cast<int>(page->number) : 0) + ":" + (id && id->isString() ? id->string : std::string());
}

// Each annotation of our lists of the first 50 pages with the key pdf.js's
// entry for it has.
inline void forEachListedAnnotation(PDFDoc *doc, const std::function<void(int page, const std::string &key, Annot *annot)> &visit)
{
    for (int p = 1; p <= std::min(doc->getNumPages(), 50); ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            continue;
        }
        int direct = 0;
        for (Annot *annot : page->getAnnots()->getAnnots()) {
            direct += annot->getHasRef() ? 0 : 1;
            visit(p, std::to_string(p) + ":" + (annot->getHasRef() ? pdfjsId(annot->getRef()) : pdfjsDirectId(p, direct)), annot);
        }
    }
}

// Runs work on every corpus file below 20 MB that opens and is not
// encrypted, on up to eight threads.
inline void forEachOpenCorpusFile(const std::function<void(PDFDoc &doc, const std::filesystem::path &path)> &work)
{
    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        if (std::filesystem::file_size(files[i]) > (20 << 20)) {
            return;
        }
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        if (doc.isOk() && !doc.isEncrypted()) {
            work(doc, files[i]);
        }
    });
}

// The keys of both maps.
template<typename A, typename B>
std::set<std::string> unionKeys(const std::map<std::string, A> &a, const std::map<std::string, B> &b)
{
    std::set<std::string> keys;
    for (const auto &entry : a) {
        keys.insert(entry.first);
    }
    for (const auto &entry : b) {
        keys.insert(entry.first);
    }
    return keys;
}
