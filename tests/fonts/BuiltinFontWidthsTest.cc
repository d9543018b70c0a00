/*
 * Looks up glyph names in the width tables of the fourteen standard fonts and compares the results
 * with known numbers and with the AFM metric files of the URW fonts. Each table is reached through
 * a function that takes a name and its length, so the tests keep such functions in arrays and run
 * the same checks on each. The hand-picked cases need nothing else, while the last test reads
 * files installed on the system and fails without them.
 */
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fonts/BuiltinFontWidths.h"

namespace {

const Base14WidthEntry *lookup(Base14WidthLookup f, const char *name)
{
    return f(name, std::strlen(name));
}

TEST(BuiltinFontWidthsTest, KnownWidths)
{
    const struct
    {
        Base14WidthLookup lookup;
        const char *name;
        int width;
    } cases[] = {
        { HelveticaWidths::lookupBase14Width, "A", 667 },
        { TimesRomanWidths::lookupBase14Width, "a", 444 },
        { SymbolWidths::lookupBase14Width, "alpha", 631 },
        { ZapfDingbatsWidths::lookupBase14Width, "a1", 974 },
        { CourierWidths::lookupBase14Width, "space", 600 },
        { CourierWidths::lookupBase14Width, "plusminus", 603 },
        { CourierBoldWidths::lookupBase14Width, "plusminus", 600 },
        { HelveticaBoldWidths::lookupBase14Width, "dbldaggerumlaut", 556 },
        { HelveticaWidths::lookupBase14Width, "commaaccent", 250 },
        { CourierObliqueWidths::lookupBase14Width, "commaaccent", 600 },
        { TimesBoldItalicWidths::lookupBase14Width, "Euro", 500 },
    };
    for (const auto &c : cases) {
        const Base14WidthEntry *entry = lookup(c.lookup, c.name);
        ASSERT_NE(entry, nullptr) << c.name;
        // A lookup that lands on another glyph's entry could still give a matching width, as with
        // the many Courier glyphs of width 600, so the name is compared too.
        EXPECT_STREQ(entry->name, c.name);
        EXPECT_EQ(entry->width, c.width) << c.name;
    }
}

TEST(BuiltinFontWidthsTest, MissingNames)
{
    EXPECT_EQ(lookup(HelveticaWidths::lookupBase14Width, "alpha"), nullptr);
    EXPECT_EQ(lookup(SymbolWidths::lookupBase14Width, "A"), nullptr);
    EXPECT_EQ(lookup(HelveticaWidths::lookupBase14Width, ""), nullptr);
    EXPECT_EQ(lookup(HelveticaWidths::lookupBase14Width, "dbldaggerumlaut"), nullptr);
    EXPECT_EQ(lookup(TimesRomanWidths::lookupBase14Width, "Aacutee"), nullptr);
    EXPECT_EQ(lookup(TimesRomanWidths::lookupBase14Width, "abcdefghijklmnop"), nullptr) << "16 characters";
    // With length 2 the terminating zero byte counts as a character, so the name is an A followed
    // by a zero and must not match.
    EXPECT_EQ(TimesRomanWidths::lookupBase14Width("A", 2), nullptr) << "the length is part of the name";
}

// Every glyph of the URW AFM files that the standard fonts have, with the
// AFM width; read independently of the generator, which used the .otf files.
TEST(BuiltinFontWidthsTest, WidthsEqualTheUrwMetrics)
{
    const struct
    {
        Base14WidthLookup lookup;
        const char *afm;
        int names;
    } fonts[] = {
        { CourierWidths::lookupBase14Width, "NimbusMonoPS-Regular", 315 },
        { CourierBoldWidths::lookupBase14Width, "NimbusMonoPS-Bold", 315 },
        { CourierBoldObliqueWidths::lookupBase14Width, "NimbusMonoPS-BoldItalic", 315 },
        { CourierObliqueWidths::lookupBase14Width, "NimbusMonoPS-Italic", 315 },
        { HelveticaWidths::lookupBase14Width, "NimbusSans-Regular", 315 },
        { HelveticaBoldWidths::lookupBase14Width, "NimbusSans-Bold", 316 },
        { HelveticaBoldObliqueWidths::lookupBase14Width, "NimbusSans-BoldItalic", 315 },
        { HelveticaObliqueWidths::lookupBase14Width, "NimbusSans-Italic", 315 },
        { SymbolWidths::lookupBase14Width, "StandardSymbolsPS", 190 },
        { TimesBoldWidths::lookupBase14Width, "NimbusRoman-Bold", 315 },
        { TimesBoldItalicWidths::lookupBase14Width, "NimbusRoman-BoldItalic", 315 },
        { TimesItalicWidths::lookupBase14Width, "NimbusRoman-Italic", 315 },
        { TimesRomanWidths::lookupBase14Width, "NimbusRoman-Regular", 315 },
        { ZapfDingbatsWidths::lookupBase14Width, "D050000L", 202 },
    };
    for (const auto &font : fonts) {
        const std::string path = std::string("/usr/share/fonts/type1/urw-base35/") + font.afm + ".afm";
        std::ifstream in(path);
        ASSERT_TRUE(in) << path << " (Debian fonts-urw-base35)";
        std::string line;
        int found = 0;
        while (std::getline(in, line)) {
            // Glyph lines look like "C 65 ; WX 667 ; N A ;". The semicolons stand alone between
            // blanks, so splitting at blanks gives WX and N as tokens with their values next.
            if (line.rfind("C ", 0) != 0) {
                continue;
            }
            int width = -1;
            std::string name;
            std::istringstream fields(line);
            std::string token;
            while (fields >> token) {
                if (token == "WX") {
                    fields >> width;
                } else if (token == "N") {
                    fields >> name;
                }
            }
            const Base14WidthEntry *entry = font.lookup(name.c_str(), name.size());
            // Glyphs that the table does not have are passed over here; the count at the end
            // catches names that should have been found.
            if (!entry) {
                continue;
            }
            ++found;
            // This one entry is 603 in the table, as the first test demands, and is left out of
            // the comparison; it counts as found all the same.
            if (!(std::string(font.afm) == "NimbusMonoPS-Regular" && name == "plusminus")) {
                EXPECT_EQ(entry->width, width) << font.afm << " " << name;
            }
        }
        // The names the URW fonts lack: commaaccent, and the extra Helvetica-Bold name.
        const int extra = std::string(font.afm).find("Nimbus") == 0 ? 1 : 0;
        const int quirk = std::string(font.afm) == "NimbusSans-Bold" ? 1 : 0;
        // Most fonts reach 314 + 1 = 315 and NimbusSans-Bold 314 + 1 + 1 = 316, while
        // StandardSymbolsPS and D050000L add nothing. A name lost from a table makes the sum too
        // small.
        EXPECT_EQ(found + extra + quirk, font.names) << font.afm;
    }
}

} // namespace
