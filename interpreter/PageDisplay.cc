// Page display: the document and page entries of every rendering pass. They
// live with the interpreter because they build it; the document layer only
// declares them.

#include <cstdio>
#include <memory>
#include <mutex>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// Draws a page's contents and then its annotations on an output device through one interpreter.
// The document calls look the page up and pass it on; a whole page is drawn as a slice of negative
// size, so both kinds of request meet in Page::displaySlice. That method holds the page lock,
// picks the cross-reference table to read through, and has createGfxFor build the interpreter from
// the combined rotation and the box makeBox works out. The interpreter borrows the table and
// resources, so it must be destroyed before them. Callers that want to drive the interpreter
// themselves use createGfx and Page::display(Gfx *) instead.
bool printCommands()
{
    return globalParams && globalParams->getPrintCommands();
}

int normaliseRotation(int rotate)
{
    // Document rotations are multiples of 90 in [0, 360); the caller's may be
    // anything, so reduce in 64 bits rather than by one subtraction.
    long long r = static_cast<long long>(rotate) % 360;
    // The remainder keeps the sign of its operand: -450 gives -90, which becomes 270.
    return static_cast<int>(r < 0 ? r + 360 : r);
}

}

void PDFDoc::displayPage(OutputDev *out, int page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData,
                         bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data), void *annotDisplayDecideCbkData, bool copyXRef)
{
    if (printCommands()) {
        printf("***** page %d *****\n", page);
    }
    // A page that cannot be had is skipped without a report, so a range carries on with the next
    // one.
    if (Page *p = getPage(page)) {
        p->display(out, hDPI, vDPI, rotate, useMediaBox, crop, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, copyXRef);
    }
}

void PDFDoc::displayPages(OutputDev *out, int firstPage, int lastPage, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData,
                          bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data), void *annotDisplayDecideCbkData)
{
    // The counter is wider than int so that a lastPage of INT_MAX still ends the loop instead of
    // overflowing.
    for (long long page = firstPage; page <= lastPage; ++page) {
        displayPage(out, static_cast<int>(page), hDPI, vDPI, rotate, useMediaBox, crop, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, false);
    }
}

void PDFDoc::displayPageSlice(OutputDev *out, int page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, int sliceX, int sliceY, int sliceW, int sliceH, bool (*abortCheckCbk)(void *data),
                              void *abortCheckCbkData, bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data), void *annotDisplayDecideCbkData, bool copyXRef)
{
    if (Page *p = getPage(page)) {
        p->displaySlice(out, hDPI, vDPI, rotate, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, copyXRef);
    }
}

void Page::display(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData,
                   bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data), void *annotDisplayDecideCbkData, bool copyXRef)
{
    // A negative size is makeBox's signal for the whole page; the two -1 positions are then never
    // read.
    displaySlice(out, hDPI, vDPI, rotate, useMediaBox, crop, -1, -1, -1, -1, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, copyXRef);
}

