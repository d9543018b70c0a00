#pragma once

#include <chrono>

class PDFDoc;
class Stream;

// How far a walk may go. The deadline is soft: it is checked between pages,
// objects and blocks of decoded data, so a decoder that never returns is
// left to whoever runs the walk.
struct WalkLimits
{
    int maxPages = 100000;
    long long maxStreamBytes = 64LL << 20;
    long long maxTotalBytes = 1LL << 30;
    bool decodeStreams = true; // false: streams are counted but not decoded
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

struct WalkResult
{
    int pages = 0; // the document's page count
    int pagesWalked = 0;
    int objects = 0; // objects fetched that were not null
    int streams = 0;
    int streamsUnreadable = 0; // streams whose reset failed
    long long decodedBytes = 0;
    int fonts = 0;
    bool truncated = false; // a limit cut the walk short
};

// Reads everything of an opened document that the library can reach today:
// catalog entries, every page with its boxes, resources and annotations,
// every object of the cross-reference table, and every stream through its
// filters. A document that did not open is walked through its table when it
// has one.
WalkResult walkDocument(PDFDoc &doc, const WalkLimits &limits);

// Reads a stream through its filters up to limit bytes; -1 when its reset
// fails.
long long drainStream(Stream *stream, long long limit);
