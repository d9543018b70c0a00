/*
 * Frames each output page with its DSC comments, coordinate setup and trailer, and decides whether
 * the page goes out as drawing operators or as an image. checkPageSlice returns true to let normal
 * drawing continue, or rasterizes the page itself and returns false. rasterizePage calls startPage
 * and endPage on its own, renders the page in horizontal stripes and hands each bitmap to the
 * Level 1 writer or the one for later levels. startPage leaves rotation, translation and scale in
 * fields that opiTransform and the rasterizer read, so it must run before either.
 * processColorsUsed gathers the inks of the stripes.
 */
#include <climits>
#include <cmath>

#include "base/Error.h"
#include "base/GooString.h"
#include "base/Numbers.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/GfxState.h"
#include "filters/Encoders.h"
#include "postscript/PSOutputDev.h"
#include "postscript/PreScanOutputDev.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBitmapCMYKEncoder.h"
#include "raster/SplashOutputDev.h"
#include "syntax/Stream.h"

namespace {

// The page box corner transformed by the operators the page setup writes:
// rotate, then translate, then scale.
void placePoint(int rot, double tx, double ty, double xs, double ys, double x, double y, double *outX, double *outY)
{
    // The operators are written rotate, translate, scale, but a point meets them in reverse: it is
    // scaled, then moved, then turned. tx and ty are therefore offsets along the turned axes.
    const double ux = tx + xs * x;
    const double uy = ty + ys * y;
    switch (rot) {
    case 90:
        *outX = -uy;
        *outY = ux;
        break;
    case 180:
        *outX = -ux;
        *outY = -uy;
        break;
    case 270:
        *outX = uy;
        *outY = -ux;
        break;
    default:
        *outX = ux;
        *outY = uy;
        break;
    }
}

}

