/*
 * Walks a directory tree for PDF files and turns each JBIG2 stream object in them into bytes a
 * decoder can take. findCorpusStreams searches each file for objects naming the filter and passes
 * them to loadStream, which gets dictionary, data and globals through qpdf. declaredPixels works
 * apart from this on loaded data, reading only segment headers, so that a caller can leave out
 * huge pages before decoding them.
 */
#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/filters/CorpusStreams.h"

// The JBIG2 streams of the corpus, extracted with qpdf, for the corpus test
// and the benchmark.
namespace jbig2corpus {

using namespace corpus;

struct CorpusStream
{
    std::string file;
    int object = 0;
    Bytes data;
    Bytes globals;
    // Tells whether globals may be used; it stays false when the dictionary names none or qpdf
    // could not deliver them.
    bool hasGlobals = false;
};

// The stream's raw data with the filters before JBIG2Decode undone; false
// when the object is no usable JBIG2 stream.
inline bool loadStream(const std::string &file, int object, CorpusStream *s, std::string *problem)
{
    int status = 0;
    const std::string dict = qpdfObject(file, object, &status);
    if (status != 0 || dict.find("/JBIG2Decode") == std::string::npos) {
        return false;
    }
    // From here on a false return leaves s partly filled, so the caller has to discard it.
    s->file = file;
    s->object = object;
    s->data = qpdfRaw(file, object, &status);
    if (status != 0) {
        return false;
    }
    const size_t filter = dict.find("/Filter");
    // 7 is the length of "/Filter". A single name instead of an array means there is no earlier
    // filter to undo.
    const size_t open = filter == std::string::npos ? filter : dict.find_first_not_of(" \r\n", filter + 7);
    if (open != std::string::npos && dict[open] == '[') {
        const std::string filters = dict.substr(open + 1, dict.find(']', open) - open - 1);
        const size_t jbig2 = filters.find("/JBIG2Decode");
        const size_t flate = filters.find("/FlateDecode");
        // Positions give the filter order: in " /FlateDecode /JBIG2Decode " they are 1 and 14. A
        // missing name yields npos, the largest value, and so never counts as earlier.
        if (flate < jbig2) {
            const test::ZlibResult inflated = test::zlibInflate(s->data.data(), s->data.size(), 64 << 20);
            s->data = inflated.output;
        } else if (filters.find('/') < jbig2) {
            // The one failure that is reported; the other false returns leave problem untouched.
            if (problem) {
                *problem = file + " object " + std::to_string(object) + ": filter chain " + filters + " not supported";
            }
            return false;
        }
    }
    const size_t globals = dict.find("/JBIG2Globals");
    int globalsObject = 0;
    int generation = 0;
    char r = 0;
    // Accepts only an indirect reference such as "12 0 R", starting 13 characters on, after the
    // key itself. Anything else leaves the stream without globals but still loads it.
    if (globals != std::string::npos && std::sscanf(dict.c_str() + globals + 13, " %d %d %c", &globalsObject, &generation, &r) == 3 && r == 'R') {
        s->globals = qpdfRaw(file, globalsObject, &status);
        s->hasGlobals = status == 0;
    }
    return true;
}

// The page size from the first page information segment, 0 when none is
// found in the first segments.
inline unsigned long long declaredPixels(const Bytes &d)
{
    size_t p = 0;
    // The shortest segment header has 11 bytes: number 4, flags 1, reference count 1, page 1 and
    // length 4.
    for (int n = 0; n < 8 && p + 11 <= d.size(); ++n) {
        const uint32_t number = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
        const unsigned int flags = d[p + 4];
        unsigned int refs = d[p + 5] >> 5;
        p += 6;
        // 7 marks the long form of the reference count, which is not parsed here.
        if (refs == 7) {
            return 0;
        }
        // Reference size depends on the segment's own number. Segment 2 with one reference and a
        // short page field skips 1 + 1 bytes.
        p += refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4) + ((flags & 0x40) ? 4 : 1);
        // References and a 4-byte page field can push p beyond the 11 bytes checked above.
        if (p + 4 > d.size()) {
            return 0;
        }
        const uint32_t length = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
        p += 4;
        if ((flags & 0x3f) == 48 && p + 8 <= d.size()) {
            const uint32_t w = (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
            const uint32_t h = (uint32_t(d[p + 4]) << 24) | (uint32_t(d[p + 5]) << 16) | (uint32_t(d[p + 6]) << 8) | d[p + 7];
            // A height of 0xffffffff means unknown and counts as 32767 rows. The product needs 64
            // bits: 100000 x 100000 would overflow 32.
            return static_cast<unsigned long long>(w) * (h == 0xffffffff ? 0x7fff : h);
        }
        p += length;
    }
    return 0;
}

// Every JBIG2 stream of the PDF files under corpus; problem lists the
// streams that could not be prepared.
inline std::vector<CorpusStream> findCorpusStreams(const std::filesystem::path &corpus, std::vector<std::string> *problems)
{
    std::vector<CorpusStream> streams;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        const std::string file = readFile(entry.path());
        for (int object : objectsNaming(file, "/JBIG2Decode")) {
            // A new object each time, so nothing from a failed load reaches the next stream.
            CorpusStream s;
            std::string problem;
            if (loadStream(entry.path().string(), object, &s, &problem)) {
                streams.push_back(std::move(s));
            } else if (!problem.empty() && problems) {
                problems->push_back(problem);
            }
        }
    }
    return streams;
}

} // namespace jbig2corpus
