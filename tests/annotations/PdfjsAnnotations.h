#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/Object.h"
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
