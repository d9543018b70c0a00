// Text search over the analysed page: NFKC-normalised, optionally
// upper-cased and ASCII-folded line text, matches continued across line
// ends, the best match relative to a start point.

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <vector>

#include "base/UTF.h"
#include "text/TextBidi.h"
#include "text/TextGeometry.h"
#include "text/TextOutputDev.h"

namespace {

// A line's text as searched, with the map from its positions to line
// positions (one entry more than the text, for the end).
struct SearchText
{
    const TextLine *line = nullptr;
    std::vector<Unicode> text;
    const std::vector<int> *idx = nullptr;

    int length() const { return static_cast<int>(text.size()); }
    // The line position of search position i, clamped into the line.
    int linePos(int i) const
    {
        const int n = static_cast<int>(idx->size());
        const int p = n == 0 ? 0 : (*idx)[static_cast<size_t>(std::clamp(i, 0, n - 1))];
        return std::clamp(p, 0, line->len);
    }
};

void prepare(TextLine *line, bool asciiMode, bool caseSensitive, SearchText *st)
{
    st->line = line;
    line->ensureNormalized();
    const std::vector<Unicode> *text = &line->normalized;
    st->idx = &line->normalizedIdx;
    if (asciiMode) {
        line->ensureAscii();
        if (!line->ascii.empty()) {
            text = &line->ascii;
            st->idx = &line->asciiIdx;
        }
    }
    st->text = *text;
    if (!caseSensitive) {
        for (Unicode &u : st->text) {
            u = toUpperChar(u);
        }
    }
}

// The box along the writing direction between line positions p0 and p1,
// across it the line's box.
void lineSpan(const TextLine *line, int p0, int p1, double *x0, double *y0, double *x1, double *y1)
{
    const double e0 = line->edge[static_cast<size_t>(p0)], e1 = line->edge[static_cast<size_t>(p1)];
    spanBox(line->rot, e0, e1, line->xMin, line->yMin, line->xMax, line->yMax, x0, y0, x1, y1);
}

} // namespace

// TextLine search forms

void TextLine::ensureNormalized()
{
    if (haveNormalized) {
        return;
    }
    haveNormalized = true;
    int outLen = 0;
    int *indices = nullptr;
    Unicode *out = unicodeNormalizeNFKC(text.data(), len, &outLen, &indices, true);
    normalized.assign(out, out + std::max(outLen, 0));
    if (indices) {
        normalizedIdx.assign(indices, indices + std::max(outLen, 0) + 1);
    } else {
        normalizedIdx.assign(static_cast<size_t>(std::max(outLen, 0)) + 1, len);
    }
    std::free(out);
    std::free(indices);
}

void TextLine::ensureAscii()
{
    if (haveAscii) {
        return;
    }
    haveAscii = true;
    ensureNormalized();
    Unicode *out = nullptr;
    int outLen = 0;
    int *outIdx = nullptr;
    unicodeToAscii7(normalized.data(), static_cast<int>(normalized.size()), &out, &outLen, normalizedIdx.data(), &outIdx);
    if (out && outLen > 0) {
        ascii.assign(out, out + outLen);
        if (outIdx) {
            asciiIdx.assign(outIdx, outIdx + outLen + 1);
        } else {
            asciiIdx.assign(static_cast<size_t>(outLen) + 1, len);
        }
    }
    std::free(out);
    std::free(outIdx);
}

// TextPage::findText

bool TextPage::findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool backward, bool wholeWord, double *xMin, double *yMin,
                        double *xMax, double *yMax)
{
    return findText(s, len, startAtTop, stopAtBottom, startAtLast, stopAtLast, caseSensitive, false, false, backward, wholeWord, xMin, yMin, xMax, yMax, nullptr, nullptr);
}

bool TextPage::findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool ignoreDiacritics, bool backward, bool wholeWord, double *xMin,
                        double *yMin, double *xMax, double *yMax)
{
    return findText(s, len, startAtTop, stopAtBottom, startAtLast, stopAtLast, caseSensitive, ignoreDiacritics, false, backward, wholeWord, xMin, yMin, xMax, yMax, nullptr, nullptr);
}

