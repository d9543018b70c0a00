/*
 * Opens FreeType faces from a font on disk or in memory and pairs each with a table from character
 * codes to glyph indexes. The loaders share openFace and differ in where the table comes from and
 * in the TrueType and Type 1 flags they set. The resulting object owns its face and creates fonts
 * that draw from it, while mapCodeToGID turns a code into an index checked against that face.
 */
#include "raster/SplashFTFontFile.h"

#include "base/FreeTypeFace.h"
#include "fonts/GfxFont.h"
#include "raster/SplashFTFont.h"
#include "raster/SplashFTFontEngine.h"

SplashFTFontFile::SplashFTFontFile(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *srcA, FT_Face faceA, std::vector<int> &&codeToGIDA,
                                   bool trueTypeA, bool type1A)
    : SplashFontFile(std::move(idA), srcA), engine(engineA), face(faceA), codeToGID(std::move(codeToGIDA)), trueType(trueTypeA), type1(type1A)
{
}

SplashFTFontFile::~SplashFTFontFile()
{
    // FreeType needs the library that opened the face to be alive here, so the engine must outlive
    // this object.
    FT_Done_Face(face);
}

FT_Face SplashFTFontFile::openFace(SplashFreeTypeEngine *engineA, SplashFontSrc *src, int faceIndex)
{
    // Negative indexes are FreeType's queries, the high half its named
    // instances: neither is a face a document can name.
    if (!engineA || !src || faceIndex < 0 || faceIndex > 0xffff) {
        return nullptr;
    }
    FT_Library lib = engineA->getLib();
    if (!lib) {
        return nullptr;
    }
    FT_Face faceA = nullptr;
    FT_Error err;
    if (src->isFile()) {
        err = ft_new_face_from_file(lib, src->getFileName().c_str(), faceIndex, &faceA);
    } else {
        const std::vector<unsigned char> &buf = src->getBuf();
        if (buf.empty()) {
            return nullptr;
        }
        // FreeType reads from this buffer without copying it, so the bytes must stay in place for
        // as long as the face is open.
        err = FT_New_Memory_Face(lib, buf.data(), static_cast<FT_Long>(buf.size()), faceIndex, &faceA);
    }
    return err == 0 ? faceA : nullptr;
}

SplashFontFile *SplashFTFontFile::loadFromEncoding(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, const char **enc, int faceIndex)
{
    FT_Face faceA = openFace(engineA, src, faceIndex);
    if (!faceA) {
        return nullptr;
    }
    // Codes with no name keep index 0, not -1, so mapCodeToGID passes them on as glyph 0.
    std::vector<int> map(256, 0);
    for (int i = 0; enc && i < 256; ++i) {
        if (!enc[i]) {
            continue;
        }
        map[i] = static_cast<int>(FT_Get_Name_Index(faceA, enc[i]));
        // FT_Get_Name_Index answers 0 for a name the face lacks, so 0 leads to one more try under
        // the alternate name.
        if (map[i] == 0) {
            if (const char *alt = GfxFont::getAlternateName(enc[i])) {
                map[i] = static_cast<int>(FT_Get_Name_Index(faceA, alt));
            }
        }
    }
    return new SplashFTFontFile(engineA, std::move(idA), src, faceA, std::move(map), false, true);
}

SplashFontFile *SplashFTFontFile::loadWithGIDMap(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, std::vector<int> &&codeToGIDA, int faceIndex)
{
    FT_Face faceA = openFace(engineA, src, faceIndex);
    if (!faceA) {
        return nullptr;
    }
    return new SplashFTFontFile(engineA, std::move(idA), src, faceA, std::move(codeToGIDA), false, false);
}

SplashFontFile *SplashFTFontFile::loadTrueType(SplashFreeTypeEngine *engineA, std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *src, std::vector<int> &&codeToGIDA, int faceIndex)
{
    FT_Face faceA = openFace(engineA, src, faceIndex);
    if (!faceA) {
        return nullptr;
    }
    return new SplashFTFontFile(engineA, std::move(idA), src, faceA, std::move(codeToGIDA), true, false);
}

std::unique_ptr<SplashFont> SplashFTFontFile::createFont(const double *mat, const double *textMat)
{
    auto font = std::make_unique<SplashFTFont>(this, mat, textMat);
    // The cache is sized from the glyph box, so this waits until the constructor has run.
    font->initCache();
    return font;
}

int SplashFTFontFile::mapCodeToGID(int c) const
{
    // Maps hold -1 for codes without a glyph; codes past the map are glyph
    // indexes themselves, and FreeType gets only indexes the face has.
    long long gid = c;
    // With a 256-entry map, code 300 becomes glyph 300, and is refused below if the face has 300
    // glyphs or fewer.
    if (c >= 0 && static_cast<size_t>(c) < codeToGID.size()) {
        gid = codeToGID[c];
    }
    if (gid < 0 || gid >= face->num_glyphs) {
        return -1;
    }
    return static_cast<int>(gid);
}
