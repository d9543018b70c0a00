#include <climits>
#include <cmath>

#include "base/Error.h"
#include "base/GooString.h"
#include "base/Numbers.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/GfxState.h"
#include "postscript/PSOutputDev.h"

namespace {

// The page box corner transformed by the operators the page setup writes:
// rotate, then translate, then scale.
void placePoint(int rot, double tx, double ty, double xs, double ys, double x, double y, double *outX, double *outY)
{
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
    if (!postInitDone) {
        postInit();
    }
    xref = xrefA;
    pageOpen = true;

    if (mode == psModePS) {
        GooString label;
        Catalog *catalog = doc->getCatalog();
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
        rotate = (360 - state->getRotate()) % 360;
        if (rotate < 0) {
            rotate += 360;
        }
        if (rotate == 90) {
            writePS("90 rotate\n");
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
                if ((width < height && imgWidth > imgHeight && height > imgHeight) || (width > height && imgWidth < imgHeight && width > imgWidth)) {
                    rotate += 90;
                    landscape = true;
                }
            } else if ((height < width && imgWidth > imgHeight && width > imgHeight) || (height > width && imgWidth < imgHeight && height > imgWidth)) {
                rotate = 270 - rotate;
                landscape = true;
            }
        }
        if (rotate < 0) {
            rotate += 360;
        }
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
        writePSFmt("%%PageBoundingBox: {0:d} {1:d} {2:d} {3:d}\n", saturatingDoubleToInt(std::floor(std::min(ax, cx))), saturatingDoubleToInt(std::floor(std::min(ay, cy))),
                   saturatingDoubleToInt(std::ceil(std::max(ax, cx))), saturatingDoubleToInt(std::ceil(std::max(ay, cy))));
        writePSFmt("%%PageOrientation: {0:s}\n", landscape ? "Landscape" : "Portrait");
        writePS("%%BeginPageSetup\n");
        if (perPagePaperSize) {
            writePSFmt("{0:d} {1:d} pdfSetupPaper\n", imageableX2, imageableY2);
        }
        writePS("pdfStartPage\n");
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

bool PSOutputDev::checkPageSlice(Page *page, double, double, int rotateA, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk,
                                 void *abortCheckCbkData, AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData)
{
    if (!ok) {
        return false;
    }
    if (!postInitDone) {
        postInit();
    }
    (void)page;
    (void)rotateA;
    (void)useMediaBox;
    (void)crop;
    (void)sliceX;
    (void)sliceY;
    (void)sliceW;
    (void)sliceH;
    (void)printing;
    (void)abortCheckCbk;
    (void)abortCheckCbkData;
    (void)annotDisplayDecideCbk;
    (void)annotDisplayDecideCbkData;
    return true;
}