bool TextPage::findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool ignoreDiacritics, bool matchAcrossLines, bool backward,
                        bool wholeWord, double *xMin, double *yMin, double *xMax, double *yMax, PDFRectangle *continueMatch, bool *ignoredHyphen)
{
    if (!s || len <= 0 || rawOrder) {
        return false;
    }

    std::vector<Unicode> ordered;
    ordered.reserve(static_cast<size_t>(len));
    for (const BidiRun &run : bidiRuns(s, len, primaryLR)) {
        for (int k = 0; k < run.end - run.start; ++k) {
            ordered.push_back(s[run.reversed ? run.end - 1 - k : run.start + k]);
        }
    }
    int qLen = 0;
    Unicode *qBuf = unicodeNormalizeNFKC(ordered.data(), static_cast<int>(ordered.size()), &qLen, nullptr);
    std::vector<Unicode> q(qBuf, qBuf + std::max(qLen, 0));
    std::free(qBuf);
    if (q.empty()) {
        return false;
    }
    if (!caseSensitive) {
        for (Unicode &u : q) {
            u = toUpperChar(u);
        }
    }
    bool asciiMode = ignoreDiacritics;
    for (Unicode u : q) {
        if (u >= 128) {
            asciiMode = false;
        }
    }
    qLen = static_cast<int>(q.size());

    bool haveStart = false, haveStop = false;
    double xStart = 0, yStart = 0, xStop = 0, yStop = 0;
    if (startAtLast && haveLastFind) {
        xStart = lastFindXMin;
        yStart = lastFindYMin;
        haveStart = true;
    } else if (!startAtTop) {
        xStart = *xMin;
        yStart = *yMin;
        haveStart = true;
    }
    if (stopAtLast && haveLastFind) {
        xStop = lastFindXMin;
        yStop = lastFindYMin;
        haveStop = true;
    } else if (!stopAtBottom) {
        xStop = *xMax;
        yStop = *yMax;
        haveStop = true;
    }

    bool found = false;
    double bxMin = 0, byMin = 0, bxMax = 0, byMax = 0;
    const int nBlocks = static_cast<int>(blocks.size());
    SearchText st, cont;
    for (int bi = 0; bi < nBlocks; ++bi) {
        const int b = backward ? nBlocks - 1 - bi : bi;
        TextLineGroup *blk = blocks[static_cast<size_t>(b)];
        if (primaryRot == 0) {
            if (haveStart && (backward ? yStart < blk->yMin : blk->yMax < yStart)) {
                continue;
            }
            if (haveStop && (backward ? yStop > blk->yMax : yStop < blk->yMin)) {
                break;
            }
        }
        for (TextLine *line = blk->lines; line; line = line->next) {
            if (primaryRot == 0) {
                if (haveStart && (backward ? line->yMin > yStart : line->yMin < yStart)) {
                    continue;
                }
                if (haveStop && (backward ? line->yMin < yStop : line->yMin > yStop)) {
                    continue;
                }
            }
            prepare(line, asciiMode, caseSensitive, &st);
            TextLine *nextLine = nullptr;
            if (matchAcrossLines && !backward) {
                nextLine = line->next ? line->next : (b + 1 < nBlocks ? blocks[static_cast<size_t>(b) + 1]->lines : nullptr);
            }
            const bool haveCont = nextLine != nullptr;
            if (haveCont) {
                prepare(nextLine, asciiMode, caseSensitive, &cont);
            }
            const int tLen = st.length();
            const Unicode *t = st.text.data();
            const int lastN = haveCont ? tLen - 1 : tLen - qLen;
            for (int k = 0; k <= lastN; ++k) {
                const int n = backward ? lastN - k : k;
                if (n < 0) {
                    continue;
                }
                if (wholeWord) {
                    if (n > 0 && isLetterOrNumberChar(t[n - 1])) {
                        continue;
                    }
                    if (!haveCont && n + qLen < tLen && isLetterOrNumberChar(t[n + qLen])) {
                        continue;
                    }
                }
                int qi = 0, ti = n;
                bool continues = false, hyphenSkipped = false, failed = false;
                while (qi < qLen) {
                    if (ti >= tLen) {
                        failed = true;
                        break;
                    }
                    if (t[ti] == q[static_cast<size_t>(qi)]) {
                        if (haveCont && ti == tLen - 1 && qi + 1 < qLen) {
                            if (t[ti] == '-' || isUnicodeWhitespace(q[static_cast<size_t>(qi) + 1])) {
                                ++qi;
                                ++ti;
                                continues = true;
                            } else {
                                failed = true;
                            }
                            break;
                        }
                        ++qi;
                        ++ti;
                        continue;
                    }
                    if (haveCont && ti == tLen - 1 && t[ti] == '-' && qi > 0 && !isUnicodeWhitespace(q[static_cast<size_t>(qi)])) {
                        hyphenSkipped = true;
                        continues = true;
                        break;
                    }
                    failed = true;
                    break;
                }
                if (failed) {
                    continue;
                }
                int r = 0;
                if (continues) {
                    bool spaceConsumed = false;
                    const int cLen = cont.length();
                    while (qi < qLen) {
                        if (r < cLen && cont.text[static_cast<size_t>(r)] == q[static_cast<size_t>(qi)]) {
                            ++r;
                            ++qi;
                        } else if (!spaceConsumed && r == 0 && isUnicodeWhitespace(q[static_cast<size_t>(qi)])) {
                            spaceConsumed = true;
                            ++qi;
                        } else {
                            failed = true;
                            break;
                        }
                    }
                    if (failed) {
                        continue;
                    }
                }
                if (wholeWord && haveCont) {
                    if (r > 0 && r < cont.length() && isLetterOrNumberChar(cont.text[static_cast<size_t>(r)])) {
                        continue;
                    }
                    if (!continues && ti < tLen && isLetterOrNumberChar(t[ti])) {
                        continue;
                    }
                }
                if (ti <= n) {
                    continue;
                }
                const int p0 = st.linePos(n);
                // The edge after the last matched character: a character that
                // normalisation split (a ligature) is covered whole.
                const int p1 = std::clamp(st.linePos(ti - 1) + 1, p0, line->len);
                double x0, y0, x1, y1;
                lineSpan(line, p0, p1, &x0, &y0, &x1, &y1);
                bool accept;
                if (!backward) {
                    accept = (!haveStart || y0 > yStart || (y0 == yStart && x0 > xStart)) && (!haveStop || y0 < yStop || (y0 == yStop && x0 < xStop));
                } else {
                    accept = (!haveStart || y0 < yStart || (y0 == yStart && x0 < xStart)) && (!haveStop || y0 > yStop || (y0 == yStop && x0 > xStop));
                }
                if (!accept) {
                    continue;
                }
                const bool better = !found || (!backward ? (y0 < byMin || (y0 == byMin && x0 < bxMin)) : (y0 > byMin || (y0 == byMin && x0 > bxMin)));
                if (!better) {
                    continue;
                }
                found = true;
                bxMin = x0;
                byMin = y0;
                bxMax = x1;
                byMax = y1;
                if (!backward) {
                    if (continues && r > 0) {
                        if (ignoredHyphen) {
                            *ignoredHyphen = hyphenSkipped;
                        }
                        if (continueMatch) {
                            const TextLine *cl = cont.line;
                            const int rp = std::clamp(cont.linePos(r - 1) + 1, 0, cl->len);
                            const double e0 = cl->edge[0], eR = cl->edge[static_cast<size_t>(rp)];
                            switch (cl->rot) {
                            case 0:
                            default:
                                *continueMatch = PDFRectangle(e0, cl->yMax, eR, cl->yMin);
                                break;
                            case 1:
                                *continueMatch = PDFRectangle(cl->xMin, eR, cl->xMax, e0);
                                break;
                            case 2:
                                *continueMatch = PDFRectangle(eR, cl->yMax, e0, cl->yMin);
                                break;
                            case 3:
                                *continueMatch = PDFRectangle(cl->xMin, e0, cl->xMax, eR);
                                break;
                            }
                        }
                    } else if (continueMatch && continueMatch->x1 != DBL_MAX) {
                        continueMatch->x1 = DBL_MAX;
                        if (ignoredHyphen) {
                            *ignoredHyphen = false;
                        }
                    }
                }
            }
        }
    }
    if (!found) {
        return false;
    }
    *xMin = bxMin;
    *yMin = byMin;
    *xMax = bxMax;
    *yMax = byMax;
    lastFindXMin = bxMin;
    lastFindYMin = byMin;
    haveLastFind = true;
    return true;
}
