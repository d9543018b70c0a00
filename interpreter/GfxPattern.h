#pragma once

#include <memory>

#include "base/Export.h"

// What a Pattern colour space paints with: a tiling pattern (type 1) or a
// shading pattern (type 2). Patterns are immutable once made.
class VELDRIN_EXPORT GfxPattern
{
public:
    GfxPattern(int typeA, int patternRefNumA) : type(typeA), patternRefNum(patternRefNumA) { }
    GfxPattern(const GfxPattern &) = delete;
    GfxPattern &operator=(const GfxPattern &) = delete;
    virtual ~GfxPattern();

    // A new pattern of the same kind, owned by the caller.
    virtual std::unique_ptr<GfxPattern> copy() const = 0;

    int getType() const { return type; }
    // The object number the pattern was read from; -1 for a direct object.
    int getPatternRefNum() const { return patternRefNum; }

private:
    int type;
    int patternRefNum;
};
