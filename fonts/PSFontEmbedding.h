#pragma once

// The options of the PostScript device that decide where the programs of the
// fonts it writes come from. The interface belongs to its consumer,
// GfxFont::locateFont, so that the font layer needs nothing above it: the
// device (postscript/) derives from this class and sets the options when it
// is initialised; locateFont receives it as the asking device and only reads
// them (null: no PostScript device asks).
class PSFontEmbedding
{
public:
    bool getEmbedType1() const { return embedType1Fonts; }
    bool getEmbedTrueType() const { return embedTrueTypeFonts; }
    bool getEmbedCIDPostScript() const { return embedCIDPostScriptFonts; }
    bool getEmbedCIDTrueType() const { return embedCIDTrueTypeFonts; }
    // Simple fonts without a usable embedded program are referred to by their
    // own names.
    bool getPassFontNamesThrough() const { return passFontNamesThrough; }

    void setEmbedType1(bool embed) { embedType1Fonts = embed; }
    void setEmbedTrueType(bool embed) { embedTrueTypeFonts = embed; }
    void setEmbedCIDPostScript(bool embed) { embedCIDPostScriptFonts = embed; }
    void setEmbedCIDTrueType(bool embed) { embedCIDTrueTypeFonts = embed; }
    void setPassFontNamesThrough(bool pass) { passFontNamesThrough = pass; }

protected:
    bool embedType1Fonts = true;
    bool embedTrueTypeFonts = true;
    bool embedCIDPostScriptFonts = true;
    bool embedCIDTrueTypeFonts = true;
    bool passFontNamesThrough = false;
};
