/*
 * Extracts a page's text, searches it and splits it into words with their boxes. Each request runs
 * the page through a new TextOutputDev at 72 dpi, so coordinates come out in points and no text is
 * kept from one call to the next. The searches take a reference-counted TextPage from the device
 * and must release it, whereas text() and textList() read from the device itself. textList()
 * copies what it needs into TextBox objects, which then no longer depend on the core's words.
 */
#include <cfloat>
#include <unordered_map>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "qt6/DocumentData.h"
#include "qt6/Page.h"
#include "qt6/PagePrivate.h"
#include "text/TextOutputDev.h"

namespace Veldrin {

class TextBoxPrivate
{
public:
    QString text;
    QRectF boundingBox;
    // Not owned: it points to another box of the same textList() result and dangles once that box
    // is destroyed.
    TextBox *nextWord = nullptr;
    // One box per character in the core word's order, filled by textList(). It stays empty for a
    // box built through the public constructor.
    QList<QRectF> charBoundingBoxes;
    bool hasSpaceAfter = false;
};

TextBox::TextBox(const QString &text, const QRectF &bBox) : m_data(new TextBoxPrivate)
{
    m_data->text = text;
    m_data->boundingBox = bBox;
}

TextBox::~TextBox()
{
    delete m_data;
}

QString TextBox::text() const { return m_data->text; }
QRectF TextBox::boundingBox() const { return m_data->boundingBox; }
TextBox *TextBox::nextWord() const { return m_data->nextWord; }
bool TextBox::hasSpaceAfter() const { return m_data->hasSpaceAfter; }

QRectF TextBox::charBoundingBox(int i) const
{
    // For a word with 4 character boxes, 0 to 3 are valid, while -1 and 4 give the null rectangle.
    return i >= 0 && i < m_data->charBoundingBoxes.size() ? m_data->charBoundingBoxes.at(i) : QRectF();
}

namespace {

QRectF boxFrom(double xMin, double yMin, double xMax, double yMax)
{
    return QRectF(xMin, yMin, xMax - xMin, yMax - yMin);
}

// The analysed text of the page for the searches; the caller releases it.
TextPage *collectPageText(PagePrivate *page, Page::Rotation rotate)
{
    TextOutputDev device(nullptr, true, 0, false, false);
    // The core counts pages from 1, hence index + 1. The enum value times 90 gives the degrees:
    // Rotate270 is 3, so 270.
    page->documentData->doc->displayPage(&device, page->index + 1, 72, 72, static_cast<int>(rotate) * 90, false, true, false, nullptr, nullptr, nullptr,
                                         nullptr, true);
    return device.takeText();
}

// The core's abort callback takes a single pointer, so the predicate and its payload travel
// together. The payload is only pointed to and must outlive the display call.
struct AbortRecord
{
    Page::ShouldAbortQueryFunc predicate;
    const QVariant *payload;
};

bool textAbortTrampoline(void *data)
{
    auto *record = static_cast<AbortRecord *>(data);
    // The predicate is not tested for null; textList() passes this function on only when it has
    // one.
    return record->predicate(*record->payload);
}

}

QString Page::text(const QRectF &rect) const
{
    return text(rect, ReadingOrder);
}

QString Page::text(const QRectF &rect, TextLayout textLayout) const
{
    TextOutputDev device(nullptr, false, 0, textLayout == ContentStreamOrder, false);
    m_page->documentData->doc->displayPageSlice(&device, m_page->index + 1, 72, 72, 0, false, true, false, -1, -1, -1, -1, nullptr, nullptr, nullptr, nullptr,
                                                true);
    double x1, y1, x2, y2;
    // A rectangle with neither width nor height stands for the whole page, wherever its origin is.
    // One with width 0 and height 10 does not count as such and is used as given.
    if (rect.width() == 0 && rect.height() == 0) {
        const PDFRectangle *box = m_page->corePage->getCropBox();
        const int rotation = m_page->corePage->getRotate();
        // The box is stored unrotated while the text is laid out on the turned page, so the axes
        // swap: a crop box from (0, 0) to (612, 792) on a page rotated by 90 becomes 0 to 792
        // across and 0 to 612 down.
        if (rotation == 90 || rotation == 270) {
            x1 = box->y1;
            y1 = box->x1;
            x2 = box->y2;
            y2 = box->x2;
        } else {
            x1 = box->x1;
            y1 = box->y1;
            x2 = box->x2;
            y2 = box->y2;
        }
    } else {
        x1 = rect.left();
        y1 = rect.top();
        x2 = rect.left() + rect.width();
        y2 = rect.top() + rect.height();
    }
    const GooString text = device.getText(x1, y1, x2, y2);
    return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.size()));
}

