#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "fonts/GlobalParams.h"
#include "syntax/Object.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

// Process-wide set-up shared by the fuzz targets: no data directory, and
// every diagnostic dropped so that the fuzzer's output stays readable.
inline void setUpFuzzing()
{
    static const bool done = [] {
        globalParams = std::make_unique<GlobalParams>("/nonexistent");
        globalParams->setErrQuiet(true);
        setErrorCallback([](ErrorCategory, long long, const char *) { });
        return true;
    }();
    (void)done;
}

// The object of an input that is one object as PDF text, optionally followed
// by the keyword "stream", an end of line and the stored data, which make a
// dictionary a stream (its Filter applies). The input must outlive it.
inline Object objectFromFuzzInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t keyword = input.find("stream");
    const size_t objectEnd = keyword == std::string_view::npos ? size : keyword;

    Object obj;
    {
        Parser parser(nullptr, new MemStream(input.data(), 0, static_cast<long long>(objectEnd), Object::null()), false);
        obj = parser.getObj();
    }
    if (keyword != std::string_view::npos && obj.isDict()) {
        size_t start = keyword + 6;
        if (start < size && input[start] == '\r') {
            ++start;
        }
        if (start < size && input[start] == '\n') {
            ++start;
        }
        Stream *stream = new MemStream(input.data(), static_cast<long long>(start), static_cast<long long>(size - start), std::move(obj));
        obj = Object(stream->addFilters(stream->getDict()));
    }
    return obj;
}

// A PDF file of the given objects (numbered from 1; the first is the
// catalog) with a classic cross-reference table.
inline std::string assemblePdf(const std::vector<std::string> &objects)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xrefOffset = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return pdf;
}