void PSOutputDev::startPage(int pageNum, GfxState *state, XRef *xrefA)
{
    if (!ok) {
        return;
    }
    // Initialization waits for the first page; checkPageSlice makes the same test, as it can come
    // before the first startPage.
    if (!postInitDone) {
        postInit();
    }
    xref = xrefA;
    pageOpen = true;

    if (mode == psModePS) {
        GooString label;
        Catalog *catalog = doc->getCatalog();
        // Labels are looked up by zero-based index, hence pageNum - 1. In both forms of the
        // comment the last number is pageSequenceNumber, which goes up by one per page set up in
        // this mode, whatever the document's own numbering.
        if (catalog && catalog->indexToLabel(pageNum - 1, &label)) {
            bool needParens = true;
            const std::string filtered = filterPSLabel(label, &needParens);
            writePSFmt(needParens ? "%%Page: ({0:s}) {1:d}\n" : "%%Page: {0:s} {1:d}\n", filtered.c_str(), pageSequenceNumber);
        } else {
            writePSFmt("%%Page: {0:d} {1:d}\n", pageNum, pageSequenceNumber);
        }
        if (perPagePaperSize) {
            Page *page = (pageNum >= 1 && pageNum <= doc->getNumPages()) ? doc->getPage(pageNum) : nullptr;
            if (page) {
                // The paper takes the size of the page, rounded up so that no edge is cut: 612.2
                // by 792 becomes 613 by 792. A quarter turn swaps the two. With a page number out
                // of range the imageable area stays as it was.
                const PDFRectangle *box = cropDisabled ? page->getMediaBox() : page->getCropBox();
                int w = saturatingDoubleToInt(std::ceil(box->x2 - box->x1));
                int h = saturatingDoubleToInt(std::ceil(box->y2 - box->y1));
                if (state->getRotate() == 90 || state->getRotate() == 270) {
                    std::swap(w, h);
                }
                imageableX1 = 0;
                imageableY1 = 0;
                imageableX2 = w;
                imageableY2 = h;
            }
        }
    }

    xScale = yScale = 1;

    switch (mode) {
    case psModeForm:
        writePS("/PaintProc {\n");
        writePS("begin zorb begin\n");
        writePS("pdfStartPage\n");
        tx = ty = 0;
        rotate = 0;
        break;

    case psModeEPS:
        writePS("pdfStartPage\n");
        // The page's rotation is turned into the matching rotate operand: 90 gives 270. In C++ the
        // remainder keeps its sign, so a rotation of 450 gives -90, and adding 360 makes it 270.
        rotate = (360 - state->getRotate()) % 360;
        if (rotate < 0) {
            rotate += 360;
        }
        if (rotate == 90) {
            writePS("90 rotate\n");
            // Quarter turns bring the turned box to the origin. For a box of 10 20 110 220, tx is
            // -10 and ty is -220, which sends (10, 20) to (200, 0) and (110, 220) to (0, 100). The
            // half turn below leaves the box where it was.
            tx = -epsBoxX1;
            ty = -epsBoxY2;
        } else if (rotate == 180) {
            writePS("180 rotate\n");
            tx = -(epsBoxX1 + epsBoxX2);
            ty = -(epsBoxY1 + epsBoxY2);
        } else if (rotate == 270) {
            writePS("270 rotate\n");
            tx = -epsBoxX2;
            ty = -epsBoxY1;
        } else {
            tx = ty = 0;
        }
        if (tx != 0 || ty != 0) {
            writePSFmt("{0:.6g} {1:.6g} translate\n", tx, ty);
        }
        break;

    case psModePS: {
        // Rounding goes outward so that the whole box is covered. The corners are clamped to int,
        // but their difference can still exceed it, so it is taken in long long and tested below.
        const long long x1 = saturatingDoubleToInt(std::floor(state->getX1()));
        const long long y1 = saturatingDoubleToInt(std::floor(state->getY1()));
        const long long x2 = saturatingDoubleToInt(std::ceil(state->getX2()));
        const long long y2 = saturatingDoubleToInt(std::ceil(state->getY2()));
        long long width = x2 - x1;
        long long height = y2 - y1;
        // A page box outside int range cannot be placed; the page is still
        // written (at scale 1) so that its setup and end stay balanced.
        bool placeable = true;
        if (width > INT_MAX || width < INT_MIN) {
            error(syntaxError, -1, "width too big");
            width = 0;
            placeable = false;
        }
        if (height > INT_MAX || height < INT_MIN) {
            error(syntaxError, -1, "height too big");
            height = 0;
            placeable = false;
        }
        const double imgWidth0 = static_cast<double>(imageableX2) - imageableX1;
        const double imgHeight0 = static_cast<double>(imageableY2) - imageableY1;
        double imgWidth = imgWidth0, imgHeight = imgHeight0;
        bool landscape = false;
        if (perPagePaperSize) {
            rotate = (360 - state->getRotate()) % 360;
        } else if (requestedRotation >= 0) {
            rotate = (360 - requestedRotation) % 360;
        } else {
            rotate = (360 - state->getRotate()) % 360;
            if (rotate == 0 || rotate == 180) {
                // Without a requested rotation the page gets an extra quarter turn only if page
                // and paper differ in orientation and the page doesn't fit. On 612 by 792 paper, a
                // 792 by 612 page goes from 0 to 90, while a 400 by 300 page stays upright.
                if ((width < height && imgWidth > imgHeight && height > imgHeight) || (width > height && imgWidth < imgHeight && width > imgWidth)) {
                    rotate += 90;
                    landscape = true;
                }
            } else if ((height < width && imgWidth > imgHeight && width > imgHeight) || (height > width && imgWidth < imgHeight && height > imgWidth)) {
                // A quarter turn is already in force here, and the extra one either cancels it or
                // completes a half turn: 270 becomes 0 and 90 becomes 180.
                rotate = 270 - rotate;
                landscape = true;
            }
        }
        if (rotate < 0) {
            rotate += 360;
        }
        // The rotate operator swings the paper out of the positive quadrant, and TX and TY bring
        // it back. For 90 on 612 by 792 paper, TY is -612; the size is then swapped to 792 by 612,
        // so that imgWidth runs along the page's own x axis from here on.
        double TX = 0, TY = 0;
        if (rotate == 180) {
            TX = -imgWidth;
            TY = -imgHeight;
        } else if (rotate == 90) {
            TY = -imgWidth;
            std::swap(imgWidth, imgHeight);
        } else if (rotate == 270) {
            TX = -imgHeight;
            std::swap(imgWidth, imgHeight);
        }
        if (requestedScale[0] > 0 && requestedScale[1] > 0) {
            xScale = requestedScale[0];
            yScale = requestedScale[1];
        } else {
            xScale = yScale = 1;
            // Shrinking needs one side too large, enlarging needs both sides too small. The
            // smaller ratio serves both axes, so the page keeps its shape and fits whole: 1224 by
            // 792 on 612 by 792 gives min(0.5, 1) = 0.5.
            if (placeable && ((shrinkLargePages && (imgWidth < width || imgHeight < height)) || (expandSmallPages && width < imgWidth && height < imgHeight))) {
                if (width == 0 || height == 0) {
                    error(syntaxError, -1, "width 0, xScale would be infinite");
                } else {
                    xScale = std::min(imgWidth / static_cast<double>(width), imgHeight / static_cast<double>(height));
                    yScale = xScale;
                }
            }
        }
        const bool clipValid = clipBox[0] < clipBox[2] && clipBox[1] < clipBox[3];
        if (clipValid) {
            // The corner is multiplied by the scale because translate is written before scale and
            // so works in unscaled units: with scale 0.5, a left edge at 100 needs a shift of -50.
            TX -= xScale * clipBox[0];
            TY -= yScale * clipBox[1];
        } else {
            TX -= xScale * static_cast<double>(x1);
            TY -= yScale * static_cast<double>(y1);
        }
        if (requestedOffset[0] >= 0 && requestedOffset[1] >= 0) {
            if (rotate == 0 || rotate == 180) {
                TX += requestedOffset[0];
                TY += requestedOffset[1];
            } else {
                TX += requestedOffset[1];
                TY -= requestedOffset[0];
            }
        } else if (centerOnPaper) {
            const double w = clipValid ? clipBox[2] - clipBox[0] : static_cast<double>(width);
            const double h = clipValid ? clipBox[3] - clipBox[1] : static_cast<double>(height);
            // Half the spare room goes on each side: a 400 wide page on 612 gives 106. A page that
            // is too large gives a negative shift, so that it sticks out evenly.
            TX += (imgWidth - xScale * w) / 2;
            TY += (imgHeight - yScale * h) / 2;
        }
        if (rotate == 0 || rotate == 180) {
            tx = TX + imageableX1;
            ty = TY + imageableY1;
        } else {
            tx = TX + imageableY1;
            ty = TY - imageableX1;
        }

        if (perPagePaperSize) {
            auto it = pagePaper.find(pageNum);
            const size_t index = it != pagePaper.end() ? static_cast<size_t>(it->second) : 0;
            if (index < papers.size()) {
                writePSFmt("%%PageMedia: {0:s}\n", papers[index].name.c_str());
            }
        }

        // The corners of what is shown (the clip box when one is set), so
        // that the box holds the marks also for a page box off the origin.
        double bx1 = static_cast<double>(x1), by1 = static_cast<double>(y1), bx2 = static_cast<double>(x1 + width), by2 = static_cast<double>(y1 + height);
        if (clipValid) {
            bx1 = clipBox[0];
            by1 = clipBox[1];
            bx2 = clipBox[2];
            by2 = clipBox[3];
        }
        double ax, ay, cx, cy;
        placePoint(rotate, tx, ty, xScale, yScale, bx1, by1, &ax, &ay);
        placePoint(rotate, tx, ty, xScale, yScale, bx2, by2, &cx, &cy);
        // Turning can make either corner the lower left, so minimum and maximum are taken per axis
        // before rounding outward. With rotate 90, tx 0 and ty -792, a 612 by 792 page has corners
        // at (792, 0) and (0, 612), giving 0 0 792 612.
        writePSFmt("%%PageBoundingBox: {0:d} {1:d} {2:d} {3:d}\n", saturatingDoubleToInt(std::floor(std::min(ax, cx))), saturatingDoubleToInt(std::floor(std::min(ay, cy))),
                   saturatingDoubleToInt(std::ceil(std::max(ax, cx))), saturatingDoubleToInt(std::ceil(std::max(ay, cy))));
        writePSFmt("%%PageOrientation: {0:s}\n", landscape ? "Landscape" : "Portrait");
        writePS("%%BeginPageSetup\n");
        if (perPagePaperSize) {
            writePSFmt("{0:d} {1:d} pdfSetupPaper\n", imageableX2, imageableY2);
        }
        writePS("pdfStartPage\n");
        // These operators must keep the order that placePoint assumes, or the bounding box written
        // above no longer matches the page.
        if (rotate != 0) {
            writePSFmt("{0:d} rotate\n", rotate);
        }
        if (tx != 0 || ty != 0) {
            writePSFmt("{0:.6g} {1:.6g} translate\n", tx, ty);
        }
        if (xScale != 1 || yScale != 1) {
            writePSFmt("{0:.6f} {1:.6f} scale\n", xScale, yScale);
        }
        if (clipValid) {
            writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} re W\n", clipBox[0], clipBox[1], clipBox[2] - clipBox[0], clipBox[3] - clipBox[1]);
        } else {
            writePSFmt("{0:d} {1:d} {2:d} {3:d} re W\n", static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(width), static_cast<int>(height));
        }
        ++pageSequenceNumber;
        break;
    }
    }

    writeCustomCode(psOutCustomPageSetup, pageNum);
    // Only a page of a document opens a page setup block to close.
    if (mode == psModePS) {
        writePS("%%EndPageSetup\n");
    }
}

