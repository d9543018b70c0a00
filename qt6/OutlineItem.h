/*
 * Declares a value type over one core outline entry whose copies each hold their own data, so that
 * a copy and its source can be used and destroyed separately.
 */
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "qt6/Export.h"

namespace Veldrin {

class DocumentData;
class LinkDestination;
class OutlineItemData;

// One entry of the document outline (bookmarks), read on demand.
class VELDRIN_QT6_EXPORT OutlineItem
{
public:
    OutlineItem();
    // Takes ownership of data, which must not be null.
    explicit OutlineItem(OutlineItemData *data);
    OutlineItem(const OutlineItem &other);
    OutlineItem &operator=(const OutlineItem &other);
    OutlineItem(OutlineItem &&other) noexcept;
    OutlineItem &operator=(OutlineItem &&other) noexcept;
    ~OutlineItem();

    bool isNull() const;
    QString name() const;
    bool isOpen() const;
    QSharedPointer<const LinkDestination> destination() const;
    QString externalFileName() const;
    QString uri() const;
    bool hasChildren() const;
    QList<OutlineItem> children() const;

    // The top-level entries of a document.
    static QList<OutlineItem> topLevelItems(DocumentData *document);

private:
    // Owned by this item; null only after a move.
    OutlineItemData *m_data;
};

}