void Page::displaySlice(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, bool (*abortCheckCbk)(void *data),
                        void *abortCheckCbkData, bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data), void *annotDisplayDecideCbkData, bool copyXRef)
{
    // The device is asked before the lock is taken and before anything is copied; false ends the
    // pass with nothing drawn here, annotations included.
    if (!out->checkPageSlice(this, hDPI, vDPI, rotate, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData)) {
        return;
    }
    // Held to the end of the pass, so the annotation callback below runs with the page locked.
    std::scoped_lock locked(mutex);

    // The pass's own table: the page keeps its table, contents and
    // resources, so readers on other threads never see them replaced.
    std::unique_ptr<XRef> passXRef = copyXRef && xref ? xref->copy() : nullptr;
    XRef *table = passXRef ? passXRef.get() : xref;
    Object resourcesCopy;
    Dict *resDict = attrs->getResourceDict();
    // resourcesCopy owns the copied dictionary and resDict only points into it, so it has to
    // outlive the interpreter. Without a private table the page's own dictionary is used directly.
    if (passXRef && resDict) {
        resourcesCopy = Object(resDict->copy(table));
        resDict = resourcesCopy.getDict();
    }
    Object contentsObj = contents.copy();
    // A direct array is copied onto the pass's table, as its elements may be references; a single
    // reference needs no such step, since the fetch below names the table.
    if (passXRef && contentsObj.isArray()) {
        contentsObj = Object(contentsObj.getArray()->copy(table));
    }
    contentsObj = contentsObj.fetch(table);

    std::unique_ptr<Gfx> gfx(createGfxFor(out, hDPI, vDPI, rotate, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, abortCheckCbk, abortCheckCbkData, table, resDict));
    // The interpreter is built even for a page without contents because the annotations still draw
    // through it.
    if (contentsObj.isNull()) {
        out->partialUpdate();
    } else {
        // The pair of save and restore keeps state changes made by the contents from reaching the
        // annotations, which share this interpreter.
        gfx->saveState();
        gfx->display(&contentsObj, true);
        gfx->restoreState();
    }
    // The list is the page's own, over the document's table; only the
    // drawing reads through this pass's table.
    Annots *annotList = getAnnots();
    if (annotList->getNumAnnots() > 0) {
        if (printCommands()) {
            printf("***** Annotations\n");
        }
        // A copy of the pointers, so a change to the page's list during a callback or a draw
        // cannot invalidate the loop. The annotations themselves are not copied.
        const std::vector<Annot *> list = annotList->getAnnots();
        for (Annot *annot : list) {
            // Without a callback every annotation is passed on for drawing.
            if (!annotDisplayDecideCbk || (*annotDisplayDecideCbk)(annot, annotDisplayDecideCbkData)) {
                annot->draw(gfx.get(), printing);
            }
        }
        out->partialUpdate();
    }

    // The interpreter ends the page on the device before the table goes.
    gfx.reset();
}

// Draws only the contents, on an interpreter the caller owns: no annotations, no device check and
// no lock taken here. References resolve through the interpreter's table where it has one, else
// through the page's.
void Page::display(Gfx *gfx)
{
    Object contentsObj = contents.fetch(gfx->getXRef() ? gfx->getXRef() : xref);
    if (!contentsObj.isNull()) {
        gfx->saveState();
        gfx->display(&contentsObj, true);
        gfx->restoreState();
    }
}

// The caller owns the result and must keep any table it passes alive as long as that. The
// resources are the page's own dictionary, even with another table.
Gfx *Page::createGfx(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData, XRef *xrefA)
{
    XRef *table = xrefA ? xrefA : xref;
    return createGfxFor(out, hDPI, vDPI, rotate, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, abortCheckCbk, abortCheckCbkData, table, attrs->getResourceDict());
}

Gfx *Page::createGfxFor(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData, XRef *table,
                        Dict *resDict)
{
    // The page's rotation adds to the caller's: 270 on a page turned by 180 gives 450, hence 90.
    // makeBox needs the reduced value, as its switch compares with exact angles.
    rotate = normaliseRotation(rotate + normaliseRotation(getRotate()));
    const bool upsideDown = out->isUpsideDown();
    PDFRectangle box;
    // Must come before the crop tests below, since it may clear crop.
    makeBox(hDPI, vDPI, rotate, useMediaBox, upsideDown, sliceX, sliceY, sliceW, sliceH, &box, &crop);
    const PDFRectangle *cropBox = getCropBox();
    if (printCommands()) {
        const PDFRectangle *mediaBox = getMediaBox();
        printf("***** MediaBox = ll:%g,%g ur:%g,%g\n", mediaBox->x1, mediaBox->y1, mediaBox->x2, mediaBox->y2);
        printf("***** CropBox = ll:%g,%g ur:%g,%g\n", cropBox->x1, cropBox->y1, cropBox->x2, cropBox->y2);
        printf("***** Rotate = %d\n", getRotate());
    }
    // With no crop asked for, or cleared by makeBox, the device can still require the clip, but
    // only when the box is exactly the crop box. The exact comparison works because makeBox copies
    // that box unchanged for a whole page.
    if (!crop) {
        const bool sameBox = box.x1 == cropBox->x1 && box.y1 == cropBox->y1 && box.x2 == cropBox->x2 && box.y2 == cropBox->y2;
        crop = sameBox && out->needsCropBoxClip();
    }
    return new Gfx(doc, out, num, resDict, hDPI, vDPI, &box, crop ? cropBox : nullptr, rotate, abortCheckCbk, abortCheckCbkData, table);
}