void PSOutputDev::endPage()
{
    if (!ok || !pageOpen) {
        return;
    }
    pageOpen = false;
    if (mode == psModeForm) {
        // The lines undo the start of the form in reverse: the first two ends match the two begins
        // inside PaintProc, whose body the brace then closes.
        writePS("pdfEndPage\n");
        writePS("end end\n");
        writePS("} def\n");
        writePS("end end\n");
    } else {
        if (!manualControl) {
            writePS("showpage\n");
        }
        writePS("%%PageTrailer\n");
        writePageTrailer();
    }
}

// Never rasterizing returns true at once. When needed, a trial run at 72 dpi into PreScanOutputDev
// decides, with true for a page that has neither transparency nor pattern image masks. Otherwise
// the page is rasterized here, and false tells the caller that nothing is left to draw.
bool PSOutputDev::checkPageSlice(Page *page, double, double, int rotateA, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk,
                                 void *abortCheckCbkData, AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData)
{
    if (!ok) {
        return false;
    }
    if (!postInitDone) {
        postInit();
    }
    if (forceRasterize == psNeverRasterize) {
        return true;
    }
    if (forceRasterize == psRasterizeWhenNeeded) {
        PreScanOutputDev scan(level);
        page->displaySlice(&scan, 72, 72, rotateA, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, false);
        if (!scan.getUsesTransparency() && !scan.getUsesPatternImageMask()) {
            return true;
        }
    }
    rasterizePage(page, rotateA, useMediaBox, crop, sliceX, sliceY, sliceW, sliceH, printing, abortCheckCbk, abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData);
    return false;
}

