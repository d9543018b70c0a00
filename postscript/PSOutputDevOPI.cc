/*
 * Writes OPI image comments around content that carries an OPI dictionary, calls form procedures
 * defined earlier in the output, and copies embedded PostScript streams. opiBegin picks the 2.0 or
 * 1.3 entry, and the writer for that version turns its entries into comments; an entry of the
 * wrong type just leaves its line out. The writers open a gsave or save level that opiEnd closes,
 * so the two must be called in pairs with the same dictionary. opi20Depth and opi13Depth count the
 * blocks still open.
 */
#include <algorithm>
#include <string>

#include "base/GooString.h"
#include "document/FileSpec.h"
#include "interpreter/GfxState.h"
#include "postscript/PSOutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

// Every value an OPI comment takes from the document goes through the DSC
// line writer (control characters in octal): a CR, LF or FF inside a value
// would end the comment and leave the rest of it to run as program.

namespace {

// True only for an array of exactly count numbers, integers or reals. Callers rely on this before
// they index the elements and call getNum, so a missing entry, a short array or a stray string
// gives false.
bool allNumbers(const Object &array, int count)
{
    if (!array.isArray() || array.arrayGetLength() != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!array.arrayGet(i).isNum()) {
            return false;
        }
    }
    return true;
}

// Stricter than allNumbers: a real such as 2.0 fails, because the callers print the elements with
// getInt and an integer format. A count of 0 accepts an empty array.
bool allIntegers(const Object &array, int count)
{
    if (!array.isArray() || array.arrayGetLength() != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!array.arrayGet(i).isInt()) {
            return false;
        }
    }
    return true;
}

// A string value as a PostScript literal on one line: at most 200 bytes of
// it, no line continuations.
std::string oneLineLiteral(const GooString *s)
{
    // The cut comes before escaping, so 200 limits the source bytes and the finished literal can
    // be longer.
    return psStringLiteral(std::string_view(*s).substr(0, 200), false);
}

}

void PSOutputDev::opiBegin(GfxState *state, Dict *opiDict)
{
    if (!writeOPIComments || !opiDict) {
        return;
    }
    // Version 2.0 wins when both entries exist; 1.3 is tried only if 2.0 is missing or not a
    // dictionary. opiEnd repeats this test, so a change here has to be made there as well.
    Object dict = opiDict->lookup("2.0");
    if (dict.isDict()) {
        opiBegin20(state, dict.getDict());
        return;
    }
    dict = opiDict->lookup("1.3");
    if (dict.isDict()) {
        opiBegin13(state, dict.getDict());
    }
}

void PSOutputDev::opiBegin20(GfxState *, Dict *dict)
{
    writePS("%%BeginOPI: 2.0\n");
    writePS("%%Distilled\n");
    Object obj = dict->lookup("F");
    Object name = getFileSpecName(&obj);
    if (name.isString()) {
        writePSTextLine("%%ImageFileName: " + name.getString()->toStr());
    }
    obj = dict->lookup("MainImage");
    if (obj.isString()) {
        writePSTextLine("%%MainImage: " + obj.getString()->toStr());
    }
    obj = dict->lookup("Size");
    if (allNumbers(obj, 2)) {
        writePSFmt("%%ImageDimensions: {0:.6g} {1:.6g}\n", obj.arrayGet(0).getNum(), obj.arrayGet(1).getNum());
    }
    obj = dict->lookup("CropRect");
    if (allNumbers(obj, 4)) {
        writePSFmt("%%ImageCropRect: {0:.6g} {1:.6g} {2:.6g} {3:.6g}\n", obj.arrayGet(0).getNum(), obj.arrayGet(1).getNum(), obj.arrayGet(2).getNum(), obj.arrayGet(3).getNum());
    }
    obj = dict->lookup("Overprint");
    if (obj.isBool()) {
        writePSFmt("%%ImageOverprint: {0:s}\n", obj.getBool() ? "true" : "false");
    }
    obj = dict->lookup("Inks");
    if (obj.isName()) {
        writePSTextLine(std::string("%%ImageInks: ") + obj.getName());
    } else if (obj.isArray() && obj.arrayGetLength() >= 1 && obj.arrayGet(0).isName()) {
        // The name goes through the line writer; the pairs are literals and
        // numbers, which hold no line ends.
        std::string text = psTextLine(std::string("%%ImageInks: ") + obj.arrayGet(0).getName());
        // Dropping the last character takes off the line end, so that the count and the pairs
        // follow on the same comment line; the newline comes back after the loop.
        text.pop_back();
        // Element 0 is the name and the rest are ink and amount pairs: five elements give (5 - 1)
        // / 2 = 2. Four elements give 1, and the loop's i + 1 test also leaves the unpaired last
        // one out.
        text += GooString::format(" {0:d}", (obj.arrayGetLength() - 1) / 2);
        for (int i = 1; i + 1 < obj.arrayGetLength(); i += 2) {
            Object ink = obj.arrayGet(i);
            Object amount = obj.arrayGet(i + 1);
            if (ink.isString() && amount.isNum()) {
                text += " " + oneLineLiteral(ink.getString()) + GooString::format(" {0:.6g}", amount.getNum());
            }
        }
        text += "\n";
        writePSBuf(text.data(), static_cast<int>(text.size()));
    }
    writePS("gsave\n");
    writePS("%%BeginIncludedImage\n");
    obj = dict->lookup("IncludedImageDimensions");
    if (allIntegers(obj, 2)) {
        writePSFmt("%%IncludedImageDimensions: {0:d} {1:d}\n", obj.arrayGet(0).getInt(), obj.arrayGet(1).getInt());
    }
    obj = dict->lookup("IncludedImageQuality");
    if (obj.isNum()) {
        writePSFmt("%%IncludedImageQuality: {0:.6g}\n", obj.getNum());
    }
    ++opi20Depth;
}

