// Fonts of the form's default resources: finding the fonts added earlier,
// embedding font files of the font directory as Type0 fonts, and adding
// fonts for the characters of a text.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <zlib.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "base/Error.h"
#include "base/FreeTypeFace.h"
#include "base/GooFile.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiIdentifier.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "forms/Form.h"
#include "forms/WidthSegmentBuilder.h"
#include "interpreter/GfxResources.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

// Set up when the library is loaded; every font added without a forced name
// carries it.
static const std::string kOurDictFontNamePrefix = "veldrinfont";

namespace {

// Must stay the one way to form the name: it is written as BaseFont when a font is added and
// compared with BaseFont when it is looked for. "Arial" and "Bold" give "Arial Bold"; an empty
// style adds no trailing space.
std::string joinedName(const std::string &family, const std::string &style)
{
    return style.empty() ? family : family + " " + style;
}

// The comparison is case-sensitive, so "A.TTF" is not accepted.
bool hasFontExtension(const std::string &path)
{
    if (path.size() < 4) {
        return false;
    }
    const std::string tail = path.substr(path.size() - 4);
    return tail == ".ttf" || tail == ".ttc" || tail == ".otf";
}

// The buffer first gets zlib's worst-case size, then shrinks to the length compress2 reports. On
// failure the content of out is not usable.
bool deflateBytes(const std::vector<char> &in, std::vector<char> *out)
{
    uLongf length = compressBound(static_cast<uLong>(in.size()));
    out->resize(length);
    if (compress2(reinterpret_cast<Bytef *>(out->data()), &length, reinterpret_cast<const Bytef *>(in.data()), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return false;
    }
    out->resize(length);
    return true;
}

// FreeType objects released on every path out of a call.
struct FreeTypeFace
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace()
    {
        // The face goes before the library it was opened from; FT_Done_FreeType would otherwise
        // have destroyed it already.
        if (face) {
            FT_Done_Face(face);
        }
        if (library) {
            FT_Done_FreeType(library);
        }
    }
};

// The faces of the font directory, by file name order: names come from the
// directory listing, never from a document.
struct DirectoryFace
{
    std::string path;
    int faceIndex;
    std::string family;
    std::string style;
};

// Calls visit for one face after another until it returns true. The FT_Face is closed right after
// the call, so a visitor must copy what it needs and not keep the handle.
template<typename Visit>
void forEachDirectoryFace(Visit visit)
{
    const std::string dir = GlobalParams::getFontDir();
    if (dir.empty()) {
        return;
    }
    std::error_code ec;
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError) && hasFontExtension(entry.path().string())) {
            paths.push_back(entry.path().string());
        }
    }
    // Directory listings have no fixed order; sorting makes the same font win on every run.
    std::sort(paths.begin(), paths.end());
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        return;
    }
    bool done = false;
    for (const std::string &path : paths) {
        // The real number of faces is known only once the first is open, so the loop starts with 1
        // and corrects it. A collection of 3 fonts is visited with indexes 0, 1 and 2. At most 64
        // faces of a file are tried, and a face that cannot be opened ends that file only.
        FT_Long faceCount = 1;
        for (FT_Long index = 0; index < faceCount && index < 64 && !done; ++index) {
            FT_Face face;
            if (ft_new_face_from_file(library, path.c_str(), index, &face)) {
                break;
            }
            faceCount = face->num_faces;
            DirectoryFace found { path, static_cast<int>(index), face->family_name ? face->family_name : "", face->style_name ? face->style_name : "" };
            done = visit(found, face);
            FT_Done_Face(face);
        }
        if (done) {
            break;
        }
    }
    FT_Done_FreeType(library);
}

// The standard-14 name for a family and style, as the font directory's
// table knows it ("Helvetica" "Bold" is Helvetica-Bold).
std::optional<std::string> standardFontFile(const std::string &family, const std::string &style)
{
    if (!globalParams) {
        return std::nullopt;
    }
    static const char *const names[] = { "Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",
                                         "Symbol", "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman", "ZapfDingbats" };
    // A DA's resource name such as "Helv" stands for its standard font.
    const char *abbreviated = style.empty() ? standardFontForFormResourceName(family) : nullptr;
    // A name without style is looked up as it stands unless it is a known abbreviation; with a
    // style the two are joined by a hyphen, so "Times" and "Italic" give "Times-Italic". Names
    // outside the table give no result, and the caller turns to the directory scan.
    const std::string wanted = abbreviated ? std::string(abbreviated) : style.empty() ? family : family + "-" + style;
    for (const char *name : names) {
        if (wanted == name) {
            return globalParams->findFontFile(name);
        }
    }
    return std::nullopt;
}