namespace {

// Pixels of one raster stripe at most.
constexpr long long maxStripePixels = 20000000;

}

void PSOutputDev::rasterizePage(Page *page, int rotateA, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk, void *abortCheckCbkData,
                                AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData)
{
    PDFRectangle box;
    bool crop2 = crop;
    page->makeBox(rasterDpi, rasterDpi, rotateA, useMediaBox, false, sliceX, sliceY, sliceW, sliceH, &box, &crop2);
    int stateRotate = (rotateA + page->getRotate()) % 360;
    if (stateRotate < 0) {
        stateRotate += 360;
    }
    {
        // This state only carries the page box and rotation into startPage. The call has to come
        // before the resolutions below are worked out, as it sets xScale and yScale.
        GfxState state(rasterDpi, rasterDpi, &box, stateRotate, false);
        startPage(page->getNum(), &state, xref ? xref : doc->getXRef());
    }

    SplashColorMode colorMode;
    // Zero means no ink in the CMYK modes, which is white paper; the gray and RGB branches need
    // 255 for the same white.
    SplashColor paperColor = { 0, 0, 0, 0, 0, 0, 0, 0 };
    bool overprintPreview = simulateOverprint;
    bool level1Sep = false;
    // CMYK output is rendered as DeviceN8 from Level 2 on or when overprint is simulated; plain
    // CMYK8 with separated output is left for the other cases. The test relies on the order of the
    // level constants.
    if (processColorFormat == splashModeCMYK8 && (simulateOverprint || level >= psLevel2)) {
        colorMode = splashModeDeviceN8;
        overprintPreview = true;
    } else if (processColorFormat == splashModeCMYK8) {
        colorMode = splashModeCMYK8;
        overprintPreview = false;
        level1Sep = true;
    } else if (processColorFormat == splashModeMono8) {
        colorMode = splashModeMono8;
        paperColor[0] = 255;
    } else {
        if (processColorFormat != splashModeRGB8) {
            error(unimplementedFeature, -1, "Unsupported processColorMode. Falling back to RGB8.");
            processColorFormat = splashModeRGB8;
        }
        colorMode = splashModeRGB8;
        paperColor[0] = paperColor[1] = paperColor[2] = 255;
    }

    // The page scale is folded into the resolution so that the image has rasterDpi on paper: at
    // 300 dpi and scale 0.5, a 612 point page is rendered at 150 dpi to 1275 pixels, which cover
    // 306 points.
    const double hDPI2 = rasterDpi * xScale;
    const double vDPI2 = rasterDpi * yScale;
    long long x0 = sliceX, y0 = sliceY, w = sliceW, h = sliceH;
    if (sliceW < 0 || sliceH < 0) {
        const PDFRectangle *pageBox = useMediaBox ? page->getMediaBox() : page->getCropBox();
        x0 = 0;
        y0 = 0;
        w = saturatingDoubleToInt(hDPI2 * (pageBox->x2 - pageBox->x1) / 72);
        h = saturatingDoubleToInt(vDPI2 * (pageBox->y2 - pageBox->y1) / 72);
    }
    // A page without pixels, or whose single rows are too long for a stripe,
    // keeps its frame and stays empty.
    if (w <= 0 || h <= 0 || w > maxStripePixels) {
        error(syntaxError, -1, "Can't rasterize the page at {0:.6g} dpi: {1:d} x {2:d} pixels", rasterDpi, saturatingDoubleToInt(static_cast<double>(w)), saturatingDoubleToInt(static_cast<double>(h)));
        endPage();
        return;
    }
    // Both divisions round up, so no row is lost. A page of 5100 by 6600 pixels has 33,660,000 of
    // them and gets 2 stripes of 3300 rows. With w capped above, w * h stays within long long.
    const long long nStripes = (w * h + maxStripePixels - 1) / maxStripePixels;
    const long long stripeH = (h + nStripes - 1) / nStripes;

    SplashOutputDev splashOut(colorMode, 1, false, paperColor, false, splashThinLineDefault, overprintPreview);
    splashOut.setFontAntialias(antialiasRaster);
    splashOut.setVectorAntialias(antialiasRaster);
    splashOut.startDoc(doc);
    // This cancels the page's own rotation, because startPage already deals with it in its rotate
    // operator; the stripes come out in unturned page space, like the boxes made with rotation 0.
    int displayRotate = (360 - page->getRotate()) % 360;
    if (displayRotate < 0) {
        displayRotate += 360;
    }
    for (long long y = y0; y < y0 + h; y += stripeH) {
        const long long sh = std::min(stripeH, y0 + h - y);
        PDFRectangle stripeBox;
        bool stripeCrop = crop;
        page->makeBox(hDPI2, vDPI2, 0, useMediaBox, false, static_cast<double>(x0), static_cast<double>(y), static_cast<double>(w), static_cast<double>(sh), &stripeBox, &stripeCrop);
        page->displaySlice(&splashOut, hDPI2, vDPI2, displayRotate, useMediaBox, crop, static_cast<int>(x0), static_cast<int>(y), static_cast<int>(w), static_cast<int>(sh), printing, abortCheckCbk,
                           abortCheckCbkData, annotDisplayDecideCbk, annotDisplayDecideCbkData, false);
        SplashBitmap *bitmap = splashOut.getBitmap();
        if (!bitmap || !bitmap->getDataPtr() || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0) {
            continue;
        }
        writePS("gsave\n");
        // The matrix maps the unit square onto the stripe's box; the image writers in turn map
        // their pixels onto the unit square.
        writePSFmt("[{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] concat\n", stripeBox.x2 - stripeBox.x1, 0.0, 0.0, stripeBox.y2 - stripeBox.y1, stripeBox.x1, stripeBox.y1);
        if (level == psLevel1 || level == psLevel1Sep) {
            writeRasterStripe(bitmap, level1Sep);
        } else {
            writeRasterStripeL2(bitmap);
        }
        writePS("grestore\n");
    }
    endPage();
}

