/*
 * Decides where a font's glyph program comes from. locateFont tries the embedded stream, names a
 * printer can resolve, files found by font name, system fonts and finally a standard substitute,
 * and a source that fails falls through to the next, so the order of the blocks is the policy.
 * With a PostScript device some answers are only names, with no file behind them. Files found by
 * name are classified by getExternalFont from their contents, while system fonts take the type the
 * lookup reports.
 */
#include "fonts/GfxFont.h"

#include "base/Error.h"
#include "fonts/FoFiIdentifier.h"
#include "fonts/GlobalParams.h"
#include "fonts/PSFontEmbedding.h"
#include "syntax/XRef.h"

namespace {

// Whether the PostScript device embeds programs of this type itself.
bool psEmbeds(const PSFontEmbedding &ps, GfxFontType type)
{
    using T = GfxFontType;
    switch (type) {
    case T::Type1:
    case T::Type1C:
    case T::Type1COpenType:
        return ps.getEmbedType1();
    case T::TrueType:
    case T::TrueTypeOpenType:
        return ps.getEmbedTrueType();
    case T::CIDType0C:
    case T::CIDType0COpenType:
        return ps.getEmbedCIDPostScript();
    case T::CIDType2:
    case T::CIDType2OpenType:
        return ps.getEmbedCIDTrueType();
    case T::Unknown:
    case T::CIDType0:
    case T::Type3:
        break;
    }
    // Types without a switch of their own count as embedded, so the device's options cannot send
    // them to a substitute.
    return true;
}

GfxFontLoc residentLocation(std::string path)
{
    // The type is Type1 whatever the font's own type is, and substIndex stays -1 unless the caller
    // sets it.
    GfxFontLoc loc;
    loc.kind = FontLocKind::Resident;
    loc.fontType = GfxFontType::Type1;
    loc.path = std::move(path);
    return loc;
}

} // namespace

std::optional<GfxFontLoc> GfxFont::locateFont(XRef *xref, const PSFontEmbedding *ps, GooString *substituteFontName)
{
    if (type == GfxFontType::Type3) {
        return std::nullopt;
    }

    // This local hides the member of the same name, which keeps its value after
    // invalidateEmbeddedFont. Reading the member here would bring the dropped program back.
    const Ref embFontRef = getEmbeddedFontRef();
    if (embFontRef != Ref::INVALID()) {
        Object obj = Object(embFontRef).fetch(xref);
        if (!obj.isStream()) {
            error(syntaxError, -1, "Embedded font object is wrong type");
        } else if (!ps || psEmbeds(*ps, type)) {
            GfxFontLoc loc;
            loc.kind = FontLocKind::Embedded;
            loc.fontType = type;
            loc.embFontRef = embFontRef;
            return loc;
        }
    }

    // The cast relies on every font that is not CID-keyed being a Gfx8BitFont.
    const StandardFontAlias *standard = isCidKeyed() ? nullptr : static_cast<const Gfx8BitFont *>(this)->getStandardFontEntry();

    // Tested before the standard names, so an alias of a standard font reaches the printer as the
    // document wrote it.
    if (ps && !isCidKeyed() && ps->getPassFontNamesThrough()) {
        return residentLocation(name.value_or(std::string()));
    }
    if (ps && standard) {
        return residentLocation(standard->standardName);
    }

    if (name && globalParams) {
        if (std::optional<std::string> path = globalParams->findFontFile(*name)) {
            if (std::optional<GfxFontLoc> loc = getExternalFont(*path, isCidKeyed())) {
                return loc;
            }
        }
    }

    if (!ps && standard && globalParams) {
        if (std::optional<std::string> path = globalParams->findBase14FontFile(standard->standardName, *this, substituteFontName)) {
            if (std::optional<GfxFontLoc> loc = getExternalFont(*path, false)) {
                return loc;
            }
        }
    }

    if (globalParams) {
        SysFontType sysType = sysFontTTF;
        int faceIndex = 0;
        if (std::optional<std::string> path = globalParams->findSystemFontFile(*this, &sysType, &faceIndex, substituteFontName)) {
            const bool trueType = sysType == sysFontTTF || sysType == sysFontTTC;
            // A CID-keyed font accepts only TrueType files or collections here. If the lookup
            // reports another type, the font ends up with no location, since the substitutes below
            // serve simple fonts only.
            if (isCidKeyed() ? trueType : true) {
                GfxFontLoc loc;
                loc.kind = FontLocKind::ExternalFile;
                loc.fontType = isCidKeyed() ? GfxFontType::CIDType2 : trueType ? GfxFontType::TrueType : GfxFontType::Type1;
                loc.path = *path;
                loc.faceIndex = faceIndex;
                return loc;
            }
        }
    }

    if (isCidKeyed()) {
        return std::nullopt;
    }

    const int substIndex = getSubstituteIndex(flags);
    const char *substName = getSubstituteName(substIndex);
    if (ps) {
        error(syntaxWarning, -1, "Substituting font '{0:s}' for '{1:s}'", substName, name ? name->c_str() : "null");
        GfxFontLoc loc = residentLocation(substName);
        loc.substIndex = substIndex;
        return loc;
    }
    if (!globalParams) {
        return std::nullopt;
    }
    std::optional<std::string> path = globalParams->findFontFile(substName);
    if (!path) {
        return std::nullopt;
    }
    std::optional<GfxFontLoc> loc = getExternalFont(*path, false);
    if (!loc) {
        return std::nullopt;
    }
    error(syntaxWarning, -1, "Substituting font '{0:s}' for '{1:s}'", substName, name ? name->c_str() : "");
    // Renamed only once the file has proved usable, so a failed search leaves the name intact, and
    // after the message, which prints the old name.
    name = substName;
    loc->substIndex = substIndex;
    return loc;
}

std::optional<GfxFontLoc> GfxFont::getExternalFont(const std::string &path, bool wantCID)
{
    using T = GfxFontType;
    T fontType;
    switch (probeFontFile(path.c_str())) {
    case FontFileKind::Type1PFA:
    case FontFileKind::Type1PFB:
        fontType = T::Type1;
        break;
    case FontFileKind::CFF8Bit:
        fontType = T::Type1C;
        break;
    case FontFileKind::CFFCID:
        fontType = T::CIDType0C;
        break;
    case FontFileKind::OpenTypeCFF8Bit:
        fontType = T::Type1COpenType;
        break;
    case FontFileKind::OpenTypeCFFCID:
        fontType = T::CIDType0COpenType;
        break;
    case FontFileKind::TrueType:
    case FontFileKind::TrueTypeCollection:
        // A TrueType file serves both kinds of font, so the caller's wish decides; for the CFF
        // kinds the contents decide.
        fontType = wantCID ? T::CIDType2 : T::TrueType;
        break;
    default:
        return std::nullopt;
    }
    // For example, an 8-bit CFF file gives Type1C (2), below CIDType0 (7), so it is refused when
    // wantCID is true.
    if (isCIDFontType(fontType) != wantCID) {
        return std::nullopt;
    }
    GfxFontLoc loc;
    loc.kind = FontLocKind::ExternalFile;
    loc.fontType = fontType;
    loc.path = path;
    return loc;
}
