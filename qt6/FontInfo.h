/*
 * Describes the fonts a document uses: FontInfo is a value with the facts about one font, and
 * FontIterator hands such values out in lists, one page for each call of next(). Both keep their
 * data behind a pointer to a forward-declared type.
 */
#pragma once

#include <QList>
#include <QString>

#include "qt6/Export.h"

namespace Veldrin {

class DocumentData;
class FontInfoData;
class FontIteratorData;

// One font a document uses, as a copyable value.
class VELDRIN_QT6_EXPORT FontInfo
{
public:
    // The numbers matter: core type values are cast to them and typeName() uses them as an index.
    enum Type
    {
        FontUnknown = 0,
        FontType1 = 1,
        FontType1C = 2,
        FontType1COpenType = 3,
        FontType3 = 4,
        FontTrueType = 5,
        FontTrueTypeOpenType = 6,
        FontCIDType0 = 7,
        FontCIDType0C = 8,
        FontCIDType0COpenType = 9,
        FontCIDTrueType = 10,
        FontCIDTrueTypeOpenType = 11
    };

    FontInfo();
    explicit FontInfo(const FontInfoData &data);
    FontInfo(const FontInfo &other);
    FontInfo &operator=(const FontInfo &other);
    ~FontInfo();

    QString name() const;
    QString substituteName() const;
    QString file() const;
    bool isEmbedded() const;
    bool isSubset() const;
    Type type() const;
    QString typeName() const;

private:
    FontInfoData *m_data;
    friend class Document;
};

// The fonts of a document page by page, each font on the first page that
// uses it.
class VELDRIN_QT6_EXPORT FontIterator
{
public:
    FontIterator(int startPage, DocumentData *document);
    ~FontIterator();
    FontIterator(const FontIterator &) = delete;
    FontIterator &operator=(const FontIterator &) = delete;

    // Call only while hasNext() is true; an empty list means a page without new fonts, not the
    // end.
    QList<FontInfo> next();
    bool hasNext() const;
    int currentPage() const;

private:
    FontIteratorData *d;
};

}