namespace {

// The bytes of a bitmap row y counted from the top of the page.
const unsigned char *bitmapRow(const SplashBitmap *bitmap, int y)
{
    return bitmap->getDataPtr() + static_cast<long long>(bitmap->getRowStride()) * (bitmap->isTopDown() ? y : bitmap->getHeight() - 1 - y);
}

// Raw bytes in ASCII hex lines of 32 bytes or binary chunks of 64.
class RasterByteWriter
{
public:
    // Both modes flush at 64 characters, which in hex is 32 bytes at two digits each, and buf has
    // room for the newline beyond that. The destructor flushes as well, which writes nothing after
    // an explicit flush.
    RasterByteWriter(PSOutputDev *devA, bool binaryA) : dev(devA), binary(binaryA) { }
    ~RasterByteWriter() { flush(); }
    void put(unsigned char c)
    {
        static const char digits[] = "0123456789abcdef";
        if (binary) {
            buf[n++] = static_cast<char>(c);
            if (n == 64) {
                flush();
            }
        } else {
            buf[n++] = digits[c >> 4];
            buf[n++] = digits[c & 0x0f];
            if (n == 64) {
                buf[n++] = '\n';
                flush();
            }
        }
    }
    void flush()
    {
        if (n > 0) {
            if (!binary && buf[n - 1] != '\n') {
                buf[n++] = '\n';
            }
            dev->writePSBuf(buf, n);
            n = 0;
        }
    }

private:
    PSOutputDev *dev;
    bool binary;
    char buf[72];
    int n = 0;
};

}