void PSOutputDev::opiBegin13(GfxState *state, Dict *dict)
{
    writePS("save\n");
    // The matrix in force is kept as opiMatrix2, then opiMatrix replaces it while the comments are
    // written; the last setmatrix of this method brings the kept one back for the image. Because
    // the definition comes after save, the restore in opiEnd drops it again.
    writePS("/opiMatrix2 matrix currentmatrix def\n");
    writePS("opiMatrix setmatrix\n");
    Object obj = dict->lookup("F");
    Object name = getFileSpecName(&obj);
    if (name.isString()) {
        writePSTextLine("%ALDImageFileName: " + name.getString()->toStr());
    }
    obj = dict->lookup("CropRect");
    if (allIntegers(obj, 4)) {
        writePSFmt("%ALDImageCropRect: {0:d} {1:d} {2:d} {3:d}\n", obj.arrayGet(0).getInt(), obj.arrayGet(1).getInt(), obj.arrayGet(2).getInt(), obj.arrayGet(3).getInt());
    }
    obj = dict->lookup("Color");
    if (obj.isArray() && obj.arrayGetLength() == 5) {
        // The string in the fifth element is tested first, then the four numbers; a single bad
        // element drops the whole line.
        bool ok = obj.arrayGet(4).isString();
        for (int i = 0; i < 4 && ok; ++i) {
            ok = obj.arrayGet(i).isNum();
        }
        if (ok) {
            writePSFmt("%ALDImageColor: {0:.4g} {1:.4g} {2:.4g} {3:.4g} ", obj.arrayGet(0).getNum(), obj.arrayGet(1).getNum(), obj.arrayGet(2).getNum(), obj.arrayGet(3).getNum());
            Object ink = obj.arrayGet(4);
            const std::string literal = oneLineLiteral(ink.getString()) + "\n";
            writePSBuf(literal.data(), static_cast<int>(literal.size()));
        }
    }
    obj = dict->lookup("ColorType");
    if (obj.isName()) {
        writePSTextLine(std::string("%ALDImageColorType: ") + obj.getName());
    }
    obj = dict->lookup("CropFixed");
    if (obj.isArray() && obj.arrayGetLength() >= 4) {
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i) {
            ok = obj.arrayGet(i).isNum();
        }
        if (ok) {
            writePSFmt("%ALDImageCropFixed: {0:.6g} {1:.6g} {2:.6g} {3:.6g}\n", obj.arrayGet(0).getNum(), obj.arrayGet(1).getNum(), obj.arrayGet(2).getNum(), obj.arrayGet(3).getNum());
        }
    }
    obj = dict->lookup("GrayMap");
    if (obj.isArray() && allIntegers(obj, obj.arrayGetLength())) {
        writePS("%ALDImageGrayMap:");
        for (int i = 0; i < obj.arrayGetLength(); ++i) {
            // Sixteen values go on a line, and %%+ marks a continuation. Forty values give lines
            // of 16, 16 and 8; exactly sixteen give one line, as the break is made only before a
            // further value.
            if (i > 0 && i % 16 == 0) {
                writePS("\n%%+");
            }
            writePSFmt(" {0:d}", obj.arrayGet(i).getInt());
        }
        writePS("\n");
    }
    obj = dict->lookup("ID");
    if (obj.isString()) {
        writePSTextLine("%ALDImageID: " + obj.getString()->toStr());
    }
    obj = dict->lookup("ImageType");
    if (allIntegers(obj, 2)) {
        writePSFmt("%ALDImageType: {0:d} {1:d}\n", obj.arrayGet(0).getInt(), obj.arrayGet(1).getInt());
    }
    obj = dict->lookup("Overprint");
    if (obj.isBool()) {
        writePSFmt("%ALDImageOverprint: {0:s}\n", obj.getBool() ? "true" : "false");
    }
    obj = dict->lookup("Position");
    if (allNumbers(obj, 8)) {
        double p[8];
        // The eight numbers are four x, y points. Each is transformed into the same two slots of
        // p, so their order is kept.
        for (int i = 0; i < 4; ++i) {
            opiTransform(state, obj.arrayGet(2 * i).getNum(), obj.arrayGet(2 * i + 1).getNum(), &p[2 * i], &p[2 * i + 1]);
        }
        writePSFmt("%ALDImagePosition: {0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g} {6:.6g} {7:.6g}\n", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
    obj = dict->lookup("Resolution");
    if (allNumbers(obj, 2)) {
        writePSFmt("%ALDImageResolution: {0:.6g} {1:.6g}\n", obj.arrayGet(0).getNum(), obj.arrayGet(1).getNum());
    }
    obj = dict->lookup("Size");
    if (allIntegers(obj, 2)) {
        writePSFmt("%ALDImageDimensions: {0:d} {1:d}\n", obj.arrayGet(0).getInt(), obj.arrayGet(1).getInt());
    }
    obj = dict->lookup("Tint");
    if (obj.isNum()) {
        writePSFmt("%ALDImageTint: {0:.6g}\n", obj.getNum());
    }
    obj = dict->lookup("Transparency");
    if (obj.isBool()) {
        writePSFmt("%ALDImageTransparency: {0:s}\n", obj.getBool() ? "true" : "false");
    }
    writePS("%%BeginObject: image\n");
    writePS("opiMatrix2 setmatrix\n");
    ++opi13Depth;
}

void PSOutputDev::opiTransform(GfxState *state, double x, double y, double *outX, double *outY)
{
    // The CTM holds six numbers a b c d e f, used as x' = a x + c y + e and y' = b x + d y + f.
    // The page translation set by startPage is added on top.
    const double *ctm = state->getCTM();
    double px = ctm[0] * x + ctm[2] * y + ctm[4] + tx;
    double py = ctm[1] * x + ctm[3] * y + ctm[5] + ty;
    switch (rotate) {
    case 90: {
        // The old px is needed after it is overwritten, hence the copy. With rotate at 90, (10,
        // 20) becomes (-20, 10); at 270 it becomes (20, -10).
        const double t = px;
        px = -py;
        py = t;
        break;
    }
    case 180:
        px = -px;
        py = -py;
        break;
    case 270: {
        const double t = px;
        px = py;
        py = -t;
        break;
    }
    default:
        break;
    }
    *outX = px * xScale;
    *outY = py * yScale;
}

void PSOutputDev::opiEnd(GfxState *, Dict *opiDict)
{
    if (!writeOPIComments || !opiDict) {
        return;
    }
    // The version is worked out again from the dictionary, not remembered from opiBegin, so that
    // the closing lines match: grestore for the gsave of 2.0, restore for the save of 1.3.
    Object dict = opiDict->lookup("2.0");
    if (dict.isDict()) {
        writePS("%%EndIncludedImage\n");
        writePS("%%EndOPI\n");
        writePS("grestore\n");
        --opi20Depth;
        return;
    }
    dict = opiDict->lookup("1.3");
    if (dict.isDict()) {
        writePS("%%EndObject\n");
        writePS("restore\n");
        --opi13Depth;
    }
}

void PSOutputDev::drawForm(Ref ref)
{
    // A form whose definition (through others) uses the one being defined
    // would call itself in the printer.
    if (!noteResourceUse('f', ref)) {
        return;
    }
    // A form the set-up did not write (nested too deep, unreadable) has no
    // procedure to call.
    if (std::none_of(writtenFormRefs.begin(), writtenFormRefs.end(), [&ref](const Ref &r) { return r == ref; })) {
        return;
    }
    // The name is built from object and generation number, so object 12, generation 0 is called as
    // f_12_0; the definition has to use the same pattern.
    writePSFmt("f_{0:d}_{1:d}\n", ref.num, ref.gen);
}

void PSOutputDev::psXObject(Stream *psStream, Stream *level1Stream)
{
    // The document's own PostScript would run unchecked in the printer; it
    // is copied only when the caller asked for it.
    if (!passPSXObjects) {
        return;
    }
    // The Level 1 variant is taken only at a Level 1 setting and when there is one; otherwise
    // psStream is used, which may be null and is tested next.
    Stream *str = (level == psLevel1 || level == psLevel1Sep) && level1Stream ? level1Stream : psStream;
    if (!str || !str->reset()) {
        return;
    }
    copyStreamToOutput(str, false);
    str->close();
}
