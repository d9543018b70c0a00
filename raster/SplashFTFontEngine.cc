/*
 * Holds the FreeType library handle and the antialiasing and hinting settings, and sends each kind
 * of font to one of three SplashFTFontFile loaders: by encoding, by glyph map, or TrueType. The
 * engine passes itself along, and ownership of the id moves to the loader.
 */
#include "raster/SplashFTFontEngine.h"

#include "raster/SplashFTFontFile.h"

SplashFreeTypeEngine::SplashFreeTypeEngine(bool aaA, bool enableFreeTypeHintingA, bool enableSlightHintingA)
    : aa(aaA), enableFreeTypeHinting(enableFreeTypeHintingA), enableSlightHinting(enableSlightHintingA)
{
}

std::unique_ptr<SplashFreeTypeEngine> SplashFreeTypeEngine::create(bool aaA, bool enableFreeTypeHinting, bool enableSlightHinting)
{
    return std::unique_ptr<SplashFreeTypeEngine>(new SplashFreeTypeEngine(aaA, enableFreeTypeHinting, enableSlightHinting));
}

SplashFreeTypeEngine::~SplashFreeTypeEngine()
{
    // Ending the library also destroys the faces still open in it, so none of them may be used
    // afterwards.
    if (lib) {
        FT_Done_FreeType(lib);
    }
}

FT_Library SplashFreeTypeEngine::getLib()
{
    // The library starts on first use. libTried is set before the attempt, so a failure is not
    // retried and later calls return null.
    if (!libTried) {
        libTried = true;
        if (FT_Init_FreeType(&lib) != 0) {
            // A null handle also tells the destructor that there is nothing to end.
            lib = nullptr;
        }
    }
    return lib;
}

SplashFontFile *SplashFreeTypeEngine::loadType1Font(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return SplashFTFontFile::loadFromEncoding(this, std::move(id), src, enc, faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadType1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return SplashFTFontFile::loadFromEncoding(this, std::move(id), src, enc, faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadOpenTypeT1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return SplashFTFontFile::loadFromEncoding(this, std::move(id), src, enc, faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadCIDFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, int faceIndex)
{
    // This call brings no code map, so the loader gets an empty one.
    return SplashFTFontFile::loadWithGIDMap(this, std::move(id), src, {}, faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadOpenTypeCFFFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    // The map is moved on, so the caller should not rely on its contents afterwards.
    return SplashFTFontFile::loadWithGIDMap(this, std::move(id), src, std::move(codeToGID), faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadTrueTypeFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    return SplashFTFontFile::loadTrueType(this, std::move(id), src, std::move(codeToGID), faceIndex);
}