void PSOutputDev::writeRasterStripe(SplashBitmap *bitmap, bool level1Sep)
{
    const int w = bitmap->getWidth();
    const int h = bitmap->getHeight();
    if (!level1Sep || bitmap->getMode() != splashModeCMYK8) {
        // Mono8.
        writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1{5:s}\n", w, h, w, -h, h, binaryData ? "Bin" : "");
        RasterByteWriter out(this, binaryData);
        for (int y = 0; y < h; ++y) {
            const unsigned char *row = bitmapRow(bitmap, y);
            for (int x = 0; x < w; ++x) {
                out.put(row[x]);
            }
        }
        out.flush();
        processColorsUsed |= 8;
        return;
    }
    // The choice between one gray channel and four separations is made before the header, since
    // the operator name depends on it. One pixel with unequal C, M and Y ends the scan.
    bool gray = neutralCMYKToBlack;
    for (int y = 0; y < h && gray; ++y) {
        const unsigned char *row = bitmapRow(bitmap, y);
        for (int x = 0; x < w && gray; ++x) {
            gray = row[4 * x] == row[4 * x + 1] && row[4 * x + 1] == row[4 * x + 2];
        }
    }
    writePSFmt("{0:d} {1:d} 8 [{2:d} 0 0 {3:d} 0 {4:d}] pdfIm1{5:s}{6:s}\n", w, h, w, -h, h, gray ? "" : "Sep", binaryData ? "Bin" : "");
    RasterByteWriter out(this, binaryData);
    if (gray) {
        bool anyInk = false;
        for (int y = 0; y < h; ++y) {
            const unsigned char *row = bitmapRow(bitmap, y);
            for (int x = 0; x < w; ++x) {
                const int c = row[4 * x], k = row[4 * x + 3];
                anyInk = anyInk || c != 0 || k != 0;
                // Equal C, M and Y count as that much black, and ink is turned into lightness: c
                // 100 and k 50 give 105, while c 200 and k 100 stop at 0.
                out.put(static_cast<unsigned char>(std::max(0, 255 - c - k)));
            }
        }
        if (anyInk) {
            processColorsUsed |= 8;
        }
    } else {
        for (int y = 0; y < h; ++y) {
            const unsigned char *row = bitmapRow(bitmap, y);
            // Each row goes out as four runs, all C, then all M, Y and K, so a row of 3 pixels
            // takes 12 bytes. A component is recorded as used only if some value is nonzero, with
            // 1 for C up to 8 for K.
            for (int comp = 0; comp < 4; ++comp) {
                bool any = false;
                for (int x = 0; x < w; ++x) {
                    const unsigned char v = row[4 * x + comp];
                    any = any || v != 0;
                    out.put(v);
                }
                if (any) {
                    processColorsUsed |= 1 << comp;
                }
            }
        }
    }
    out.flush();
}

