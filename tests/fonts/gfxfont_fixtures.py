#!/usr/bin/python3
"""Fixture fonts for the PDF font tests, made with fontTools.

  cmaps DIR              TrueType fonts whose cmap subtables each reach a
                         glyph of their own: for every set of subtables in
                         CMAP_SETS, DIR/cmap-<set>.ttf
  cff FONT OUT           the bare 'CFF ' table of an OpenType font
  subset FONT OUT TEXT   FONT cut down to the glyphs of TEXT (UTF-8)
  glyphs FONT            "gid name" per glyph
"""

import sys

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables import _c_m_a_p

# Glyph names say which subtable reaches them: .u Unicode (3,1) or (0,3),
# .m Mac Roman (1,0), .s Microsoft Symbol (3,0). "C" is reached through the
# post table only.
GLYPHS = [".notdef", "A.u", "B.u", "Adieresis.u", "A.m", "B.m", "Adieresis.m", "florin.m", "A.s", "B.s", "D.s", "C"]
UNICODE = {0x41: "A.u", 0x42: "B.u", 0xC4: "Adieresis.u"}
MAC_ROMAN = {0x41: "A.m", 0x42: "B.m", 0x80: "Adieresis.m", 0xC4: "florin.m"}
SYMBOL = {0xF041: "A.s", 0xF042: "B.s", 0x44: "D.s"}
CMAP_SETS = {
    "u31": [(3, 1)],
    "u03": [(0, 3)],
    "m10": [(1, 0)],
    "s30": [(3, 0)],
    "u31s30": [(3, 1), (3, 0)],
    "m10s30": [(1, 0), (3, 0)],
    "u31m10s30": [(3, 1), (1, 0), (3, 0)],
}


def glyph(i):
    pen = TTGlyphPen(None)
    pen.moveTo((10, 0))
    pen.lineTo((10, 100 + 10 * i))
    pen.lineTo((200, 0))
    pen.closePath()
    return pen.glyph()


def subtable(platform, encoding):
    mapping = {(3, 1): UNICODE, (0, 3): UNICODE, (1, 0): MAC_ROMAN, (3, 0): SYMBOL}[(platform, encoding)]
    t = _c_m_a_p.CmapSubtable.newSubtable(6 if platform == 1 else 4)
    t.platformID = platform
    t.platEncID = encoding
    t.language = 0
    t.cmap = dict(mapping)
    return t


def build_cmap_fonts(directory):
    for name, tables in CMAP_SETS.items():
        fb = FontBuilder(1000, isTTF=True)
        fb.setupGlyphOrder(GLYPHS)
        fb.setupCharacterMap({})
        fb.setupGlyf({n: glyph(i) for i, n in enumerate(GLYPHS)})
        fb.setupHorizontalMetrics({n: (600, 10) for n in GLYPHS})
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupNameTable({"familyName": "Cmap" + name, "styleName": "Regular"})
        fb.setupOS2()
        fb.setupPost(keepGlyphNames=True)
        cmap = newTable("cmap")
        cmap.tableVersion = 0
        cmap.tables = [subtable(p, e) for p, e in tables]
        fb.font["cmap"] = cmap
        fb.save(f"{directory}/cmap-{name}.ttf")


def main():
    command = sys.argv[1]
    if command == "cmaps":
        build_cmap_fonts(sys.argv[2])
    elif command == "cff":
        font = TTFont(sys.argv[2])
        with open(sys.argv[3], "wb") as out:
            out.write(font.reader["CFF "])
    elif command == "subset":
        options = subset.Options()
        options.glyph_names = True
        options.notdef_outline = True
        font = TTFont(sys.argv[2])
        subsetter = subset.Subsetter(options)
        subsetter.populate(text=sys.argv[4])
        subsetter.subset(font)
        font.save(sys.argv[3])
    elif command == "glyphs":
        font = TTFont(sys.argv[2])
        for gid, name in enumerate(font.getGlyphOrder()):
            print(gid, name)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
