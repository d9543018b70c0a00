#!/usr/bin/python3
"""Writes fonts/SimpleFontEncodingTables.cc: the built-in encodings of simple
fonts that no other table holds (WinAnsi, MacExpert, Symbol, ZapfDingbats).

WinAnsiEncoding and MacExpertEncoding are listed below as the PDF standard's
Annex D gives them. The Symbol and ZapfDingbats encodings are the built-in
encodings of the metric-compatible URW fonts of Debian's fonts-urw-base35
(/usr/share/fonts/type1/urw-base35/{StandardSymbolsPS,D050000L}.afm), brought
back to the standard fonts' encodings: the URW Symbol font adds "Euro" at
0xA0 and moves "apple" from 0xF0 to 0x80; the ZapfDingbats encoding leaves
out the ornaments that D050000L encodes at 0x80 to 0x8D.

Run from the repository root: /usr/bin/python3 tools/gen_font_encodings.py
"""

import re

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
OUTPUT = "fonts/SimpleFontEncodingTables.cc"

LATIN_UPPER = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
LATIN_LOWER = [chr(c) for c in range(ord("a"), ord("z") + 1)]
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]

ASCII = (["space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
          "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash"]
         + DIGITS
         + ["colon", "semicolon", "less", "equal", "greater", "question", "at"]
         + LATIN_UPPER
         + ["bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"]
         + LATIN_LOWER
         + ["braceleft", "bar", "braceright", "asciitilde", "bullet"])

WIN_ANSI_HIGH = [
    "Euro", "bullet", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "bullet", "Zcaron", "bullet",
    "bullet", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", "bullet", "zcaron", "Ydieresis",
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown",
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
]

# Octal codes of MacExpertEncoding.
MAC_EXPERT = {
    "AEsmall": 0o276, "Aacutesmall": 0o207, "Acircumflexsmall": 0o211, "Acutesmall": 0o047,
    "Adieresissmall": 0o212, "Agravesmall": 0o210, "Aringsmall": 0o214, "Atildesmall": 0o213,
    "Brevesmall": 0o363, "Caronsmall": 0o256, "Ccedillasmall": 0o215, "Cedillasmall": 0o311,
    "Circumflexsmall": 0o136, "Dieresissmall": 0o254, "Dotaccentsmall": 0o372, "Eacutesmall": 0o216,
    "Ecircumflexsmall": 0o220, "Edieresissmall": 0o221, "Egravesmall": 0o217, "Ethsmall": 0o104,
    "Gravesmall": 0o140, "Hungarumlautsmall": 0o042, "Iacutesmall": 0o222, "Icircumflexsmall": 0o224,
    "Idieresissmall": 0o225, "Igravesmall": 0o223, "Lslashsmall": 0o302, "Macronsmall": 0o364,
    "Ntildesmall": 0o226, "OEsmall": 0o317, "Oacutesmall": 0o227, "Ocircumflexsmall": 0o231,
    "Odieresissmall": 0o232, "Ogoneksmall": 0o362, "Ogravesmall": 0o230, "Oslashsmall": 0o277,
    "Otildesmall": 0o233, "Ringsmall": 0o373, "Scaronsmall": 0o247, "Thornsmall": 0o271,
    "Tildesmall": 0o176, "Uacutesmall": 0o234, "Ucircumflexsmall": 0o236, "Udieresissmall": 0o237,
    "Ugravesmall": 0o235, "Yacutesmall": 0o264, "Ydieresissmall": 0o330, "Zcaronsmall": 0o275,
    "ampersandsmall": 0o046, "asuperior": 0o201, "bsuperior": 0o365, "centinferior": 0o251,
    "centoldstyle": 0o043, "centsuperior": 0o202, "colon": 0o072, "colonmonetary": 0o173,
    "comma": 0o054, "commainferior": 0o262, "commasuperior": 0o370, "dollarinferior": 0o266,
    "dollaroldstyle": 0o044, "dollarsuperior": 0o045, "dsuperior": 0o353, "eightinferior": 0o245,
    "eightoldstyle": 0o070, "eightsuperior": 0o241, "esuperior": 0o344, "exclamdownsmall": 0o326,
    "exclamsmall": 0o041, "ff": 0o126, "ffi": 0o131, "ffl": 0o132, "fi": 0o127,
    "figuredash": 0o320, "fiveeighths": 0o114, "fiveinferior": 0o260, "fiveoldstyle": 0o065,
    "fivesuperior": 0o336, "fl": 0o130, "fourinferior": 0o242, "fouroldstyle": 0o064,
    "foursuperior": 0o335, "fraction": 0o057, "hyphen": 0o055, "hypheninferior": 0o137,
    "hyphensuperior": 0o321, "isuperior": 0o351, "lsuperior": 0o361, "msuperior": 0o367,
    "nineinferior": 0o273, "nineoldstyle": 0o071, "ninesuperior": 0o341, "nsuperior": 0o366,
    "onedotenleader": 0o053, "oneeighth": 0o112, "onefitted": 0o174, "onehalf": 0o110,
    "oneinferior": 0o301, "oneoldstyle": 0o061, "onequarter": 0o107, "onesuperior": 0o332,
    "onethird": 0o116, "osuperior": 0o257, "parenleftinferior": 0o133, "parenleftsuperior": 0o050,
    "parenrightinferior": 0o135, "parenrightsuperior": 0o051, "period": 0o056, "periodinferior": 0o263,
    "periodsuperior": 0o371, "questiondownsmall": 0o300, "questionsmall": 0o077, "rsuperior": 0o345,
    "rupiah": 0o175, "semicolon": 0o073, "seveneighths": 0o115, "seveninferior": 0o246,
    "sevenoldstyle": 0o067, "sevensuperior": 0o340, "sixinferior": 0o244, "sixoldstyle": 0o066,
    "sixsuperior": 0o337, "space": 0o040, "ssuperior": 0o352, "threeeighths": 0o113,
    "threeinferior": 0o243, "threeoldstyle": 0o063, "threequarters": 0o111, "threequartersemdash": 0o075,
    "threesuperior": 0o334, "tsuperior": 0o346, "twodotenleader": 0o052, "twoinferior": 0o252,
    "twooldstyle": 0o062, "twosuperior": 0o333, "twothirds": 0o117, "zeroinferior": 0o274,
    "zerooldstyle": 0o060, "zerosuperior": 0o342,
}
MAC_EXPERT_SMALL_CAPS = {letter + "small": 0x61 + i for i, letter in enumerate(LATIN_UPPER)}