// Turns a slice in device pixels into a box in page units of 1/72 inch. The result is not limited
// to the base box, so a slice reaching past the page gives a box that does too.
void Page::makeBox(double hDPI, double vDPI, int rotate, bool useMediaBox, bool upsideDown, double sliceX, double sliceY, double sliceW, double sliceH, PDFRectangle *box, bool *crop)
{
    const PDFRectangle *mediaBox = getMediaBox();
    const PDFRectangle *cropBox = getCropBox();
    // Either size being negative means the whole page; zero does not, and gives an empty box.
    if (sliceW < 0 || sliceH < 0) {
        if (useMediaBox) {
            *box = *mediaBox;
        } else {
            *box = *cropBox;
            *crop = false;
        }
        return;
    }
    const PDFRectangle *base = useMediaBox ? mediaBox : cropBox;
    const double kx = 72.0 / hDPI;
    const double ky = 72.0 / vDPI;
    const double sx = sliceX, sy = sliceY, sw = sliceW, sh = sliceH;
    // Example for a 612 by 792 base at the origin, 144 dpi (factor 0.5), slice at 100,200 of size
    // 300 by 400, not upside down: unrotated it gives x 50 to 200 and y 100 to 300; at 90 it gives
    // x 312 to 512 and y 50 to 200. At 90 and 270 the device's axes are swapped against the
    // page's, so ky scales x and kx scales y.
    switch (rotate) {
    case 90:
        if (upsideDown) {
            box->x1 = base->x1 + ky * sy;
            box->x2 = base->x1 + ky * (sy + sh);
        } else {
            box->x1 = base->x2 - ky * (sy + sh);
            box->x2 = base->x2 - ky * sy;
        }
        box->y1 = base->y1 + kx * sx;
        box->y2 = base->y1 + kx * (sx + sw);
        break;
    case 180:
        box->x1 = base->x2 - kx * (sx + sw);
        box->x2 = base->x2 - kx * sx;
        if (upsideDown) {
            box->y1 = base->y1 + ky * sy;
            box->y2 = base->y1 + ky * (sy + sh);
        } else {
            box->y1 = base->y2 - ky * (sy + sh);
            box->y2 = base->y2 - ky * sy;
        }
        break;
    // Measures from the opposite edges to the 90 case on both axes.
    case 270:
        if (upsideDown) {
            box->x1 = base->x2 - ky * (sy + sh);
            box->x2 = base->x2 - ky * sy;
        } else {
            box->x1 = base->x1 + ky * sy;
            box->x2 = base->x1 + ky * (sy + sh);
        }
        box->y1 = base->y2 - kx * (sx + sw);
        box->y2 = base->y2 - kx * sx;
        break;
    // Takes 0 and also angles that are not multiples of 90.
    default:
        box->x1 = base->x1 + kx * sx;
        box->x2 = base->x1 + kx * (sx + sw);
        // An upside-down device counts rows from the top edge: the same slice gives y 492 to 692.
        if (upsideDown) {
            box->y1 = base->y2 - ky * (sy + sh);
            box->y2 = base->y2 - ky * sy;
        } else {
            box->y1 = base->y1 + ky * sy;
            box->y2 = base->y1 + ky * (sy + sh);
        }
        break;
    }
}

// Fills ctm, which must hold six values, from a temporary state without interpreting anything. The
// rotation is combined as in createGfxFor, but the box is always a whole one, so the matrix does
// not account for slices.
void Page::getDefaultCTM(double *ctm, double hDPI, double vDPI, int rotate, bool useMediaBox, bool upsideDown)
{
    rotate = normaliseRotation(rotate + normaliseRotation(getRotate()));
    GfxState state(hDPI, vDPI, useMediaBox ? getMediaBox() : getCropBox(), rotate, upsideDown);
    for (int i = 0; i < 6; ++i) {
        ctm[i] = state.getCTM()[i];
    }
}
