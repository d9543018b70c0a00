#pragma once

#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "raster/SplashFontFile.h"

class SplashFreeTypeEngine;

// A FreeType face of a font file with its code-to-glyph map. Fonts of the
// file share the face, each with its own size object.
class VELDRIN_EXPORT SplashFTFontFile : public SplashFontFile
{
public:
    // enc: 256 glyph names by code; the map is built from them.
    static SplashFontFile *loadFromEncoding(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, const char **enc, int faceIndex);
    static SplashFontFile *loadWithGIDMap(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, std::vector<int> &&codeToGIDA, int faceIndex);
    static SplashFontFile *loadTrueType(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, std::vector<int> &&codeToGIDA, int faceIndex);

    ~SplashFTFontFile() override;

    std::unique_ptr<SplashFont> createFont(const double *mat, const double *textMat) override;

    // The glyph index of code c, or -1 when the face has no such glyph.
    int mapCodeToGID(int c) const;

    SplashFreeTypeEngine *getEngine() const { return engine; }
    FT_Face getFace() const { return face; }
    bool isTrueType() const { return trueType; }
    bool isType1() const { return type1; }
    const std::vector<int> &getCodeToGID() const { return codeToGID; }

private:
    SplashFTFontFile(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *srcA, FT_Face faceA, std::vector<int> &&codeToGIDA, bool trueTypeA,
                     bool type1A);
    static FT_Face openFace(SplashFreeTypeEngine *engineA, SplashFontSrc *src, int faceIndex);

    SplashFreeTypeEngine *engine;
    FT_Face face;
    std::vector<int> codeToGID;
    bool trueType;
    bool type1;
};