// The four coordinates go to the finder by address, so their values on entry reach it too. The
// text page is new on each call and remembers no earlier hit; a caller stepping through hits
// should pass the last box back in.
bool Page::search(const QString &text, double &sLeft, double &sTop, double &sRight, double &sBottom, SearchDirection direction, SearchFlags flags,
                  Rotation rotate) const
{
    bool startAtTop;
    bool backward = false;
    switch (direction) {
    case SearchFromTop:
        startAtTop = true;
        break;
    case SearchNext:
        startAtTop = false;
        break;
    case SearchPrevious:
        startAtTop = false;
        backward = true;
        break;
    // An unknown direction is refused before the page is processed.
    default:
        return false;
    }
    // One element per code point, so the length passed on can be smaller than text.size(): a
    // letter followed by an emoji is 3 units in the QString but 2 elements here.
    const QList<uint> ucs4 = text.toUcs4();
    TextPage *textPage = collectPageText(m_page, rotate);
    if (!textPage) {
        return false;
    }
    const bool found = textPage->findText(reinterpret_cast<const Unicode *>(ucs4.constData()), static_cast<int>(ucs4.size()), startAtTop, true, !startAtTop,
                                          false, !(flags & CaseInsensitive), flags & DiacriticsInsensitive, flags & MatchAcrossLines, backward, flags & WholeWordsOnly, &sLeft,
                                          &sTop, &sRight, &sBottom, nullptr, nullptr);
    textPage->decRefCnt();
    return found;
}

QList<QRectF> Page::search(const QString &text, SearchFlags flags, Rotation rotate) const
{
    QList<QRectF> hits;
    const QList<uint> ucs4 = text.toUcs4();
    TextPage *textPage = collectPageText(m_page, rotate);
    if (!textPage) {
        return hits;
    }
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    PDFRectangle continuation;
    // DBL_MAX marks that there is no second part; the finder overwrites it when a match runs on to
    // the next line.
    continuation.x1 = DBL_MAX;
    bool ignoredHyphen = false;
    const bool acrossLines = flags & MatchAcrossLines;
    // The same text page and box variables serve every round, which lets each find go on from the
    // previous hit. Collecting the text inside the loop would lose that position.
    while (textPage->findText(reinterpret_cast<const Unicode *>(ucs4.constData()), static_cast<int>(ucs4.size()), false, true, true, false,
                              !(flags & CaseInsensitive), flags & DiacriticsInsensitive, acrossLines, false, flags & WholeWordsOnly, &xMin, &yMin, &xMax, &yMax,
                              &continuation, &ignoredHyphen)) {
        hits.append(boxFrom(xMin, yMin, xMax, yMax));
        // A match over two lines adds two rectangles, so the list can be longer than the number of
        // matches. The marker is reset afterwards, or the next match on one line would add this
        // part again.
        if (acrossLines && continuation.x1 != DBL_MAX) {
            hits.append(QRectF(QPointF(continuation.x1, continuation.y1), QPointF(continuation.x2, continuation.y2)).normalized());
            continuation.x1 = DBL_MAX;
        }
    }
    textPage->decRefCnt();
    return hits;
}

std::vector<std::unique_ptr<TextBox>> Page::textList(Rotation rotate) const
{
    return textList(rotate, nullptr, QVariant());
}

std::vector<std::unique_ptr<TextBox>> Page::textList(Rotation rotate, ShouldAbortQueryFunc shouldAbortExtractionCallback, const QVariant &closure) const
{
    std::vector<std::unique_ptr<TextBox>> result;
    TextOutputDev device(nullptr, false, 0, false, false);
    AbortRecord record { shouldAbortExtractionCallback, &closure };
    m_page->documentData->doc->displayPageSlice(&device, m_page->index + 1, 72, 72, static_cast<int>(rotate) * 90, false, false, false, -1, -1, -1, -1,
                                                shouldAbortExtractionCallback ? textAbortTrampoline : nullptr, &record, nullptr, nullptr, true);
    std::unique_ptr<TextWordList> words = device.makeWordList();
    // An aborted display may leave only some of the words. Asking once more here turns that into
    // an empty result instead of a partial list.
    if (shouldAbortExtractionCallback && shouldAbortExtractionCallback(closure)) {
        return result;
    }
    if (!words) {
        return result;
    }
    const int n = words->getLength();
    result.reserve(static_cast<size_t>(n));
    // Leads from a core word to its box, so that the links between words can be carried over.
    std::unordered_map<const TextWord *, TextBox *> boxes;
    boxes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TextWord *word = words->get(i);
        std::unique_ptr<GooString> text(word->getText());
        const PDFRectangle b = word->getBoundingBox();
        // A word without text still gets a box: the second loop relies on result[i] belonging to
        // word i.
        auto box = std::make_unique<TextBox>(text ? QString::fromUtf8(text->c_str(), static_cast<qsizetype>(text->size())) : QString(),
                                             boxFrom(b.x1, b.y1, b.x2, b.y2));
        box->m_data->hasSpaceAfter = word->hasSpaceAfter();
        const int count = word->getCharCount();
        for (int c = 0; c < count; ++c) {
            double x1, y1, x2, y2;
            word->getCharBBox(c, &x1, &y1, &x2, &y2);
            box->m_data->charBoundingBoxes.append(boxFrom(x1, y1, x2, y2));
        }
        boxes.emplace(word, box.get());
        result.push_back(std::move(box));
    }
    // A second pass is needed because a word's successor may come later in the list and have no
    // box during the first. A word without a successor, or with one that is not in the list, gets
    // null.
    for (int i = 0; i < n; ++i) {
        const auto next = boxes.find(words->get(i)->getNextWord());
        result[static_cast<size_t>(i)]->m_data->nextWord = next == boxes.end() ? nullptr : next->second;
    }
    return result;
}

}
