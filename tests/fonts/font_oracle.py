#!/usr/bin/python3
"""Test helper for the font-file parser tests: builds small fonts with
fontTools and prints what fontTools reads from fonts, as independent expected
results.

  build DIR               write the test fonts into DIR
  cmap FONT [FACE]        "platform encoding format code gid" per mapping
  post FONT               "gid name" per glyph named by the post table
  gsub FONT SCRIPT [LANG] "gid vertgid" per vertical substitution
  type1 FONT              the FontName, then "code name" per encoding entry
  cff FONT                the CFF name, then "gid name" per glyph
"""

import re
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables import _c_m_a_p
from fontTools.ttLib.tables.DefaultTable import DefaultTable


def box_glyph(i):
    pen = TTGlyphPen(None)
    pen.moveTo((10 + i, 0))
    pen.lineTo((10 + i, 100 + 7 * i))
    pen.qCurveTo((60 + i, 150 + 3 * i), (110 + 2 * i, 100))
    pen.lineTo((110 + 2 * i, 0))
    pen.closePath()
    return pen.glyph()


def truetype_builder(names):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    glyphs = {n: box_glyph(i) for i, n in enumerate(names)}
    glyphs[".notdef"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500 + i, 10) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Oracle", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    return fb


def subtable(fmt, platform, encoding, mapping):
    t = _c_m_a_p.CmapSubtable.newSubtable(fmt)
    t.platformID = platform
    t.platEncID = encoding
    t.language = 0
    t.cmap = mapping
    return t


def build_cmap_font(path):
    names = [".notdef"] + ["g%d" % i for i in range(1, 300)]
    fb = truetype_builder(names)
    cmap = newTable("cmap")
    cmap.tableVersion = 0
    cmap.tables = [
        subtable(0, 1, 0, {c: names[(c * 7) % 200 + 1] for c in range(32, 250, 3)}),
        # Format 2: one-byte codes 0x20-0x7f, two-byte codes with lead bytes 0x81 and 0x9f.
        subtable(2, 3, 3, dict(
            [(c, names[c - 0x1f]) for c in range(0x20, 0x80)]
            + [(0x8140 + i, names[100 + i]) for i in range(0, 60, 2)]
            + [(0x9f80 + i, names[200 + i]) for i in range(40)])),
        subtable(4, 3, 1, dict(
            [(c, names[c - 0x40]) for c in range(0x41, 0x5b)]
            + [(0x400 + 3 * i, names[50 + i]) for i in range(40)]
            + [(0xfff0 + i, names[280 + i]) for i in range(10)]
            + [(0x3000 + i, names[(i * 37) % 299 + 1]) for i in range(120)])),
        subtable(6, 0, 3, {0x100 + i: names[(i % 5) * 11 + 1] for i in range(70)}),
        subtable(12, 3, 10, dict(
            [(0x1f600 + i, names[10 + i]) for i in range(30)]
            + [(0x41 + i, names[1 + i]) for i in range(26)]
            + [(0x10fff0 + i, names[150 + i]) for i in range(5)])),
        subtable(13, 0, 6, dict(
            [(0x2000 + i, names[7]) for i in range(50)]
            + [(0x30000 + i, names[9]) for i in range(300)])),
    ]
    fb.font["cmap"] = cmap
    fb.save(path)


def raw_post(version, body):
    header = struct.pack(">IihhIIIII", version, 0, -100, 50, 0, 0, 0, 0, 0)
    t = DefaultTable("post")
    t.data = header + body
    return t


def build_post_fonts(directory):
    # Version 2.0 with custom names used out of order and a name given to two glyphs.
    names = [".notdef"] + ["g%d" % i for i in range(1, 10)]
    fb = truetype_builder(names)
    fb.save(directory + "/post20.ttf")
    strings = [b"alpha", b"beta", b"gamma", b"delta"]
    indexes = [0, 36, 258 + 2, 68, 258 + 0, 258 + 3, 258 + 1, 68, 258 + 2, 3]
    body = struct.pack(">H", len(indexes)) + b"".join(struct.pack(">H", i) for i in indexes)
    body += b"".join(bytes([len(s)]) + s for s in strings)
    font = TTFont(directory + "/post20.ttf")
    font["post"] = raw_post(0x00020000, body)
    font.save(directory + "/post20-custom.ttf")

    # Version 1.0: the standard order.
    fb = truetype_builder([".notdef"] + ["s%d" % i for i in range(1, 258)])
    fb.save(directory + "/post10.ttf")
    font = TTFont(directory + "/post10.ttf")
    font["post"] = raw_post(0x00010000, b"")
    font.save(directory + "/post10.ttf")

    # Version 2.5: offsets into the standard order.
    fb = truetype_builder([".notdef"] + ["s%d" % i for i in range(1, 20)])
    fb.save(directory + "/post25.ttf")
    offsets = [0, 2, 2, 30, -1, 10, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5]
    body = struct.pack(">H", 20) + b"".join(struct.pack(">b", o) for o in offsets)
    font = TTFont(directory + "/post25.ttf")
    font["post"] = raw_post(0x00028000, body)
    font.save(directory + "/post25.ttf")


