/*
 * Lists the fonts of a document and fetches the bytes of an embedded one. A FontIterator moves a
 * core scanner on by one page per next() and turns each core font into a FontInfo value;
 * Document::fonts() runs one from the first page to the last and joins the results. The reference
 * stored in each value is what Document::fontData() later uses to find the font stream. Both
 * Document methods answer empty when there is no catalog to read.
 */
#include "qt6/FontInfo.h"

#include <QCoreApplication>

#include "document/PDFDoc.h"
#include "fonts/FontInfo.h"
#include "qt6/Document.h"
#include "qt6/DocumentData.h"
#include "syntax/XRef.h"

namespace Veldrin {

class FontInfoData
{
public:
    QString fontName;
    QString fontSubstituteName;
    QString fontFile;
    bool isEmbedded = false;
    bool isSubset = false;
    int type = 0;
    Ref embRef = Ref::INVALID();
};

class FontIteratorData
{
public:
    // Pages count from 0 here, and currentPage starts one before the first page to scan. With
    // startPage 2 of 5 pages it starts at 1, and three calls of next() cover pages 2, 3 and 4. A
    // negative start counts as 0. Without a catalog totalPages is 0, so hasNext() is false at
    // once.
    FontIteratorData(int startPage, DocumentData *doc)
        : scanner(doc->doc.get(), startPage < 0 ? 0 : startPage), totalPages(doc->catalog() ? doc->doc->getNumPages() : 0),
          currentPage(startPage < 0 ? -1 : startPage - 1)
    {
    }

    FontInfoScanner scanner;
    int totalPages;
    int currentPage;
};

namespace {

QString latin1(const std::optional<std::string> &s)
{
    return s ? QString::fromLatin1(s->c_str()) : QString();
}

}

FontInfo::FontInfo() : m_data(new FontInfoData) { }
FontInfo::FontInfo(const FontInfoData &data) : m_data(new FontInfoData(data)) { }
FontInfo::FontInfo(const FontInfo &other) : m_data(new FontInfoData(*other.m_data)) { }

FontInfo &FontInfo::operator=(const FontInfo &other)
{
    // Copies into the existing record, which is there because every constructor allocates one.
    if (this != &other) {
        *m_data = *other.m_data;
    }
    return *this;
}

FontInfo::~FontInfo()
{
    delete m_data;
}

QString FontInfo::name() const { return m_data->fontName; }
QString FontInfo::substituteName() const { return m_data->fontSubstituteName; }
QString FontInfo::file() const { return m_data->fontFile; }
bool FontInfo::isEmbedded() const { return m_data->isEmbedded; }
bool FontInfo::isSubset() const { return m_data->isSubset; }
FontInfo::Type FontInfo::type() const { return static_cast<Type>(m_data->type); }

QString FontInfo::typeName() const
{
    // Indexed by FontInfo::Type, so the order has to match the enum: type 5 gives "TrueType".
    static const char *const names[] = { "unknown",
                                         "Type 1",
                                         "Type 1C",
                                         "Type 1C (OpenType)",
                                         "Type 3",
                                         "TrueType",
                                         "TrueType (OpenType)",
                                         "CID Type 0",
                                         "CID Type 0C",
                                         "CID Type 0C (OpenType)",
                                         "CID TrueType",
                                         "CID TrueType (OpenType)" };
    if (m_data->type >= 0 && m_data->type <= 11) {
        return QCoreApplication::translate("Veldrin::FontInfo", names[m_data->type]);
    }
    return QCoreApplication::translate("Veldrin::FontInfo", "Bug: unexpected font type. Notify veldrin mailing list!");
}

FontIterator::FontIterator(int startPage, DocumentData *document) : d(new FontIteratorData(startPage, document)) { }

FontIterator::~FontIterator()
{
    delete d;
}

bool FontIterator::hasNext() const
{
    return d->currentPage + 1 < d->totalPages;
}

int FontIterator::currentPage() const
{
    return d->currentPage;
}

QList<FontInfo> FontIterator::next()
{
    // Moves in step with the scanner, which is asked for one page at a time below.
    ++d->currentPage;
    QList<FontInfo> result;
    for (::FontInfo *core : d->scanner.scan(1)) {
        FontInfoData data;
        data.fontName = latin1(core->getName());
        data.fontFile = latin1(core->getFile());
        data.fontSubstituteName = latin1(core->getSubstituteName());
        data.isEmbedded = core->getEmbedded();
        data.isSubset = core->getSubset();
        data.type = static_cast<int>(core->getType());
        data.embRef = core->getEmbRef();
        result.append(FontInfo(data));
        // The scan leaves the core fonts to the caller; the values copied above no longer need
        // them.
        delete core;
    }
    return result;
}

QList<FontInfo> Document::fonts() const
{
    QList<FontInfo> result;
    if (!m_doc->catalog()) {
        return result;
    }
    FontIterator it(0, m_doc);
    while (it.hasNext()) {
        result.append(it.next());
    }
    return result;
}

FontIterator *Document::newFontIterator(int startPage) const
{
    return new FontIterator(startPage, m_doc);
}

QByteArray Document::fontData(const FontInfo &font) const
{
    QByteArray result;
    if (!font.isEmbedded() || !m_doc->catalog()) {
        return result;
    }
    // Reads through a copy of the cross-reference table, not the document's own. The font has to
    // come from this document, since its reference is looked up here.
    std::unique_ptr<XRef> table = m_doc->doc->getXRef()->copy();
    if (!table) {
        return result;
    }
    const Ref ref = font.m_data->embRef;
    Object stream = table->fetch(ref.num, ref.gen);
    if (stream.isStream() && stream.getStream()->reset()) {
        int c;
        while ((c = stream.getStream()->getChar()) != EOF) {
            result.append(static_cast<char>(c));
        }
        stream.getStream()->close();
    }
    return result;
}

}
