#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "raster/SplashFont.h"

class SplashFontFile;
class SplashFontFileID;
class SplashFontSrc;
class SplashFreeTypeEngine;

// Loads font files and keeps the 16 most recently used scaled fonts of one
// document. Loaders consume the id; a file source is unref'd once before
// they return, a buffer source is left to the caller.
class VELDRIN_EXPORT SplashFontEngine
{
public:
    static constexpr int fontCacheSize = 16;

    SplashFontEngine(bool enableFreeType, bool enableFreeTypeHinting, bool enableSlightHinting, bool aa);
    ~SplashFontEngine();
    SplashFontEngine(const SplashFontEngine &) = delete;
    SplashFontEngine &operator=(const SplashFontEngine &) = delete;

    // The file of a cached font with this id, or null.
    SplashFontFile *getFontFile(const SplashFontFileID &id);

    // enc: the 256 glyph names by code (entries may be null).
    SplashFontFile *loadType1Font(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex = 0);
    SplashFontFile *loadType1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex = 0);
    SplashFontFile *loadOpenTypeT1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex = 0);
    // Character codes are CIDs used as glyph indexes.
    SplashFontFile *loadCIDFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, int faceIndex = 0);
    SplashFontFile *loadOpenTypeCFFFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex = 0);
    SplashFontFile *loadTrueTypeFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex = 0);

    // The font of fontFile for the text matrix and the CTM's linear part,
    // from the cache or new (the least recently used of 16 is dropped). A
    // non-finite matrix gives no font; a file that no font holds then goes.
    SplashFont *getFont(SplashFontFile *fontFile, const double *textMat, const double *ctm);

    bool getAA() const;
    void setAA(bool aa);

    SplashFont *getCachedFont(int i) const { return fontCache[i]; }

private:
    SplashFontFile *finishLoad(SplashFontFile *fontFile, SplashFontSrc *src);
    // Deletes a font that leaves the cache, keeping its glyphs for a later
    // font of the same file and matrices.
    void retireFont(SplashFont *font);
    // Drops the kept glyphs of a file that is about to be deleted.
    void forgetFile(const SplashFontFile *file);
    // Gives a new font the kept glyphs of its file and matrices, if any.
    void reviveGlyphs(SplashFont *font);

    SplashFont *fontCache[fontCacheSize] = {};
    // The most recently loaded files, each with a reference of its own: a
    // file whose scaled fonts all left the cache is found again here rather
    // than loaded anew (long documents cycle through more than 16 sizes).
    static constexpr int recentFileCount = 64;
    SplashFontFile *recentFiles[recentFileCount] = {};
    // Glyph caches of fonts deleted from the cache, most recent first, by
    // file pointer (dropped before their file goes) and matrices: long
    // documents cycle through more than 16 sizes, and each return would
    // otherwise render its glyphs again.
    struct RetiredGlyphs
    {
        const SplashFontFile *file;
        double mat[4];
        double textMat[4];
        bool aa;
        SplashGlyphCacheData data;
    };
    static constexpr long long retiredBudget = 6 * 1024 * 1024;
    std::vector<RetiredGlyphs> retired;
    long long retiredBytes = 0;
    std::unique_ptr<SplashFreeTypeEngine> ftEngine;
};
