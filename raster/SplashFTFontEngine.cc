#include "raster/SplashFTFontEngine.h"

#include "raster/SplashFTFontFile.h"

SplashFreeTypeEngine::SplashFreeTypeEngine(bool aaA, bool enableFreeTypeHintingA, bool enableSlightHintingA, FT_Library libA)
    : aa(aaA), enableFreeTypeHinting(enableFreeTypeHintingA), enableSlightHinting(enableSlightHintingA), lib(libA)
{
}

std::unique_ptr<SplashFreeTypeEngine> SplashFreeTypeEngine::create(bool aaA, bool enableFreeTypeHinting, bool enableSlightHinting)
{
    FT_Library libA = nullptr;
    if (FT_Init_FreeType(&libA) != 0) {
        return nullptr;
    }
    return std::unique_ptr<SplashFreeTypeEngine>(new SplashFreeTypeEngine(aaA, enableFreeTypeHinting, enableSlightHinting, libA));
}

SplashFreeTypeEngine::~SplashFreeTypeEngine()
{
    FT_Done_FreeType(lib);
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
    return SplashFTFontFile::loadWithGIDMap(this, std::move(id), src, {}, faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadOpenTypeCFFFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    return SplashFTFontFile::loadWithGIDMap(this, std::move(id), src, std::move(codeToGID), faceIndex);
}

SplashFontFile *SplashFreeTypeEngine::loadTrueTypeFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    return SplashFTFontFile::loadTrueType(this, std::move(id), src, std::move(codeToGID), faceIndex);
}
