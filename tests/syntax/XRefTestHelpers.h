#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Lexer.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/ObjectText.h"
#include "tests/support/PdfBuilder.h"

// A document held in memory with its table, as the document opener would
// build it: the stream starts at the header, the table at startxref.
struct OpenedTable
{
    std::string bytes;
    std::unique_ptr<BaseStream> stream;
    std::unique_ptr<XRef> xref;
    bool wasReconstructed = false;
    int rebuilds = 0;

    OpenedTable(std::string bytesA, long long startxref, long long headerOffset = 0, bool reconstruct = false)
        : bytes(std::move(bytesA))
    {
        stream = std::make_unique<MemStream>(bytes.data(), headerOffset, static_cast<long long>(bytes.size()) - headerOffset,
                                             Object::null());
        xref = std::make_unique<XRef>(stream.get(), startxref, 0, &wasReconstructed, reconstruct, [this]() { ++rebuilds; });
    }
    ~OpenedTable() { xref.reset(); }
};

// Where the document opener would start: the "%PDF-" header within the first
// kilobyte (0 when absent) and the last "startxref" value in the file's tail
// (0 when absent, which makes the table rebuild itself).
struct TableLocation
{
    long long headerOffset = 0;
    long long startxref = 0;
};

inline TableLocation locateTable(const std::string &bytes)
{
    TableLocation loc;
    const size_t header = bytes.substr(0, 1024).find("%PDF-");
    loc.headerOffset = header == std::string::npos ? 0 : static_cast<long long>(header);
    const size_t tail = bytes.size() > 24576 ? bytes.size() - 24576 : 0;
    const size_t at = bytes.rfind("startxref");
    if (at != std::string::npos && at >= tail) {
        size_t p = at + 9;
        while (p < bytes.size() && Lexer::isSpace(bytes[p] & 0xff)) {
            ++p;
        }
        long long value = 0;
        while (p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9' && value < (1LL << 40)) {
            value = value * 10 + (bytes[p++] - '0');
        }
        loc.startxref = value;
    }
    return loc;
}

inline std::unique_ptr<OpenedTable> openBuilt(PdfBuilder &builder, PdfBuilder::XRefStyle style = PdfBuilder::XRefStyle::Table)
{
    std::string bytes = builder.build(style);
    return std::make_unique<OpenedTable>(std::move(bytes), builder.startxref(), builder.headerOffset());
}

inline std::string streamText(Stream *str)
{
    std::string out;
    if (!str->reset()) {
        return "<reset failed>";
    }
    for (int c = str->getChar(); c != EOF; c = str->getChar()) {
        out.push_back(static_cast<char>(c));
    }
    str->close();
    return out;
}

// The model's text parsed the same way, to compare with what a fetch gives.
inline std::string describeModel(const PdfBuilder::ObjectModel &m)
{
    Parser parser(nullptr, new MemStream(m.body.data(), 0, static_cast<long long>(m.body.size()), Object::null()), false);
    std::string text = describe(parser.getObj());
    return m.kind == PdfBuilder::Kind::Plain ? text : "stream" + text;
}