// An empty filepath in the result means nothing was found. The ignore list holds whole files, so
// ignoring a collection rules out all of its faces.
FamilyStyleFontSearchResult findFontFileForFamilyAndStyle(const std::string &family, const std::string &style, const std::vector<std::string> &ignore)
{
    auto ignored = [&](const std::string &path) { return std::find(ignore.begin(), ignore.end(), path) != ignore.end(); };
    FamilyStyleFontSearchResult result;
    // A standard font is taken only if its file has an extension that can be embedded; otherwise
    // the search continues among the directory's faces.
    if (std::optional<std::string> path = standardFontFile(family, style); path && hasFontExtension(*path) && !ignored(*path)) {
        result.filepath = *path;
        return result;
    }
    forEachDirectoryFace([&](const DirectoryFace &face, FT_Face) {
        if (ignored(face.path) || face.family != family) {
            return false;
        }
        // An empty style asks for the plain face, which fonts call "Regular" or leave unnamed. A
        // style that is given must match exactly.
        if (style.empty() ? (face.style != "Regular" && !face.style.empty()) : face.style != style) {
            return false;
        }
        result.filepath = face.path;
        result.faceIndex = face.faceIndex;
        return true;
    });
    return result;
}

UCharFontSearchResult scanForUChar(Unicode uChar)
{
    UCharFontSearchResult result;
    forEachDirectoryFace([&](const DirectoryFace &face, FT_Face ftFace) {
        // Glyph 0 is the missing glyph, so an index of 0 means the face lacks the character. A
        // face without a Unicode charmap cannot be asked and is passed over.
        if (FT_Select_Charmap(ftFace, FT_ENCODING_UNICODE) || FT_Get_Char_Index(ftFace, uChar) == 0) {
            return false;
        }
        result.filepath = face.path;
        result.faceIndex = face.faceIndex;
        result.family = face.family;
        result.style = face.style;
        return true;
    });
    return result;
}

// Layouts ask once per missing character and font size: the answers are
// kept per directory state, since every scan opens all faces.
UCharFontSearchResult findFontFileForUChar(Unicode uChar)
{
    static std::mutex cacheMutex;
    static std::map<std::pair<std::string, Unicode>, UCharFontSearchResult> cache;
    // The state the cache was filled for. It starts empty, while a real state contains at least
    // the line break, so the first call always sets it.
    static std::string cachedState;
    const std::string dir = GlobalParams::getFontDir();
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(dir, ec);
    // Directory and modification time together: a file added to or removed from the directory
    // normally changes the time and so discards old answers, including those that found nothing.
    // If the time cannot be read, the directory name alone counts.
    const std::string state = dir + '\n' + (ec ? std::string() : std::to_string(modified.time_since_epoch().count()));
    {
        std::scoped_lock locked(cacheMutex);
        // The size limit keeps the cache bounded over long sessions; it is simply emptied and
        // fills again.
        if (state != cachedState || cache.size() > 4096) {
            cache.clear();
            cachedState = state;
        }
        auto it = cache.find({ dir, uChar });
        if (it != cache.end()) {
            return it->second;
        }
    }
    // The scan runs without the lock, so a slow one does not hold up threads whose answer is
    // cached. Two threads may scan for the same character, which costs time but gives no conflict.
    UCharFontSearchResult result = scanForUChar(uChar);
    std::scoped_lock locked(cacheMutex);
    // Another thread may have moved the cache to a newer state during the scan; this answer is
    // then returned but not kept, as it belongs to the old one.
    if (state == cachedState) {
        cache[{ dir, uChar }] = result;
    }
    return result;
}

