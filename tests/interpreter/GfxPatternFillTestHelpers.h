#pragma once

#include <set>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "tests/support/RecordingOutputDev.h"

// The recording device with the answers the pattern and shading fills ask
// for: which shading types it takes (it still refuses each fill, so the
// offers are recorded and the software fill runs), whether tiling patterns
// are offered to it, and a vector anti-aliasing flag it keeps.
class FillRecordingDev : public RecordingOutputDev
{
public:
    std::set<int> offeredTypes;
    bool offerTiles = false;
    bool antialias = false;

    bool handlesShadingType(int type) override
    {
        RecordingOutputDev::handlesShadingType(type);
        return offeredTypes.count(type) != 0;
    }
    bool handlesTilingPatterns() override { return offerTiles; }
    bool getVectorAntialias() override { return antialias; }
    void setVectorAntialias(bool vaa) override
    {
        antialias = vaa;
        RecordingOutputDev::setVectorAntialias(vaa);
    }
};

// Counts what a fill sends without keeping a trace: for fills of a million
// pieces.
class FillCountingDev : public OutputDev
{
public:
    long long fills = 0;
    long long colorUpdates = 0;

    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return false; }
    bool interpretsType3Chars() override { return false; }
    void fill(GfxState *) override { ++fills; }
    void updateFillColor(GfxState *) override { ++colorUpdates; }
};

// Displays page 1 at 72 dpi onto the device, optionally with an abort check.
inline void displayFirstPage(PDFDoc *doc, OutputDev *dev, bool (*abortCheck)(void *) = nullptr, void *abortData = nullptr)
{
    doc->displayPage(dev, 1, 72, 72, 0, true, false, false, abortCheck, abortData);
}

// An abort check that answers true from its n-th call on.
struct AbortAfter
{
    int calls = 0;
    int limit = 0;
    static bool check(void *data)
    {
        auto *self = static_cast<AbortAfter *>(data);
        return ++self->calls >= self->limit;
    }
};

// The part of a recorded line after "key=", up to the next space.
inline std::string fieldOf(const std::string &line, const std::string &key)
{
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + key.size() + 2;
    size_t end = start;
    int depth = 0;
    while (end < line.size() && (depth > 0 || line[end] != ' ')) {
        depth += line[end] == '[' || line[end] == '(';
        depth -= line[end] == ']' || line[end] == ')';
        ++end;
    }
    return line.substr(start, end - start);
}
