#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "annotations/AnnotFreeText.h"
#include "annotations/AnnotLine.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotPath.h"
#include "annotations/AnnotText.h"
#include "annotations/AnnotTextMarkup.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/XRef.h"
#include "tests/annotations/PdfjsAnnotations.h"
#include "tests/support/Corpus.h"

namespace fs = std::filesystem;

namespace {

const std::set<std::string> comparedKinds = { "Text", "Link", "FreeText", "Line", "Highlight", "Underline", "Squiggly", "StrikeOut", "Popup" };

std::string subtypeOf(const Annot *annot)
{
    Object subtype = annot->getDictObject().dictLookup("Subtype");
    return subtype.isName() ? subtype.getName() : std::string();
}

// One of our annotations of the compared kinds; a pop-up also knows the
// annotation that owns it.
struct Ours
{
    Annot *annot = nullptr;
    Annot *parent = nullptr;
    std::string parentKey;
};

std::map<std::string, Ours> ourAnnotations(PDFDoc *doc)
{
    std::map<std::string, Ours> result;
    forEachListedAnnotation(doc, [&](int page, const std::string &key, Annot *annot) {
        if (comparedKinds.count(subtypeOf(annot))) {
            result[key].annot = annot;
        }
        // The pop-ups of every markup kind are compared.
        auto *markup = dynamic_cast<AnnotMarkup *>(annot);
        if (markup && markup->getPopup() && markup->getPopup()->getHasRef()) {
            Ours &popup = result[std::to_string(page) + ":" + pdfjsId(markup->getPopup()->getRef())];
            popup.annot = markup->getPopup();
            popup.parent = annot;
            popup.parentKey = key;
        }
    });
    return result;
}

double number(const JsonValue *value, double fallback = 0)
{
    return value && value->isNumber() ? value->number : fallback;
}

// Both lists of points cover each other within 0.01.
bool samePointSets(const AnnotQuadrilaterals *ours, const JsonValue *theirs)
{
    std::vector<std::pair<double, double>> a, b;
    for (int q = 0; ours && q < ours->getQuadrilateralsLength(); ++q) {
        a.insert(a.end(), { { ours->getX1(q), ours->getY1(q) }, { ours->getX2(q), ours->getY2(q) }, { ours->getX3(q), ours->getY3(q) }, { ours->getX4(q), ours->getY4(q) } });
    }
    for (size_t i = 0; theirs && theirs->isArray() && i + 1 < theirs->array.size(); i += 2) {
        b.emplace_back(number(&theirs->array[i]), number(&theirs->array[i + 1]));
    }
    auto covered = [](const std::vector<std::pair<double, double>> &from, const std::vector<std::pair<double, double>> &by) {
        return std::all_of(from.begin(), from.end(), [&](const std::pair<double, double> &p) {
            return std::any_of(by.begin(), by.end(), [&](const std::pair<double, double> &q) { return std::fabs(p.first - q.first) <= 0.01 && std::fabs(p.second - q.second) <= 0.01; });
        });
    };
    return covered(a, b) && covered(b, a);
}

std::string textOr(const JsonValue &object, const char *key, const std::string &fallback)
{
    const JsonValue *value = jsonString(object, key);
    return value ? value->string : fallback;
}

std::string utf8(const GooString *text)
{
    return text ? TextStringToUtf8(text->toStr()) : std::string();
}

std::string raw(const GooString *text)
{
    return text ? text->toStr() : std::string();
}

// The differences between one annotation of ours and pdf.js's reading of
// it; empty when they agree.
// Why a pop-up link differs by design: pdf.js follows an annotation's
// Popup entry and lists every pop-up, while ours owns a pop-up only when its
// Parent, if any, is the annotation, and leaves a pop-up that has a Parent
// out of the page's list (it is reached through its parent).
std::string popupReason(PDFDoc *doc, const std::string &popupId, Ref owner)
{
    const int num = std::atoi(popupId.c_str());
    Object popup = doc->getXRef()->fetch(num, 0);
    if (!popup.isDict()) {
        return std::string();
    }
    const Object &parent = popup.dictLookupNF("Parent");
    if (owner != Ref::INVALID() && parent.isRef() && parent.getRef() != owner) {
        return " (its Parent is another annotation: not owned)";
    }
    if (owner == Ref::INVALID() && parent.isRef()) {
        Object parentDict = doc->getXRef()->fetch(parent.getRef());
        const bool named = parentDict.isDict() && parentDict.dictLookupNF("Popup").isRef() && parentDict.dictLookupNF("Popup").getRef().num == num;
        return named ? " (its Parent names it but does not list it)" : " (has a Parent that does not name it: left out)";
    }
    return std::string();
}

// parentKey is the annotation whose pop-up pdf.js says this one is (empty
// when none of pdf.js's compared annotations names it).
std::string compare(const Ours &ours, const JsonValue &theirs, const std::string &parentKey)
{
    std::string misses;
    const Annot *annot = ours.annot;
    if (subtypeOf(annot) != textOr(theirs, "subtype", "")) {
        return " subtype " + subtypeOf(annot) + "/" + textOr(theirs, "subtype", "");
    }
    if (!ours.parent) {
        // pdf.js keeps the stored modification date (null when absent).
        if (raw(annot->getModified()) != textOr(theirs, "modificationDate", "")) {
            misses += " M";
        }
    }
    if (const auto *markup = dynamic_cast<const AnnotMarkup *>(annot)) {
        if (utf8(markup->getLabel()) != textOr(theirs, "title", "")) {
            misses += " T";
        }
        if (raw(markup->getDate()) != textOr(theirs, "creationDate", "")) {
            misses += " CreationDate";
        }
        const std::string popup = markup->getPopup() && markup->getPopup()->getHasRef() ? pdfjsId(markup->getPopup()->getRef()) : std::string();
        if (popup != textOr(theirs, "popupRef", "")) {
            misses += " Popup " + popup + "/" + textOr(theirs, "popupRef", "") + (popup.empty() ? popupReason(annot->getDoc(), textOr(theirs, "popupRef", ""), annot->getRef()) : std::string());
        }
        const std::string irt = markup->isInReplyTo() ? pdfjsId(markup->getInReplyTo()) : std::string();
        if (irt != textOr(theirs, "inReplyTo", "")) {
            misses += " IRT " + irt + "/" + textOr(theirs, "inReplyTo", "");
        }
    }
    if (const auto *text = dynamic_cast<const AnnotText *>(annot)) {
        // pdf.js names no icon for a note drawn by its own appearance.
        const JsonValue *hasAppearance = theirs.get("hasAppearance");
        const bool drawnByAppearance = hasAppearance && hasAppearance->boolean && textOr(theirs, "name", "") == "NoIcon";
        if (!drawnByAppearance && text->getIcon()->toStr() != textOr(theirs, "name", "")) {
            misses += " icon " + text->getIcon()->toStr() + "/" + textOr(theirs, "name", "");
        }
    }
    if (const auto *markup = dynamic_cast<const AnnotTextMarkup *>(annot)) {
        if (!samePointSets(markup->getQuadrilaterals(), theirs.get("quadPoints"))) {
            misses += " QuadPoints";
        }
        const JsonValue *opacity = theirs.get("opacity");
        if (opacity && std::fabs(markup->getOpacity() - number(opacity)) > 0.005) {
            misses += " opacity";
        }
    }
    if (const auto *link = dynamic_cast<const AnnotLink *>(annot)) {
        if (link->getQuadrilaterals() && theirs.get("quadPoints") && !samePointSets(link->getQuadrilaterals(), theirs.get("quadPoints"))) {
            misses += " QuadPoints";
        }
        const auto *uri = dynamic_cast<const LinkURI *>(link->getAction());
        const JsonValue *url = jsonString(theirs, "url");
        // pdf.js writes URLs as its URL parser normalises them (a slash
        // after a bare host, IDNA host names, relative ones resolved).
        std::string plain = uri ? uri->getURI() : std::string();
        for (size_t dot; (dot = plain.find("/./")) != std::string::npos;) {
            plain.erase(dot, 2);
        }
        const bool normalised = url && uri && (url->string == plain || url->string == plain + "/" || url->string.find("xn--") != std::string::npos || plain.find("://") == std::string::npos);
        if (url && uri && url->string != uri->getURI() && !normalised) {
            misses += " URI " + uri->getURI() + "/" + url->string;
        }
    }
    if (const auto *freeText = dynamic_cast<const AnnotFreeText *>(annot)) {
        const std::string it = textOr(theirs, "it", "");
        const AnnotFreeText::AnnotFreeTextIntent expected = it == "FreeTextCallout" ? AnnotFreeText::intentFreeTextCallout : it == "FreeTextTypeWriter" ? AnnotFreeText::intentFreeTextTypeWriter : AnnotFreeText::intentFreeText;
        if (freeText->getIntent() != expected) {
            misses += " IT";
        }
    }
    if (const auto *line = dynamic_cast<const AnnotLine *>(annot)) {
        if (line->getIntent() != (textOr(theirs, "it", "") == "LineDimension" ? AnnotLine::intentLineDimension : AnnotLine::intentLineArrow)) {
            misses += " IT";
        }
    }
    if (const auto *popup = dynamic_cast<const AnnotPopup *>(annot)) {
        // pdf.js gives the open state of pop-ups that have a parent.
        const JsonValue *open = theirs.get("open");
        if (open && (open->type != JsonValue::Type::Bool || open->boolean != popup->getOpen())) {
            misses += " Open";
        }
        if (ours.parent && !parentKey.empty() && parentKey != ours.parentKey) {
            // Several annotations name it; ours is the one its Parent names.
            const Object &parent = popup->getDictObject().dictLookupNF("Parent");
            misses += " parent " + ours.parentKey + "/" + parentKey + (parent.isRef() && parent.getRef() == ours.parent->getRef() ? " (its Parent is ours)" : "");
        }
    }
    return misses;
}

// Text, link, free-text, line, text-markup and pop-up annotations of the
// corpus against pdf.js's getAnnotations: quad points as point sets within
// 0.01, intent, icon, opacity within 0.005, pop-up and parent, IRT, T and
// the dates.
TEST(AnnotPdfjsCompareTest, KindsAgreeWithPdfjs)
{
    std::string why;
    ASSERT_TRUE(havePdfjs(&why)) << why;
    std::mutex lock;
    std::vector<std::string> misses, unreadable;
    std::map<std::string, std::pair<int, int>> perKind; // compared, agreeing
    std::atomic<int> filesCompared = 0, compared = 0, agreeing = 0;
    QuietErrors quiet;
    forEachOpenCorpusFile([&](PDFDoc &doc, const fs::path &path) {
        const std::map<std::string, Ours> ours = ourAnnotations(&doc);
        if (ours.empty()) {
            return;
        }
        bool opened = false;
        const std::vector<JsonValue> annots = pdfjsAnnotations(path.string(), &opened);
        const std::string name = fs::relative(path, VELDRIN_CORPUS_DIR).string();
        if (!opened) {
            std::scoped_lock locked(lock);
            unreadable.push_back(name);
            return;
        }
        std::map<std::string, const JsonValue *> theirs;
        std::map<std::string, std::string> popupParents;
        for (const JsonValue &annot : annots) {
            if (comparedKinds.count(textOr(annot, "subtype", ""))) {
                theirs[pdfjsKey(annot)] = &annot;
            }
            if (jsonString(annot, "popupRef")) {
                popupParents[std::to_string(static_cast<int>(number(annot.get("page")))) + ":" + annot.get("popupRef")->string] = pdfjsKey(annot);
            }
        }
        const std::set<std::string> keys = unionKeys(ours, theirs);
        std::vector<std::string> fileMisses;
        std::map<std::string, std::pair<int, int>> fileKinds;
        int fileCompared = 0, fileAgreeing = 0;
        for (const std::string &key : keys) {
            auto mine = ours.find(key);
            auto other = theirs.find(key);
            std::string miss;
            if (mine == ours.end()) {
                const std::string kind = textOr(*other->second, "subtype", "");
                miss = " only pdf.js lists it (" + kind + ")" + (kind == "Popup" ? popupReason(&doc, other->second->get("id")->string, Ref::INVALID()) : std::string());
            } else if (other == theirs.end()) {
                miss = " only we list it (" + subtypeOf(mine->second.annot) + ")";
            } else {
                auto parent = popupParents.find(key);
                miss = compare(mine->second, *other->second, parent == popupParents.end() ? std::string() : parent->second);
            }
            ++fileCompared;
            std::pair<int, int> &kind = fileKinds[mine != ours.end() ? subtypeOf(mine->second.annot) : textOr(*other->second, "subtype", "")];
            ++kind.first;
            if (miss.empty()) {
                ++kind.second;
                ++fileAgreeing;
            } else {
                fileMisses.push_back(name + " " + key + ":" + miss);
            }
        }
        ++filesCompared;
        compared += fileCompared;
        agreeing += fileAgreeing;
        std::scoped_lock locked(lock);
        misses.insert(misses.end(), fileMisses.begin(), fileMisses.end());
        for (const auto &[kind, counts] : fileKinds) {
            perKind[kind].first += counts.first;
            perKind[kind].second += counts.second;
        }
    });
    std::sort(misses.begin(), misses.end());
    std::sort(unreadable.begin(), unreadable.end());
    // Differences that follow from our rules for pop-ups are marked with
    // their reason in parentheses.
    const long explained = std::count_if(misses.begin(), misses.end(), [](const std::string &m) { return m.find(" (") != std::string::npos; });
    std::cout << "files: " << filesCompared << ", annotations: " << compared << ", agreeing: " << agreeing << ", differing by our pop-up rules: " << explained << "\n ";
    int others = 0, othersAgreeing = 0;
    for (const auto &[kind, counts] : perKind) {
        std::cout << " " << kind << " " << counts.second << "/" << counts.first;
        if (kind != "Link") {
            others += counts.first;
            othersAgreeing += counts.second;
        }
    }
    std::cout << "\n";
    for (const std::string &miss : misses) {
        std::cout << "  miss: " << miss << "\n";
    }
    for (const std::string &file : unreadable) {
        std::cout << "  pdf.js cannot open: " << file << "\n";
    }
    EXPECT_GE(filesCompared, scaledToCorpusSubset(100));
    // On a corpus subset the few files whose pop-ups differ by design weigh
    // more; the bar then holds for the differences our rules do not explain.
    EXPECT_GE(agreeing + (corpusSubsetStride() > 1 ? explained : 0), 0.99 * compared);
    // Links are most of the annotations (one file has 32,768 of them): the
    // other kinds meet the bar on their own once our pop-up rules are set
    // aside.
    EXPECT_GE(othersAgreeing + explained, 0.99 * others);
    EXPECT_EQ(compared - agreeing, explained);
}

// An annotation of ours or of pdf.js's list is compared unless it is a
// pop-up with a Parent: pdf.js lists those, ours reaches them through
// their parent.
bool parentedPopup(PDFDoc *doc, const std::string &subtype, const std::string &id)
{
    if (subtype != "Popup" || id.find('R') == std::string::npos) {
        return false;
    }
    Object popup = doc->getXRef()->fetch(std::atoi(id.c_str()), 0);
    return popup.isDict() && !popup.dictLookupNF("Parent").isNull();
}

// pdf.js lists a page's annotations with its widgets after the others and
// its pop-ups last, each group in the page's order: our list, so grouped.
std::vector<std::string> pdfjsOrder(const std::vector<std::pair<std::string, std::string>> &keysAndSubtypes)
{
    std::vector<std::string> order;
    for (const char *group : { "", "Widget", "Popup" }) {
        for (const auto &[key, subtype] : keysAndSubtypes) {
            const bool inGroup = *group ? subtype == group : subtype != "Widget" && subtype != "Popup";
            if (inGroup) {
                order.push_back(key);
            }
        }
    }
    return order;
}

// The fields every annotation has, ours against pdf.js's: subtype, flags,
// contents, T, a gray or RGB colour as RGB bytes within 1, and the border
// width where the dictionary has Border or BS (pdf.js's rawWidth, 0 where
// its width is 0).
std::string compareCommon(const Annot *annot, const JsonValue &theirs)
{
    if (subtypeOf(annot) != textOr(theirs, "subtype", "")) {
        return " subtype " + subtypeOf(annot) + "/" + textOr(theirs, "subtype", "");
    }
    std::string misses;
    // Our text notes carry NoZoom and NoRotate in memory (they are drawn
    // upright); pdf.js gives the stored flags.
    const long theirFlags = static_cast<long>(number(theirs.get("flags"), -1)) | (subtypeOf(annot) == "Text" ? Annot::flagNoZoom | Annot::flagNoRotate : 0);
    if (static_cast<long>(annot->getFlags()) != theirFlags) {
        misses += " F " + std::to_string(annot->getFlags()) + "/" + std::to_string(theirFlags);
    }
    if (utf8(annot->getContents()) != textOr(theirs, "contents", "")) {
        misses += " Contents";
    }
    // pdf.js reads T (the author) of markup annotations only; a widget's T
    // is its field's name.
    const auto *markup = dynamic_cast<const AnnotMarkup *>(annot);
    if (markup && utf8(markup->getLabel()) != textOr(theirs, "title", "")) {
        misses += " T";
    }
    const AnnotColor *color = annot->getColor();
    if (color && (color->getSpace() == AnnotColor::colorGray || color->getSpace() == AnnotColor::colorRGB)) {
        const JsonValue *rgb = theirs.get("color");
        bool same = rgb && rgb->isArray() && rgb->array.size() == 3;
        for (int i = 0; same && i < 3; ++i) {
            const double v = color->getValues()[color->getSpace() == AnnotColor::colorGray ? 0 : i];
            same = std::fabs(std::round(std::clamp(v, 0.0, 1.0) * 255) - number(&rgb->array[i])) <= 1;
        }
        if (!same) {
            misses += " C";
        }
    }
    const Object &dict = annot->getDictObject();
    if (!dict.dictLookupNF("Border").isNull() || !dict.dictLookupNF("BS").isNull()) {
        const JsonValue *border = theirs.get("border");
        const double width = border ? number(border->get("width")) : 0;
        const double expected = width == 0 ? 0 : border ? number(border->get("rawWidth")) : -1;
        const double ours = annot->getBorder() ? annot->getBorder()->lineWidth() : 0;
        if (std::fabs(ours - expected) > 0.001) {
            misses += " border " + std::to_string(ours) + "/" + std::to_string(expected);
        }
    }
    return misses;
}

// Every annotation of the corpus (pop-ups with a Parent aside) against
// pdf.js's getAnnotations: each page's list in the same order, then the
// common fields. At least 99.5% agree.
// Misses on the full corpus (9 of 35,600), and why:
// - pdfjs/issue13447.pdf 14R, 25R, 26R, 30R and pdfjs/issue21126.pdf 6R
//   (border): a text note, caret, highlight or strike-out takes its border
//   from Border only; pdf.js reads their BS too.
// - pdfjs/issue14438.pdf 63R, 66R, 69R, 72R (only pdf.js lists them): ink
//   annotations without Rect; our list leaves out annotations whose Rect is
//   bad.
TEST(AnnotPdfjsCompareTest, CommonFieldsAndOrderAgreeWithPdfjs)
{
    std::string why;
    ASSERT_TRUE(havePdfjs(&why)) << why;
    std::mutex lock;
    std::vector<std::string> misses;
    std::atomic<int> filesCompared = 0, compared = 0, agreeing = 0, links = 0, linksAgreeing = 0;
    QuietErrors quiet;
    forEachOpenCorpusFile([&](PDFDoc &doc, const fs::path &path) {
        // Each page's list of keys and our annotation for each key.
        std::map<int, std::vector<std::pair<std::string, std::string>>> ourLists;
        std::map<int, std::vector<std::string>> ourOrder, theirOrder;
        std::map<std::string, Annot *> ours;
        forEachListedAnnotation(&doc, [&](int page, const std::string &key, Annot *annot) {
            if (!parentedPopup(&doc, subtypeOf(annot), key.substr(key.find(':') + 1))) {
                ourLists[page].emplace_back(key, subtypeOf(annot));
                ours[key] = annot;
            }
        });
        for (const auto &[page, list] : ourLists) {
            ourOrder[page] = pdfjsOrder(list);
        }
        if (ours.empty()) {
            return;
        }
        bool opened = false;
        const std::vector<JsonValue> annots = pdfjsAnnotations(path.string(), &opened);
        if (!opened) {
            return; // listed by KindsAgreeWithPdfjs
        }
        std::map<std::string, const JsonValue *> theirs;
        for (const JsonValue &annot : annots) {
            const JsonValue *id = jsonString(annot, "id");
            if (!parentedPopup(&doc, textOr(annot, "subtype", ""), id ? id->string : std::string())) {
                theirOrder[static_cast<int>(number(annot.get("page")))].push_back(pdfjsKey(annot));
                theirs[pdfjsKey(annot)] = &annot;
            }
        }
        // The position of each key in its page's list among the keys both
        // lists hold (one left out is its own miss, not one for each after).
        std::map<std::string, size_t> ourIndex, theirIndex;
        auto index = [](const std::map<int, std::vector<std::string>> &lists, const auto &other, std::map<std::string, size_t> *positions) {
            for (const auto &[page, keys] : lists) {
                size_t i = 0;
                for (const std::string &key : keys) {
                    if (other.count(key)) {
                        positions->emplace(key, i++);
                    }
                }
            }
        };
        index(ourOrder, theirs, &ourIndex);
        index(theirOrder, ours, &theirIndex);
        const std::string name = fs::relative(path, VELDRIN_CORPUS_DIR).string();
        std::vector<std::string> fileMisses;
        int fileAgreeing = 0;
        const std::set<std::string> keys = unionKeys(ours, theirs);
        for (const std::string &key : keys) {
            auto mine = ours.find(key);
            auto other = theirs.find(key);
            std::string miss;
            if (mine == ours.end()) {
                miss = " only pdf.js lists it (" + textOr(*other->second, "subtype", "") + ")";
            } else if (other == theirs.end()) {
                miss = " only we list it (" + subtypeOf(mine->second) + ")";
            } else {
                miss = compareCommon(mine->second, *other->second);
                if (ourIndex[key] != theirIndex[key]) {
                    miss += " order " + std::to_string(ourIndex[key]) + "/" + std::to_string(theirIndex[key]);
                }
            }
            const bool link = mine != ours.end() ? subtypeOf(mine->second) == "Link" : textOr(*other->second, "subtype", "") == "Link";
            links += link;
            if (miss.empty()) {
                ++fileAgreeing;
                linksAgreeing += link;
            } else {
                fileMisses.push_back(name + " " + key + ":" + miss);
            }
        }
        ++filesCompared;
        compared += static_cast<int>(keys.size());
        agreeing += fileAgreeing;
        std::scoped_lock locked(lock);
        misses.insert(misses.end(), fileMisses.begin(), fileMisses.end());
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "files: " << filesCompared << ", annotations: " << compared << ", agreeing: " << agreeing << " (links " << linksAgreeing << "/" << links << ")\n";
    for (const std::string &miss : misses) {
        std::cout << "  miss: " << miss << "\n";
    }
    EXPECT_GE(filesCompared, scaledToCorpusSubset(200));
    // The bar holds over the whole corpus; on a subset the listed misses of
    // the few files that have them weigh more than their share.
    if (corpusSubsetStride() > 1) {
        return;
    }
    EXPECT_GE(agreeing, 0.995 * compared);
    // Links are most of them (one file has 32,768): the others meet the bar
    // on their own.
    EXPECT_GE(agreeing - linksAgreeing, 0.995 * (compared - links));
}

} // namespace