def build_gsub_fonts(directory):
    from fontTools.feaLib.builder import addOpenTypeFeaturesFromString

    names = [".notdef"] + ["g%d" % i for i in range(1, 80)]
    fea_vert = """
languagesystem DFLT dflt;
languagesystem kana dflt;
languagesystem kana JAN;
feature vert {
    sub g1 by g41;
    sub g2 by g42;
    sub [g10 g11 g12 g13] by [g50 g51 g52 g53];
    sub [g20 g22 g27] by [g77 g61 g3];
} vert;
"""
    fb = truetype_builder(names)
    addOpenTypeFeaturesFromString(fb.font, fea_vert)
    fb.save(directory + "/gsub-vert.ttf")

    fea_both = fea_vert + """
feature vrt2 {
    sub g1 by g71;
    sub [g30 g31 g32 g33 g34] by [g35 g36 g37 g38 g39];
} vrt2;
"""
    fb = truetype_builder(names)
    addOpenTypeFeaturesFromString(fb.font, fea_both)
    fb.save(directory + "/gsub-vrt2.ttf")


def build_cff_font(path):
    """Glyphs whose Type 2 charstrings exercise the Type 1 conversion."""
    from fontTools.cffLib import SubrsIndex

    programs = {
        ".notdef": [100, 0, 0, "rmoveto", 400, 0, 0, 600, -400, 0, "hlineto", "endchar"],
        "hints": [50, 10, -20, 200, 30, "hstem", 0, 0, "rmoveto", 100, 0, "rlineto", 0, 100, "rlineto", "endchar"],
        "accent": [0, 0, 65, 97, "endchar"],
        "curves": [10, 10, "rmoveto", 20, 30, 40, 50, 60, "hvcurveto", 10, 20, 30, 40, 50, "vhcurveto",
                   5, 10, 15, 20, 25, "hhcurveto", 7, 14, 21, 28, 35, "vvcurveto",
                   10, 10, 20, 20, 30, 30, 5, 5, "rcurveline", 3, 4, 10, 10, 20, 20, 30, 30, "rlinecurve",
                   40, 50, 60, "hlineto", 70, 80, "vlineto", "endchar"],
        "flexes": [0, 0, "rmoveto", 10, 20, 30, 40, 50, 0, 60, 0, 70, -40, 80, -20, 50, "flex",
                   10, 20, 5, 30, 40, 50, 60, "hflex", 10, 5, 20, 5, 30, 40, 50, -10, 60, "hflex1",
                   10, 20, 30, 40, 50, 5, 60, 5, 70, -40, 80, "flex1", "endchar"],
        "subrs": [300, 0, 0, "rmoveto", -107, "callsubr", -107, "callgsubr", "endchar"],
        "bigreal": [30000.5, 5000.5, 1000, 10, "hstem", 0, 0, "rmoveto", 10, 0, "rlineto", "endchar"],
    }
    fb = FontBuilder(1000, isTTF=False)
    names = list(programs)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
    charstrings = {n: T2CharString(program=p) for n, p in programs.items()}
    fb.setupCFF("OracleCFF", {"FullName": "Oracle CFF"}, charstrings, {"defaultWidthX": 500, "nominalWidthX": 300})
    fb.setupHorizontalMetrics({n: (500, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "OracleCFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    subrs = SubrsIndex()
    # Local subroutine 0 calls itself; the global one draws a line.
    subrs.append(T2CharString(program=[10, 20, "rlineto", -107, "callsubr", "return"]))
    top.Private.Subrs = subrs
    cff.GlobalSubrs.append(T2CharString(program=[0, 50, "rlineto", "return"]))
    # The self-calling subroutine would send fontTools' bounds computation
    # into endless recursion.
    fb.font.recalcBBoxes = False
    fb.save(path)


def build_cid_font(source, path, fd_select):
    """A CID-keyed copy of the charstrings font: glyph i gets CID 3i, two FDs
    of which FD 1 has no local Subrs, and the given FDSelect values."""
    import copy

    from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict

    font = TTFont(source)
    cff = font["CFF "].cff
    top = cff[cff.fontNames[0]]
    glyphs = top.getGlyphOrder()
    top.ROS = ("Adobe", "Identity", 0)
    fdarray = FDArrayIndex()
    for i in range(2):
        fd = FontDict()
        fd.Private = copy.deepcopy(top.Private)
        if i == 1:
            fd.Private.rawDict.pop("Subrs", None)
            fd.Private.__dict__.pop("Subrs", None)
        fd.FontName = "FD%d" % i
        fdarray.append(fd)
    top.FDArray = fdarray
    select = FDSelect()
    select.format = 3
    select.gidArray = fd_select
    top.FDSelect = select
    top.CIDCount = 3 * len(glyphs)
    names = [".notdef"] + ["cid%05d" % (3 * i) for i in range(1, len(glyphs))]
    renamed = dict(zip(glyphs, names))
    top.CharStrings.charStrings = {renamed[k]: v for k, v in top.CharStrings.charStrings.items()}
    top.charset = names
    del top.rawDict["Private"]
    del top.Private
    font.setGlyphOrder(names)
    font["cmap"].tables = []
    font["hmtx"].metrics = {n: (500, 0) for n in names}
    font["post"].formatType = 3.0
    font.recalcBBoxes = False
    font.save(path)


def build_sparse_font(path):
    """3000 glyphs of which only the first 41 have outlines."""
    names = [".notdef"] + ["g%d" % i for i in range(1, 3000)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41 + i: names[i + 1] for i in range(40)})
    glyphs = {n: box_glyph(i) if i <= 40 else TTGlyphPen(None).glyph() for i, n in enumerate(names)}
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500, 10) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sparse", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def main():
    command = sys.argv[1]
    if command == "build":
        directory = sys.argv[2]
        build_cmap_font(directory + "/cmaps.ttf")
        build_post_fonts(directory)
        build_gsub_fonts(directory)
        build_cff_font(directory + "/charstrings.otf")
        build_sparse_font(directory + "/sparse.ttf")
        # Glyph 5 calls a local subroutine but uses FD 1, which has none.
        build_cid_font(directory + "/charstrings.otf", directory + "/cid.otf", [0, 0, 1, 1, 0, 1, 0])
        collection = TTCollection()
        collection.fonts = [TTFont(directory + "/cmaps.ttf"), TTFont(directory + "/post20.ttf")]
        collection.save(directory + "/pair.ttc")
    elif command == "cmap":
        font = TTFont(sys.argv[2], fontNumber=int(sys.argv[3]) if len(sys.argv) > 3 else 0)
        for t in font["cmap"].tables:
            for code, name in sorted(t.cmap.items()):
                print(t.platformID, t.platEncID, t.format, code, font.getGlyphID(name))
    elif command == "post":
        # "gid name index": the name fontTools gives, and the raw name index
        # (below 258 for the standard Macintosh names).
        font = TTFont(sys.argv[2])
        post = font["post"]
        raw = font.reader["post"]
        if post.formatType in (1.0, 2.0):
            for gid, name in enumerate(font.getGlyphOrder()):
                if post.formatType == 1.0:
                    index = gid
                else:
                    index = struct.unpack(">H", raw[34 + 2 * gid:36 + 2 * gid])[0]
                # fontTools renames a repeated name "name#n".
                print(gid, re.sub(r"#\d+$", "", name), index)
    elif command == "gsub":
        font = TTFont(sys.argv[2])
        script, lang = sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None
        gsub = font["GSUB"].table
        record = next(r for r in gsub.ScriptList.ScriptRecord if r.ScriptTag == script.ljust(4))
        langsys = record.Script.DefaultLangSys
        for lr in record.Script.LangSysRecord:
            if lang and lr.LangSysTag == lang.ljust(4):
                langsys = lr.LangSys
        features = [gsub.FeatureList.FeatureRecord[i] for i in langsys.FeatureIndex]
        chosen = next((f for f in features if f.FeatureTag == "vrt2"), None) or next((f for f in features if f.FeatureTag == "vert"), None)
        mapping = {}
        for index in chosen.Feature.LookupListIndex:
            for st in gsub.LookupList.Lookup[index].SubTable:
                for src, dst in st.mapping.items():
                    mapping.setdefault(font.getGlyphID(src), font.getGlyphID(dst))
        for src, dst in sorted(mapping.items()):
            print(src, dst)
    elif command == "type1":
        from fontTools.t1Lib import T1Font
        font = T1Font(sys.argv[2])
        font.parse()
        print(font.font["FontName"])
        encoding = font.font["Encoding"]
        if encoding == "StandardEncoding":
            print("StandardEncoding")
        else:
            for code, name in enumerate(encoding):
                if name != ".notdef":
                    print(code, name)
    elif command == "cff":
        # The name, "gid name" per glyph, and "enc code name" per encoded code.
        font = TTFont(sys.argv[2])
        cff = font["CFF "].cff
        top = cff[cff.fontNames[0]]
        print(cff.fontNames[0])
        for gid, name in enumerate(top.charset):
            print(gid, name)
        encoding = getattr(top, "Encoding", None)
        if encoding == "StandardEncoding":
            from fontTools.encodings.StandardEncoding import StandardEncoding
            encoding = StandardEncoding
        for code, name in enumerate(encoding or []):
            if name != ".notdef":
                print("enc", code, name)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
