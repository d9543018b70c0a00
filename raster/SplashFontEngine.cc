/*
 * Finds, loads and scales fonts and decides how long each result is kept. A file found by id or
 * freshly loaded goes to getFont, which scales it and keeps the font in fontCache in order of use.
 * A font pushed out there leaves its glyphs in retired for a later font of the same file and
 * matrices. Those entries hold a bare file pointer, so forgetFile has to run before the file is
 * deleted.
 */
#include "raster/SplashFontEngine.h"

#include <algorithm>
#include <cmath>

#include "raster/SplashFTFontEngine.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontFile.h"

SplashFontEngine::SplashFontEngine(bool enableFreeType, bool enableFreeTypeHinting, bool enableSlightHinting, bool aa)
{
    if (enableFreeType) {
        ftEngine = SplashFreeTypeEngine::create(aa, enableFreeTypeHinting, enableSlightHinting);
    }
}

SplashFontEngine::~SplashFontEngine()
{
    // Deleted directly, not through retireFont, as no later font could use the glyphs. The kept
    // glyphs may outlast their files here because releasing them does not follow the file pointer.
    for (SplashFont *&font : fontCache) {
        delete font;
        font = nullptr;
    }
    for (SplashFontFile *&file : recentFiles) {
        if (file) {
            file->decRefCnt();
            file = nullptr;
        }
    }
    for (RetiredGlyphs &r : retired) {
        r.data.release();
    }
}

void SplashFontEngine::forgetFile(const SplashFontFile *file)
{
    // A file can have several entries, one for each pair of matrices. Erasing moves the next entry
    // to i, so i grows in the other branch alone.
    for (size_t i = 0; i < retired.size();) {
        if (retired[i].file == file) {
            retiredBytes -= retired[i].data.bytes();
            retired[i].data.release();
            retired.erase(retired.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void SplashFontEngine::retireFont(SplashFont *font)
{
    if (!font) {
        return;
    }
    SplashFontFile *file = font->getFontFile();
    // Glyphs of a file that goes with this font could not be asked for again, and a new file at
    // the same address would match them by mistake.
    if (file->getRefCnt() == 1) {
        // The font holds the file's last reference.
        forgetFile(file);
        delete font;
        return;
    }
    // The cache and matrices live in the font, so they are taken out before it is deleted.
    // SplashGlyphCacheData has no destructor: r.data must be stored or released.
    RetiredGlyphs r{ file, {}, {}, font->isAA(), font->takeGlyphCache() };
    std::copy(font->getMatrix(), font->getMatrix() + 4, r.mat);
    std::copy(font->getTextMatrix(), font->getTextMatrix() + 4, r.textMat);
    delete font;
    // A cache above the whole budget, once at the front of the list, would push out the older
    // entries before going itself.
    if (!r.data.holdsGlyphs() || r.data.bytes() > retiredBudget) {
        r.data.release();
        return;
    }
    retiredBytes += r.data.bytes();
    retired.insert(retired.begin(), r);
    while (retiredBytes > retiredBudget) {
        retiredBytes -= retired.back().data.bytes();
        retired.back().data.release();
        retired.pop_back();
    }
}

void SplashFontEngine::reviveGlyphs(SplashFont *font)
{
    for (size_t i = 0; i < retired.size(); ++i) {
        RetiredGlyphs &r = retired[i];
        if (r.file == font->getFontFile() && r.aa == font->isAA() && std::equal(r.mat, r.mat + 4, font->getMatrix())
            && std::equal(r.textMat, r.textMat + 4, font->getTextMatrix())) {
            // The size is taken off while r.data still describes the cache, since adoption may
            // move it out. The release covers a refused adoption, which leaves the data here.
            retiredBytes -= r.data.bytes();
            font->adoptGlyphCache(r.data);
            r.data.release();
            retired.erase(retired.begin() + static_cast<long>(i));
            return;
        }
    }
}

SplashFontFile *SplashFontEngine::getFontFile(const SplashFontFileID &id)
{
    for (SplashFont *font : fontCache) {
        if (font && font->getFontFile()->getID().sameAs(id)) {
            return font->getFontFile();
        }
    }
    for (SplashFontFile *file : recentFiles) {
        if (file && file->getID().sameAs(id)) {
            return file;
        }
    }
    return nullptr;
}

SplashFontFile *SplashFontEngine::finishLoad(SplashFontFile *fontFile, SplashFontSrc *src)
{
    // A file source gives up its creator's reference whether or not loading worked. A loaded file
    // took its own in the constructor, so the count goes 1, 2, 1 on success and from 1 to 0 on
    // failure.
    if (src && src->isFile()) {
        src->unref();
    }
    if (fontFile) {
        fontFile->incRefCnt();
        // If this list holds the last reference, the file is about to be deleted and its kept
        // glyphs go first; a file that a font still uses lives on.
        if (SplashFontFile *oldest = recentFiles[recentFileCount - 1]) {
            if (oldest->getRefCnt() == 1) {
                forgetFile(oldest);
            }
            oldest->decRefCnt();
        }
        for (int j = recentFileCount - 1; j > 0; --j) {
            recentFiles[j] = recentFiles[j - 1];
        }
        recentFiles[0] = fontFile;
    }
    return fontFile;
}

SplashFontFile *SplashFontEngine::loadType1Font(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadType1Font(std::move(id), src, enc, faceIndex) : nullptr, src);
}

SplashFontFile *SplashFontEngine::loadType1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadType1CFont(std::move(id), src, enc, faceIndex) : nullptr, src);
}

SplashFontFile *SplashFontEngine::loadOpenTypeT1CFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, const char **enc, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadOpenTypeT1CFont(std::move(id), src, enc, faceIndex) : nullptr, src);
}

