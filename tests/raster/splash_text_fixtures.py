"""Font programs for the raster text tests, made with fontTools.

cid-cff SOURCE.otf OUT.cff: the CFF of SOURCE as a CID-keyed CFF (ROS
Adobe-Identity-0, one font dict) in which glyph g has CID g + 100.
big-bbox SOURCE.ttf OUT.ttf: SOURCE claiming a font box of +-19999 units.
"""
import copy
import sys

from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict
from fontTools.ttLib import TTFont


def cid_cff(source, out):
    font = TTFont(source)
    cff = font["CFF "].cff
    top = cff[cff.fontNames[0]]
    order = top.getGlyphOrder()
    top.ROS = ("Adobe", "Identity", 0)
    fd = FontDict()
    fd.Private = copy.deepcopy(top.Private)
    fd.FontName = "FD0"
    top.FDArray = FDArrayIndex()
    top.FDArray.append(fd)
    select = FDSelect()
    select.format = 3
    select.gidArray = [0] * len(order)
    top.FDSelect = select
    cids = [".notdef"] + ["cid%05d" % (g + 100) for g in range(1, len(order))]
    strings = top.CharStrings
    strings.charStrings = {cid: strings.charStrings[name] for name, cid in zip(order, cids)}
    top.charset = cids
    top.CIDCount = len(order) + 100
    del top.rawDict["Private"]
    del top.Private
    with open(out, "wb") as f:
        cff.compile(f, font)


def big_bbox(source, out):
    font = TTFont(source, recalcBBoxes=False)
    head = font["head"]
    head.xMin = head.yMin = -19999
    head.xMax = head.yMax = 19999
    font.save(out)


if __name__ == "__main__":
    commands = {"cid-cff": cid_cff, "big-bbox": big_bbox}
    if len(sys.argv) == 4 and sys.argv[1] in commands:
        commands[sys.argv[1]](sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