// code = Unicode for every two-byte code, so text extraction reads what the
// Identity-H codes mean.
std::vector<char> identityToUnicodeCMap()
{
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A bfrange block may hold at most 100 entries, so the 256 high bytes are split into blocks of
    // 100, 100 and 56.
    for (int block = 0; block < 256; block += 100) {
        const int count = std::min(100, 256 - block);
        cmap += std::to_string(count) + " beginbfrange\n";
        for (int high = block; high < block + count; ++high) {
            // One range for each high byte, because only the last byte may vary within a range.
            // For 0x41 the line is <4100> <41FF> <4100>.
            cmap += GooString::format("<{0:02X}00> <{0:02X}FF> <{0:02X}00>\n", high).toStr();
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return std::vector<char>(cmap.begin(), cmap.end());
}

} // namespace

// Finds only fonts whose resource key starts with our prefix, since those have the encoding
// written here; a document's own font with the same BaseFont is not taken. Returns the resource
// key, or an empty string.
std::string Form::findFontInDefaultResources(const std::string &fontFamily, const std::string &fontStyle) const
{
    if (!resDict.isDict()) {
        return {};
    }
    const std::string wanted = joinedName(fontFamily, fontStyle);
    Object fonts = resDict.dictLookup("Font");
    if (!fonts.isDict()) {
        return {};
    }
    Dict *fontDict = fonts.getDict();
    for (int i = 0; i < fontDict->getLength(); ++i) {
        const char *key = fontDict->getKey(i);
        if (std::strncmp(key, kOurDictFontNamePrefix.c_str(), kOurDictFontNamePrefix.size()) != 0) {
            continue;
        }
        Object font = fontDict->getVal(i);
        if (!font.isDict() || !font.getDict()->is("Font")) {
            continue;
        }
        Object baseFont = font.dictLookup("BaseFont");
        if (baseFont.isName() && wanted == baseFont.getName()) {
            return key;
        }
    }
    return {};
}

// Tries one font file after another until one can be embedded. Each failed file joins the ignore
// list, so the search cannot return it again and the loop ends. If none is left, the name is empty
// and the reference invalid.
Form::AddFontResult Form::addFontToDefaultResources(const std::string &fontFamily, const std::string &fontStyle, bool forceName)
{
    std::vector<std::string> ignore;
    FamilyStyleFontSearchResult found = findFontFileForFamilyAndStyle(fontFamily, fontStyle, ignore);
    while (!found.filepath.empty()) {
        AddFontResult result = addFontToDefaultResources(found.filepath, found.faceIndex, fontFamily, fontStyle, forceName);
        if (!result.fontName.empty()) {
            return result;
        }
        ignore.push_back(found.filepath);
        found = findFontFileForFamilyAndStyle(fontFamily, fontStyle, ignore);
    }
    return { std::string(), Ref::INVALID() };
}

// Embeds the file and enters the font in the form's resources. The caller must use the returned
// name, which can differ from the one asked for. Failure is reported by an empty name.
Form::AddFontResult Form::addFontToDefaultResources(const std::string &filepath, int faceIndex, const std::string &fontFamily, const std::string &fontStyle, bool forceName)
{
    const AddFontResult failed { std::string(), Ref::INVALID() };
    if (!hasFontExtension(filepath)) {
        error(ioError, -1, "We only support embedding ttf/ttc/otf fonts for now. The font file for {0:s} {1:s} was {2:s}", fontFamily.c_str(), fontStyle.c_str(), filepath.c_str());
        return failed;
    }
    // The extension only says what the file claims to be; the kind read from its content decides
    // between the TrueType and OpenType forms of the dictionaries below.
    const FontFileKind kind = probeFontFile(filepath.c_str());
    const bool trueType = kind == FontFileKind::TrueType || kind == FontFileKind::TrueTypeCollection;
    const bool openType = kind == FontFileKind::OpenTypeCFF8Bit || kind == FontFileKind::OpenTypeCFFCID;
    if (!trueType && !openType) {
        error(ioError, -1, "We only support embedding ttf/ttc/otf fonts for now. The font file for {0:s} {1:s} was {2:s} of type {3:d}", fontFamily.c_str(), fontStyle.c_str(), filepath.c_str(),
              static_cast<int>(kind));
        return failed;
    }
    const std::string name = joinedName(fontFamily, fontStyle);
    if (forceName && getDefaultResources()) {
        // The lookup reports an unknown name, which is the normal case here.
        Object fonts = resDict.isDict() ? resDict.dictLookup("Font") : Object::null();
        // A forced name must be the exact key the caller refers to, so a usable font already under
        // it is an error and not a reason to pick another key.
        if (fonts.isDict() && fonts.getDict()->hasKey(name) && getDefaultResources()->lookupFont(name.c_str())) {
            error(internalError, -1, "Form::addFontToDefaultResources: Asked to forceName but font name exists {0:s}", name.c_str());
            return failed;
        }
    }

    FreeTypeFace ft;
    if (FT_Init_FreeType(&ft.library)) {
        error(ioError, -1, "FT_Init_FreeType failed");
        return failed;
    }
    if (ft_new_face_from_file(ft.library, filepath.c_str(), faceIndex, &ft.face)) {
        error(ioError, -1, "ft_new_face_from_file failed for {0:s}", filepath.c_str());
        return failed;
    }
    // 1000 points at the default 72 dpi make 1000 pixels per em, so the advances read below come
    // out in thousandths of an em, the unit of the W array.
    if (FT_Set_Char_Size(ft.face, 1000 * 64, 1000 * 64, 0, 0)) {
        error(ioError, -1, "FT_Set_Char_Size failed for {0:s}", filepath.c_str());
        return failed;
    }

    std::unique_ptr<GooFile> file = GooFile::open(filepath);
    if (!file) {
        error(ioError, -1, "Failed to open {0:s}", filepath.c_str());
        return failed;
    }
    const long long fileSize = file->size();
    if (fileSize < 0) {
        error(ioError, -1, "Failed to get file size for {0:s}", filepath.c_str());
        return failed;
    }
    // The read below takes an int length, so a larger file could not be read in one call.
    if (fileSize > 0x7FFFFFFF) {
        error(ioError, -1, "Font size is too big {0:s}", filepath.c_str());
        return failed;
    }
    std::vector<char> fileBytes(static_cast<size_t>(fileSize));
    if (file->read(fileBytes.data(), static_cast<int>(fileSize), 0) != fileSize) {
        error(ioError, -1, "Failed to read contents of {0:s}", filepath.c_str());
        return failed;
    }

    // Everything is built before the first object enters the table, so a
    // failure leaves nothing behind.
    std::vector<int> cidToGid;
    std::vector<WidthSegment> widths;
    bool haveWidths = false;
    // If the font cannot be loaded here, it is still embedded, but without W and CIDToGIDMap.
    if (std::unique_ptr<FoFiTrueType> fofi = FoFiTrueType::load(filepath.c_str(), faceIndex)) {
        // Unicode platform with BMP encoding first, then the Windows Unicode table. One of them is
        // needed because the codes looked up below are Unicode values.
        int cmap = fofi->findCmap(0, 3);
        if (cmap < 0) {
            cmap = fofi->findCmap(3, 1);
        }
        if (cmap < 0) {
            error(ioError, -1, "Font does not have an unicode BMP cmap {0:s}", filepath.c_str());
            return failed;
        }
        // The index is the Unicode value, which also serves as character code and CID; the entry
        // is its glyph. This keeps text in the font plain UTF-16 values, whatever order the glyphs
        // have.
        cidToGid.resize(0x10000);
        WidthSegmentBuilder builder;
        // Most codes share glyph 0: each glyph is loaded once.
        std::map<int, int> glyphWidths;
        for (unsigned int u = 0; u <= 0xFFFF; ++u) {
            const int glyph = fofi->mapCodeToGID(cmap, u);
            cidToGid[u] = glyph;
            auto known = glyphWidths.find(glyph);
            if (known == glyphWidths.end()) {
                // The advance is in 64ths of a pixel: 35584 gives 556. A glyph that fails to load
                // gets width 0 and does not stop the embedding.
                int width = 0;
                if (!FT_Load_Glyph(ft.face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_HINTING)) {
                    width = static_cast<int>(ft.face->glyph->metrics.horiAdvance / 64);
                }
                known = glyphWidths.emplace(glyph, width).first;
            }
            builder.add(static_cast<int>(u), known->second);
        }
        widths = builder.finish();
        haveWidths = true;
    }

    std::vector<char> compressedFile;
    std::vector<char> compressedMap;
    std::vector<char> compressedToUnicode;
    if (!deflateBytes(fileBytes, &compressedFile) || !deflateBytes(identityToUnicodeCMap(), &compressedToUnicode)) {
        error(ioError, -1, "Failed to read contents of {0:s}", filepath.c_str());
        return failed;
    }
    if (haveWidths) {
        // Two bytes for each of the 65536 CIDs, high byte first, as CIDToGIDMap requires. Glyph
        // 300 (0x012C) for CID 0x41 puts 01 at offset 130 and 2C at 131.
        std::vector<char> map(0x20000);
        for (size_t u = 0; u < cidToGid.size(); ++u) {
            map[2 * u] = static_cast<char>((cidToGid[u] >> 8) & 0xff);
            map[2 * u + 1] = static_cast<char>(cidToGid[u] & 0xff);
        }
        if (!deflateBytes(map, &compressedMap)) {
            return failed;
        }
    }

    XRef *xref = doc->getXRef();
    std::string lowerFamily = fontFamily;
    // Only ASCII letters are lowered, so the bytes of a UTF-8 name stay intact. The unsigned
    // parameter matters: tolower is undefined for negative values.
    std::transform(lowerFamily.begin(), lowerFamily.end(), lowerFamily.begin(), [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    // "Sans Serif" contains "serif" too, hence the second test.
    const bool serif = lowerFamily.find("serif") != std::string::npos && lowerFamily.find("sans") == std::string::npos;

    auto *fontFileDict = new Dict(xref);
    if (openType) {
        // FontFile3 can hold several formats and needs a Subtype to tell them apart; FontFile2 is
        // always TrueType.
        fontFileDict->add("Subtype", Object(objName, "OpenType"));
    }
    const Ref fontFileRef = xref->addStreamObject(fontFileDict, std::move(compressedFile), StreamCompression::flateCompressed);

    auto *descriptor = new Dict(xref);
    descriptor->add("Type", Object(objName, "FontDescriptor"));
    descriptor->add("FontName", Object(objName, name.c_str()));
    descriptor->add("Flags", Object(serif ? 2 : 0));
    auto *bbox = new Array(xref);
    bbox->add(Object(static_cast<int>(ft.face->bbox.xMin)));
    bbox->add(Object(static_cast<int>(ft.face->bbox.yMin)));
    bbox->add(Object(static_cast<int>(ft.face->bbox.xMax)));
    bbox->add(Object(static_cast<int>(ft.face->bbox.yMax)));
    descriptor->add("FontBBox", Object(bbox));
    descriptor->add("Ascent", Object(static_cast<int>(ft.face->ascender)));
    descriptor->add("Descent", Object(static_cast<int>(ft.face->descender)));
    descriptor->add(trueType ? "FontFile2" : "FontFile3", Object(fontFileRef));
    const Ref descriptorRef = xref->addIndirectObject(Object(descriptor));

    auto *descendant = new Dict(xref);
    descendant->add("Type", Object(objName, "Font"));
    descendant->add("Subtype", Object(objName, trueType ? "CIDFontType2" : "CIDFontType0"));
    descendant->add("BaseFont", Object(objName, name.c_str()));
    auto *systemInfo = new Dict(xref);
    systemInfo->add("Registry", Object(std::make_unique<GooString>("Adobe")));
    systemInfo->add("Ordering", Object(std::make_unique<GooString>("Identity")));
    systemInfo->add("Supplement", Object(0));
    descendant->add("CIDSystemInfo", Object(systemInfo));
    descendant->add("FontDescriptor", Object(descriptorRef));
    if (haveWidths) {
        auto *w = new Array(xref);
        // W knows two forms: "0 31 600" gives one width to a whole range, "65 [722 667]" lists
        // widths for 65 and 66. Each segment is written in the form the builder chose for it.
        for (const WidthSegment &segment : widths) {
            if (const auto *range = std::get_if<RangeWidthSegment>(&segment)) {
                w->add(Object(range->first));
                w->add(Object(range->last));
                w->add(Object(range->width));
            } else {
                const auto &list = std::get<ListWidthSegment>(segment);
                w->add(Object(list.first));
                auto *values = new Array(xref);
                for (int value : list.widths) {
                    values->add(Object(value));
                }
                w->add(Object(values));
            }
        }
        descendant->add("W", Object(w));
        const Ref mapRef = xref->addStreamObject(new Dict(xref), std::move(compressedMap), StreamCompression::flateCompressed);
        descendant->add("CIDToGIDMap", Object(mapRef));
    }

    auto *fontDict = new Dict(xref);
    fontDict->add("Type", Object(objName, "Font"));
    fontDict->add("Subtype", Object(objName, "Type0"));
    fontDict->add("BaseFont", Object(objName, name.c_str()));
    // Identity-H takes each two-byte code as the CID itself. CIDToGIDMap, W and ToUnicode all rest
    // on this, so a change of encoding has to change the three with it.
    fontDict->add("Encoding", Object(objName, "Identity-H"));
    auto *descendants = new Array(xref);
    descendants->add(Object(descendant));
    fontDict->add("DescendantFonts", Object(descendants));
    const Ref toUnicodeRef = xref->addStreamObject(new Dict(xref), std::move(compressedToUnicode), StreamCompression::flateCompressed);
    fontDict->add("ToUnicode", Object(toUnicodeRef));
    const Ref fontRef = xref->addIndirectObject(Object(fontDict));

    std::string key = forceName ? name : kOurDictFontNamePrefix;
    Catalog *catalog = doc->getCatalog();
    if (resDict.isDict()) {
        Ref fontsRef = Ref::INVALID();
        Object fonts = resDict.getDict()->lookup("Font", &fontsRef);
        // The new Font dictionary is a direct object inside DR, so there is no reference of its
        // own to mark as modified.
        if (!fonts.isDict()) {
            // A DR without Font keeps its other entries.
            fonts = Object(new Dict(xref));
            resDict.dictSet("Font", fonts.copy());
            fontsRef = Ref::INVALID();
        }
        // The prefix is the same for every font added without a forced name, so a free key has to
        // be found for the second and later ones.
        key = fonts.getDict()->findAvailableKey(key);
        fonts.dictSet(key, Object(fontRef));
        Object *acroForm = catalog ? catalog->getAcroForm() : nullptr;
        Ref drRef = Ref::INVALID();
        if (acroForm && acroForm->isDict() && acroForm->dictLookupNF("DR").isRef()) {
            drRef = acroForm->dictLookupNF("DR").getRef();
        }
        // The change is recorded at the nearest indirect object that contains it: the Font
        // dictionary, else DR, else the AcroForm. A direct dictionary is saved only as part of its
        // container.
        if (fontsRef != Ref::INVALID()) {
            xref->setModifiedObject(&fonts, fontsRef);
        } else if (drRef != Ref::INVALID()) {
            xref->setModifiedObject(&resDict, drRef);
        } else if (catalog) {
            catalog->setAcroFormModified();
        }
    } else {
        // A new Font dictionary has no other keys, so the name can be used without looking for a
        // free one.
        auto *fonts = new Dict(xref);
        fonts->add(key, Object(fontRef));
        Object *acroForm = catalog ? catalog->getAcroForm() : nullptr;
        Ref drRef = Ref::INVALID();
        Object existing = acroForm && acroForm->isDict() ? acroForm->getDict()->lookup("DR", &drRef) : Object::null();
        if (existing.isDict()) {
            // A DR without Font (which the form does not keep) gets one; its
            // other entries stay.
            existing.dictSet("Font", Object(fonts));
            resDict = std::move(existing);
            if (drRef != Ref::INVALID()) {
                xref->setModifiedObject(&resDict, drRef);
            } else {
                // The catalog cannot be null here, as the existing DR was read from its AcroForm.
                catalog->setAcroFormModified();
            }
        } else {
            auto *dr = new Dict(xref);
            dr->add("Font", Object(fonts));
            resDict = Object(dr);
            if (acroForm && acroForm->isDict()) {
                acroForm->dictSet("DR", resDict.copy());
            }
            if (catalog) {
                catalog->setAcroFormModified();
            }
        }
    }
    {
        // Later lookups see the new font; the fonts are read again when used.
        std::scoped_lock locked(defaultResourcesMutex);
        // Pointers obtained earlier from getDefaultResources are invalid from here on; callers
        // have to fetch them again after adding a font.
        delete defaultResources;
        defaultResources = nullptr;
        defaultResourcesPending = true;
    }
    return { key, fontRef };
}

// Changes nothing: it names a font added earlier. An empty result means that no font file has the
// character or that the matching font is not in the resources yet, in which case
// doGetAddFontToDefaultResources can add it.
std::string Form::getFallbackFontForChar(Unicode uChar, const GfxFont & /*fontToEmulate*/) const
{
    const UCharFontSearchResult found = findFontFileForUChar(uChar);
    if (found.filepath.empty()) {
        return {};
    }
    return findFontInDefaultResources(found.family, found.style);
}

Form::AddFontResult Form::doGetAddFontToDefaultResources(Unicode uChar, const GfxFont & /*fontToEmulate*/)
{
    const UCharFontSearchResult found = findFontFileForUChar(uChar);
    if (!found.filepath.empty()) {
        const std::string existing = findFontInDefaultResources(found.family, found.style);
        if (!existing.empty()) {
            // The invalid reference beside a valid name tells the caller that the font was already
            // there and nothing was added.
            return { existing, Ref::INVALID() };
        }
    }
    // With no file found, the path is empty and fails the extension check, so the call reports the
    // error and returns the failed result.
    return addFontToDefaultResources(found.filepath, found.faceIndex, found.family, found.style, false);
}

// Returns only the fonts newly added for single characters, so that a caller with its own
// resources can enter them there too. The text is expected in UTF-16 with its mark.
std::vector<Form::AddFontResult> Form::ensureFontsForAllCharacters(const GooString *unicodeText, const std::string &pdfFontNameToEmulate, GfxResources *fieldResources)
{
    std::vector<AddFontResult> added;
    GfxResources *resources = fieldResources ? fieldResources : getDefaultResources();
    if (!resources) {
        // Without any resources the named font itself is added, under exactly that name, since the
        // DA refers to it. This happens only when no field resources were passed, and the font is
        // not part of the returned list.
        addFontToDefaultResources(pdfFontNameToEmulate, "", true);
        resources = getDefaultResources();
    }
    // Adding a font in the loop deletes the form's default resources; the shared pointer keeps
    // this font alive through that. The resources pointer must not be used again once the loop has
    // begun.
    std::shared_ptr<GfxFont> font = resources ? resources->lookupFont(pdfFontNameToEmulate.c_str()) : nullptr;
    const CharCodeToUnicode *toUnicode = font ? font->getToUnicode() : nullptr;
    if (!toUnicode) {
        error(internalError, -1, "Form::ensureFontsForAllCharacters: No ccToUnicode, this should not happen");
        return added;
    }
    if (!unicodeText) {
        return added;
    }
    std::set<Unicode> handled;
    const int length = unicodeText->getLength();
    // Starts after the two mark bytes and takes two bytes at a time, high byte first: 20 AC gives
    // 0x20AC. A single byte left at the end is ignored.
    for (int i = 2; i + 1 < length; i += 2) {
        const Unicode u = (static_cast<unsigned char>(unicodeText->getChar(i)) << 8) | static_cast<unsigned char>(unicodeText->getChar(i + 1));
        // Control characters such as line breaks have no glyph to draw, so no font is sought for
        // them.
        if (u < 0x80 && (u < 0x20 || u == 0x7F)) {
            continue;
        }
        // Each character is tried once, even if no font was found for it, which avoids repeated
        // searches and error messages.
        if (!handled.insert(u).second) {
            continue;
        }
        CharCode code;
        bool needsFont = !toUnicode->findCharCode(&u, 1, &code);
        if (!needsFont && font->isCidKeyed()) {
            const auto &map = static_cast<const GfxCIDFont &>(*font).getCIDToGID();
            // A CID font may know the character's code and still have no glyph for it, which the
            // map shows as glyph 0. Codes 0, 10 and 13 are exempt, and a code beyond the map is
            // taken as present.
            needsFont = code < map.size() && code != 0 && code != 10 && code != 13 && map[code] == 0;
        }
        if (!needsFont) {
            continue;
        }
        AddFontResult result = doGetAddFontToDefaultResources(u, *font);
        // Leaves out failures and fonts that were already in the resources; both come back with an
        // invalid reference.
        if (result.ref != Ref::INVALID()) {
            added.push_back(std::move(result));
        }
    }
    return added;
}