def win_ansi():
    table = [None] * 256
    for i, name in enumerate(ASCII):
        table[0x20 + i] = name
    for i, name in enumerate(WIN_ANSI_HIGH):
        table[0x80 + i] = name
    return table


def from_codes(codes):
    table = [None] * 256
    for name, code in codes.items():
        assert table[code] is None, name
        table[code] = name
    return table


def afm_encoding(file_name):
    table = [None] * 256
    with open(f"{AFM_DIR}/{file_name}") as f:
        for line in f:
            m = re.match(r"C (\d+) ;.* N (\S+) ;", line)
            if m and 0 <= int(m.group(1)) < 256:
                table[int(m.group(1))] = m.group(2)
    return table


def symbol():
    table = afm_encoding("StandardSymbolsPS.afm")
    assert table[0xA0] == "Euro" and table[0x80] == "apple" and table[0xF0] is None
    table[0xA0] = None
    table[0x80] = None
    table[0xF0] = "apple"
    return table


def zapf_dingbats():
    table = afm_encoding("D050000L.afm")
    for code in range(0x80, 0x8E):
        table[code] = None
    return table


def emit(out, name, table):
    out.write(f"const char *const {name}[256] = {{\n")
    for row in range(0, 256, 8):
        cells = ", ".join(f'"{n}"' if n else "nullptr" for n in table[row:row + 8])
        out.write(f"    {cells},\n")
    out.write("};\n\n")


def main():
    mac_expert = from_codes({**MAC_EXPERT, **MAC_EXPERT_SMALL_CAPS})
    with open(OUTPUT, "w") as out:
        out.write("// Generated by tools/gen_font_encodings.py from its WinAnsi and MacExpert lists and the "
                  "fonts-urw-base35 AFM files; do not edit.\n\n")
        out.write('#include "fonts/SimpleFontEncodings.h"\n\n')
        emit(out, "winAnsiEncoding", win_ansi())
        emit(out, "macExpertEncoding", mac_expert)
        emit(out, "symbolEncoding", symbol())
        emit(out, "zapfDingbatsEncoding", zapf_dingbats())


if __name__ == "__main__":
    main()