SplashFontFile *SplashFontEngine::loadCIDFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadCIDFont(std::move(id), src, faceIndex) : nullptr, src);
}

SplashFontFile *SplashFontEngine::loadOpenTypeCFFFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadOpenTypeCFFFont(std::move(id), src, std::move(codeToGID), faceIndex) : nullptr, src);
}

SplashFontFile *SplashFontEngine::loadTrueTypeFont(std::unique_ptr<SplashFontFileID> id, SplashFontSrc *src, std::vector<int> &&codeToGID, int faceIndex)
{
    return finishLoad(ftEngine ? ftEngine->loadTrueTypeFont(std::move(id), src, std::move(codeToGID), faceIndex) : nullptr, src);
}

SplashFont *SplashFontEngine::getFont(SplashFontFile *fontFile, const double *textMat, const double *ctm)
{
    if (!fontFile) {
        return nullptr;
    }
    double mat[4];
    // The text matrix times the CTM's linear part, with both y entries negated. A text matrix of
    // 12, 0, 0, 12 under a CTM of 1, 0, 0, -1 gives 12 for mat[0] and mat[3].
    mat[0] = textMat[0] * ctm[0] + textMat[1] * ctm[2];
    mat[1] = -(textMat[0] * ctm[1] + textMat[1] * ctm[3]);
    mat[2] = textMat[2] * ctm[0] + textMat[3] * ctm[2];
    mat[3] = -(textMat[2] * ctm[1] + textMat[3] * ctm[3]);
    bool finite = true;
    for (int i = 0; i < 4; ++i) {
        finite = finite && std::isfinite(mat[i]) && std::isfinite(textMat[i]);
    }
    // Finite entries can still overflow in this product, as 1e200 times 1e200 does.
    const double det = mat[0] * mat[3] - mat[1] * mat[2];
    if (!finite || !std::isfinite(det)) {
        // Only fonts keep files alive: one that none holds would leak.
        if (fontFile->getRefCnt() == 0) {
            forgetFile(fontFile);
            delete fontFile;
        }
        return nullptr;
    }
    // Done before the lookup, so that nearly singular matrices can share one cached font. A scale
    // of 0.05 has the determinant 0.0025 and is replaced by 0.01.
    if (std::fabs(det) < 0.01) {
        mat[0] = 0.01;
        mat[1] = 0;
        mat[2] = 0;
        mat[3] = 0.01;
    }

    for (int i = 0; i < fontCacheSize; ++i) {
        SplashFont *font = fontCache[i];
        if (font && font->matches(fontFile, mat, textMat)) {
            for (int j = i; j > 0; --j) {
                fontCache[j] = fontCache[j - 1];
            }
            fontCache[0] = font;
            return font;
        }
    }

    SplashFont *font = fontFile->createFont(mat, textMat).release();
    // This comes before the eviction below: retiring a font trims the list to its budget and could
    // drop the very entry this font needs.
    if (font) {
        reviveGlyphs(font);
    }
    retireFont(fontCache[fontCacheSize - 1]);
    for (int j = fontCacheSize - 1; j > 0; --j) {
        fontCache[j] = fontCache[j - 1];
    }
    fontCache[0] = font;
    return font;
}

bool SplashFontEngine::getAA() const
{
    return ftEngine && ftEngine->getAA();
}

void SplashFontEngine::setAA(bool aa)
{
    if (ftEngine) {
        ftEngine->setAA(aa);
    }
}
