#pragma once

#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/Export.h"

class SplashFontFile;
class SplashFontFileID;
class SplashFontSrc;

// The FreeType side of a font engine: one FT_Library per engine, so engines
// on different threads share nothing. The library starts with the first
// font: a page without text never maps FreeType's modules in.
class VELDRIN_EXPORT SplashFreeTypeEngine
{
public:
    static std::unique_ptr<SplashFreeTypeEngine> create(bool aaA, bool enableFreeTypeHinting, bool enableSlightHinting);
    ~SplashFreeTypeEngine();
    SplashFreeTypeEngine(const SplashFreeTypeEngine &) = delete;
    SplashFreeTypeEngine &operator=(const SplashFreeTypeEngine &) = delete;

    SplashFontFile *loadType1Font(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex);
    SplashFontFile *loadType1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex);
    SplashFontFile *loadOpenTypeT1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex);
    SplashFontFile *loadCIDFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, int faceIndex);
    SplashFontFile *loadOpenTypeCFFFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex);
    SplashFontFile *loadTrueTypeFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex);

    bool getAA() const { return aa; }
    void setAA(bool aaA) { aa = aaA; }
    bool getHinting() const { return enableFreeTypeHinting; }
    bool getSlightHinting() const { return enableSlightHinting; }
    // Null when FreeType cannot be initialised.
    FT_Library getLib();

private:
    SplashFreeTypeEngine(bool aaA, bool enableFreeTypeHintingA, bool enableSlightHintingA);

    bool aa;
    bool enableFreeTypeHinting;
    bool enableSlightHinting;
    FT_Library lib = nullptr;
    bool libTried = false;
};
