#pragma once

#include "base/Export.h"

// What the first bytes of a font file or an embedded font stream say it is.
enum class FontFileKind
{
    Type1PFA = 0, // Type 1, ASCII form
    Type1PFB = 1, // Type 1, segmented binary form
    CFF8Bit = 2, // bare CFF, name-keyed
    CFFCID = 3, // bare CFF, CID-keyed
    TrueType = 4,
    TrueTypeCollection = 5,
    OpenTypeCFF8Bit = 6, // OpenType whose 'CFF ' table is name-keyed
    OpenTypeCFFCID = 7, // OpenType whose 'CFF ' table is CID-keyed
    Unknown = 8,
    OpenFailed = 9
};

VELDRIN_EXPORT FontFileKind probeFontFile(const char *path);

// getChar returns the next byte of the stream, or a negative value at its end.
VELDRIN_EXPORT FontFileKind probeFontStream(int (*getChar)(void *data), void *data);