namespace {

// The bitmap's pixels, top row first, as a stream.
class BitmapRowStream : public MemStream
{
public:
    BitmapRowStream(const char *buf, long long length) : MemStream(buf, 0, length, Object(objNull)) { }
};

}

void PSOutputDev::writeRasterStripeL2(SplashBitmap *bitmap)
{
    const int w = bitmap->getWidth();
    const int h = bitmap->getHeight();
    const SplashColorMode bmMode = bitmap->getMode();
    const int comps = bmMode == splashModeMono8 ? 1 : bmMode == splashModeRGB8 ? 3 : 4;
    const bool cmyk = bmMode == splashModeDeviceN8 || bmMode == splashModeCMYK8;

    std::unique_ptr<Stream> source;
    if (bmMode == splashModeDeviceN8) {
        source = std::make_unique<SplashBitmapCMYKEncoder>(bitmap);
    } else {
        // Rows of one pixel padding lie one after the other, from the row at
        // the top of the page on, whichever way the bitmap is stored.
        source = std::make_unique<BitmapRowStream>(reinterpret_cast<const char *>(bitmapRow(bitmap, 0)), static_cast<long long>(w) * h * comps);
    }

    bool gray = false;
    // An extra pass over the pixels comes before the real encoding and ends at the first colored
    // one. It reads the same source that the compressor reads later, so the source is closed again
    // here; a value missing at the end counts as 0.
    if (neutralCMYKToBlack && bmMode != splashModeMono8 && source->reset()) {
        gray = true;
        unsigned char px[4];
        for (long long i = 0, n = static_cast<long long>(w) * h; i < n && gray; ++i) {
            for (int c = 0; c < comps; ++c) {
                const int v = source->getChar();
                px[c] = static_cast<unsigned char>(v < 0 ? 0 : v);
            }
            gray = px[0] == px[1] && px[1] == px[2];
        }
        source->close();
    }

    // source keeps its owner and is declared before data, so it is destroyed after the encoders
    // that read from it.
    Stream *chainBase = source.get();
    std::unique_ptr<Stream> grayConv;
    if (gray) {
        grayConv.reset(cmyk ? static_cast<Stream *>(new CMYKGrayEncoder(chainBase)) : static_cast<Stream *>(new RGBGrayEncoder(chainBase)));
        chainBase = grayConv.get();
    }
    const char *decompress;
    Stream *compressor;
    // Each compressor is paired with its decode filter, and the two must change together. Flate is
    // limited to Level 3; failing that comes LZW if allowed, and run length is what remains.
    if ((level == psLevel3 || level == psLevel3Sep) && flateCompression) {
        compressor = new FlateEncoder(chainBase);
        decompress = "    /FlateDecode filter\n";
    } else if (lzwCompression) {
        compressor = new LZWEncoder(chainBase);
        decompress = "    /LZWDecode filter\n";
    } else {
        compressor = new RunLengthEncoder(chainBase);
        decompress = "    /RunLengthDecode filter\n";
    }
    // The encoders delete encoders below them: the gray converter goes with
    // the compressor.
    if (grayConv) {
        grayConv.release();
    }
    std::unique_ptr<Stream> data(binaryData ? compressor : (asciiHexEncoding ? static_cast<Stream *>(new ASCIIHexEncoder(compressor)) : static_cast<Stream *>(new ASCII85Encoder(compressor))));

    if (gray || bmMode == splashModeMono8) {
        writePS("/DeviceGray setcolorspace\n");
    } else if (bmMode == splashModeRGB8) {
        writePS("/DeviceRGB setcolorspace\n");
    } else {
        writePS("/DeviceCMYK setcolorspace\n");
    }
    writePS("<<\n  /ImageType 1\n");
    writePSFmt("  /Width {0:d}\n", w);
    writePSFmt("  /Height {0:d}\n", h);
    writePSFmt("  /ImageMatrix [{0:d} 0 0 {1:d} 0 {2:d}]\n", w, -h, h);
    writePS("  /BitsPerComponent 8\n");
    if (gray) {
        // With [1 0], a sample of 0 paints white and 255 black: the converter's output is read as
        // an amount of ink, unlike Mono8 samples, where 255 is white.
        writePS("  /Decode [1 0]\n");
    } else if (bmMode == splashModeMono8) {
        writePS("  /Decode [0 1]\n");
    } else if (bmMode == splashModeRGB8) {
        writePS("  /Decode [0 1 0 1 0 1]\n");
    } else {
        writePS("  /Decode [0 1 0 1 0 1 0 1]\n");
    }
    writePS("  /DataSource currentfile\n");
    if (!binaryData) {
        writePS(asciiHexEncoding ? "    /ASCIIHexDecode filter\n" : "    /ASCII85Decode filter\n");
    }
    writePS(decompress);
    writePS(">>\n");
    if (binaryData) {
        // The byte count stands before the data, so the stream is read once just to measure it and
        // again to copy it. The extra 7 are the six bytes of the image operator with its newline
        // and the newline after the data.
        long long count = 0;
        if (data->reset()) {
            unsigned char buf[4096];
            int n;
            while ((n = data->getChars(sizeof buf, buf)) > 0) {
                count += n;
            }
            data->close();
        }
        writePSFmt("%%BeginData: {0:d} Binary Bytes\n", saturatingDoubleToInt(static_cast<double>(count + 7)));
    }
    writePS("image\n");
    copyEncodedData(data.get(), !binaryData && !asciiHexEncoding);
    writePS("\n");
    if (binaryData) {
        writePS("%%EndData\n");
    }
    processColorsUsed |= (gray || bmMode == splashModeMono8) ? 8 : 15;
}

void PSOutputDev::copyEncodedData(Stream *str, bool ascii85)
{
    if (!str->reset()) {
        return;
    }
    char buf[4096];
    int n = 0;
    // Starts true so that a percent sign as the very first byte is caught as well.
    bool lineStart = true;
    unsigned char in[4096];
    int got;
    while ((got = str->getChars(sizeof in, in)) > 0) {
        for (int i = 0; i < got; ++i) {
            const char c = static_cast<char>(in[i]);
            // A line of ASCII85 data may begin with "%", which a spooler would
            // read as a comment ("%%EOF"): white space, which the decoder
            // skips, goes first.
            if (ascii85 && lineStart && c == '%') {
                buf[n++] = ' ';
            }
            buf[n++] = c;
            lineStart = c == '\n';
            // One pass may add two bytes, a space and the character. Writing out at 4094 leaves
            // room for both, as n is at most 4093 when a pass begins.
            if (n >= static_cast<int>(sizeof buf) - 2) {
                writePSBuf(buf, n);
                n = 0;
            }
        }
    }
    writePSBuf(buf, n);
    str->close();
}
