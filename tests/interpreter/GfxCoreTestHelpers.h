/*
 * Lets a test build a small PDF from content stream strings, display its page and compare the
 * device calls as lines of text. ContentDoc assembles the document in memory and opens it on the
 * first doc() call; a CoreTraceDev given to a display call appends one line per traced callback to
 * trace, with the values of the graphics state formatted into it. Tests then count lines through
 * countOf or compare the drawing part through content. Objects added through builder() must come
 * before the first doc() call, because the bytes are built only once.
 */
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"

// A device that writes one line per call with the values the interpreter
// core decides (paths, colours, line state), for golden traces.
class CoreTraceDev : public OutputDev
{
public:
    std::vector<std::string> trace;
    // The answer checkPageSlice gives to the interpreter. The call is traced before the answer is
    // returned, so a refused page still leaves that line.
    bool acceptSlice = true;
    bool cropClip = false;

    // With false the y axis keeps pointing up as in PDF, so traced matrices carry no flip.
    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return false; }
    bool interpretsType3Chars() override { return false; }
    bool needsCropBoxClip() override { return cropClip; }
    bool checkPageSlice(Page *, double, double, int, bool, bool, int, int, int, int, bool, AbortCheckCallback, void *, AnnotDisplayDecideCallback, void *) override
    {
        add("checkPageSlice");
        return acceptSlice;
    }
    void startPage(int pageNum, GfxState *state, XRef *) override { add("startPage " + std::to_string(pageNum) + " " + ctm(state)); }
    void endPage() override { add("endPage"); }
    void partialUpdate() override { add("partialUpdate"); }
    void saveState(GfxState *) override { add("saveState"); }
    void restoreState(GfxState *) override { add("restoreState"); }
    void updateCTM(GfxState *state, double, double, double, double, double, double) override { add("updateCTM " + ctm(state)); }
    void updateLineWidth(GfxState *state) override { add("updateLineWidth " + num(state->getLineWidth())); }
    void updateLineDash(GfxState *state) override
    {
        // getLineDash returns the pattern and writes the phase into start. A pattern of 3 2 with
        // phase 0 gives "updateLineDash [ 3 2 ] 0", and a solid line gives "updateLineDash [ ] 0".
        double start;
        std::string s = "updateLineDash [";
        for (double d : state->getLineDash(&start)) {
            s += " " + num(d);
        }
        add(s + " ] " + num(start));
    }
    void updateFlatness(GfxState *state) override { add("updateFlatness " + std::to_string(state->getFlatness())); }
    // The mode is written as its enum number, so golden traces depend on the order of that enum.
    void updateFillColorSpace(GfxState *state) override { add("updateFillColorSpace " + std::to_string(state->getFillColorSpace()->getSpaceMode())); }
    void updateStrokeColorSpace(GfxState *state) override { add("updateStrokeColorSpace " + std::to_string(state->getStrokeColorSpace()->getSpaceMode())); }
    void updateFillColor(GfxState *state) override { add("updateFillColor " + color(state->getFillColor())); }
    void updateStrokeColor(GfxState *state) override { add("updateStrokeColor " + color(state->getStrokeColor())); }
    void updateFillOpacity(GfxState *state) override { add("updateFillOpacity " + num(state->getFillOpacity())); }
    void clearSoftMask(GfxState *) override { add("clearSoftMask"); }
    void fill(GfxState *state) override { add("fill " + path(state)); }
    void eoFill(GfxState *state) override { add("eoFill " + path(state)); }
    void stroke(GfxState *state) override { add("stroke " + path(state)); }
    void clip(GfxState *state) override { add("clip " + path(state)); }
    void eoClip(GfxState *state) override { add("eoClip " + path(state)); }

    // Matches by prefix only: "updateFillColor" also counts the updateFillColorSpace lines, while
    // "updateFillColor " with a trailing space does not. An empty prefix counts every line.
    size_t countOf(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &line : trace) {
            n += line.compare(0, prefix.size(), prefix) == 0;
        }
        return n;
    }
    // The trace without the page brackets and the CTM/clip set-up lines.
    std::vector<std::string> content() const
    {
        std::vector<std::string> lines;
        bool started = false;
        for (const std::string &line : trace) {
            // Only the first saveState is taken as the page's own; later ones belong to the
            // content and are kept. A trace without a saveState gives an empty result.
            if (line == "saveState" && !started) {
                started = true;
                continue;
            }
            if (started) {
                lines.push_back(line);
            }
        }
        // Drop the page's closing restore, partialUpdate and endPage.
        while (!lines.empty() && (lines.back() == "endPage" || lines.back() == "partialUpdate" || lines.back() == "restoreState")) {
            // The loop strips from the end until another kind of line appears, so a restoreState
            // that ends the content itself goes too: saveState, fill, restoreState, restoreState,
            // endPage leaves saveState, fill.
            lines.pop_back();
        }
        return lines;
    }

    // Six significant digits hide floating-point noise in golden traces: 0.1 + 0.2 prints as 0.3,
    // and 10.0 as 10.
    static std::string num(double v)
    {
        char buf[64];
        snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }

private:
    void add(std::string line) { trace.push_back(std::move(line)); }
    static std::string ctm(GfxState *state)
    {
        std::string s = "[";
        for (int i = 0; i < 6; ++i) {
            s += (i ? " " : "") + num(state->getCTM()[i]);
        }
        return s + "]";
    }
    // Writes four raw components whatever the colour space uses, so a gray colour is followed by
    // three more values.
    static std::string color(const GfxColor *c)
    {
        return std::to_string(c->c[0]) + " " + std::to_string(c->c[1]) + " " + std::to_string(c->c[2]) + " " + std::to_string(c->c[3]);
    }
    // Each point is written with a leading space, so a traced line has two spaces after its verb.
    // Two subpaths, the first closed, give " 0,0 10,0 h | 5,5 9,9". Curve control points look like
    // ordinary points, and the CTM is not applied.
    static std::string path(GfxState *state)
    {
        std::string s;
        const GfxPath *p = state->getPath();
        for (int i = 0; i < p->getNumSubpaths(); ++i) {
            const GfxSubpath *sub = p->getSubpath(i);
            s += i ? " |" : "";
            for (int j = 0; j < sub->getNumPoints(); ++j) {
                s += " " + num(sub->getX(j)) + "," + num(sub->getY(j));
            }
            s += sub->isClosed() ? " h" : "";
        }
        return s;
    }
};

// A one-page document whose page has the given content streams and resources.
class ContentDoc
{
public:
    explicit ContentDoc(const std::vector<std::string> &streams, const std::string &resources = "<< >>", const std::string &pageExtra = "")
    {
        std::string contents;
        for (const std::string &data : streams) {
            contents += " " + std::to_string(b.addStream("", data)) + " 0 R";
        }
        // The page must name its parent before the parent exists, so the number is worked out
        // ahead: if the next free number is 3, the page takes 3 and the page tree 4. No object may
        // be added between this line and the page tree.
        const int pages = b.nextNumber() + 1;
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 200 100] /Resources " + resources + " /Contents [" + contents + " ] " + pageExtra + " >>");
        b.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    }
    PdfBuilder &builder() { return b; }
    PDFDoc *doc()
    {
        if (!pdf) {
            bytes = b.build();
            // The stream gets its own vector of the bytes, so it does not point into the bytes
            // member.
            pdf = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
        }
        return pdf.get();
    }

private:
    PdfBuilder b;
    std::string bytes;
    std::unique_ptr<PDFDoc> pdf;
};
