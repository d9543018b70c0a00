/*
 * Wraps the entries of the core outline as value objects that convert their title, target and URI
 * on first use. topLevelItems() and children() both go through wrapItems(), which gives each core
 * entry a fresh OutlineItemData owned by one OutlineItem. The getters fill that data from const
 * methods, so two threads must not use the same item unguarded. Core entries and the document are
 * only pointed to and must outlive the items.
 */
#include "qt6/OutlineItem.h"

#include "document/Link.h"
#include "document/Outline.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/Link.h"
#include "qt6/LinkPrivate.h"

namespace Veldrin {

class OutlineItemData
{
public:
    ::OutlineItem *coreItem = nullptr;
    DocumentData *documentData = nullptr;
    // Filled by name(); a null string means that the title has not been read yet.
    QString name;
    QSharedPointer<const LinkDestination> destination;
    QString externalFileName;
    QString uri;
};

namespace {

QList<OutlineItem> wrapItems(const std::vector<::OutlineItem *> *items, DocumentData *doc)
{
    QList<OutlineItem> result;
    if (!items) {
        return result;
    }
    for (::OutlineItem *item : *items) {
        auto *data = new OutlineItemData;
        data->coreItem = item;
        data->documentData = doc;
        result.append(OutlineItem(data));
    }
    return result;
}

}

// Even a default item has data, with a null coreItem, so the getters return empty values on it.
OutlineItem::OutlineItem() : m_data(new OutlineItemData) { }
OutlineItem::OutlineItem(OutlineItemData *data) : m_data(data) { }
OutlineItem::OutlineItem(const OutlineItem &other) : m_data(new OutlineItemData(*other.m_data)) { }

OutlineItem &OutlineItem::operator=(const OutlineItem &other)
{
    if (this != &other) {
        *m_data = *other.m_data;
    }
    return *this;
}

OutlineItem::OutlineItem(OutlineItem &&other) noexcept : m_data(other.m_data)
{
    // Keeps the data from being deleted twice. The getters use m_data unchecked, so a moved-from
    // item may only be tested with isNull(), move-assigned or destroyed.
    other.m_data = nullptr;
}

OutlineItem &OutlineItem::operator=(OutlineItem &&other) noexcept
{
    // The old data goes to other and is freed with it, and a self-move changes nothing.
    std::swap(m_data, other.m_data);
    return *this;
}

OutlineItem::~OutlineItem()
{
    delete m_data;
}

bool OutlineItem::isNull() const
{
    return !m_data || !m_data->coreItem;
}

QString OutlineItem::name() const
{
    if (m_data->name.isNull() && m_data->coreItem) {
        m_data->name = unicodeToQString(m_data->coreItem->getTitle());
    }
    return m_data->name;
}

bool OutlineItem::isOpen() const
{
    return m_data->coreItem && m_data->coreItem->isOpen();
}

QSharedPointer<const LinkDestination> OutlineItem::destination() const
{
    const ::LinkAction *action = m_data->coreItem ? m_data->coreItem->getAction() : nullptr;
    if (!m_data->destination && action) {
        // The type decides which cast is valid. Other action types leave the destination null and
        // are looked at again on the next call.
        if (action->getActionType() == LinkActionType::goTo) {
            const auto *a = static_cast<const ::LinkGoTo *>(action);
            m_data->destination.reset(new LinkDestination(LinkDestinationData(a->getDest(), a->getNamedDest(), m_data->documentData, false)));
        } else if (action->getActionType() == LinkActionType::goToRemote) {
            const auto *a = static_cast<const ::LinkGoToR *>(action);
            m_data->destination.reset(new LinkDestination(LinkDestinationData(a->getDest(), a->getNamedDest(), m_data->documentData, a->getFileName())));
        }
    }
    return m_data->destination;
}

QString OutlineItem::externalFileName() const
{
    const ::LinkAction *action = m_data->coreItem ? m_data->coreItem->getAction() : nullptr;
    if (m_data->externalFileName.isEmpty() && action && action->getActionType() == LinkActionType::goToRemote) {
        m_data->externalFileName = UnicodeParsedString(static_cast<const ::LinkGoToR *>(action)->getFileName());
    }
    return m_data->externalFileName;
}

QString OutlineItem::uri() const
{
    const ::LinkAction *action = m_data->coreItem ? m_data->coreItem->getAction() : nullptr;
    if (m_data->uri.isEmpty() && action && action->getActionType() == LinkActionType::uri) {
        m_data->uri = UnicodeParsedString(static_cast<const ::LinkURI *>(action)->getURI());
    }
    return m_data->uri;
}

bool OutlineItem::hasChildren() const
{
    return m_data->coreItem && m_data->coreItem->hasKids();
}

QList<OutlineItem> OutlineItem::children() const
{
    if (!m_data->coreItem) {
        return {};
    }
    // The item is opened before its kids are asked for. Each call wraps them anew, so values
    // cached in earlier wrappers are not reused.
    m_data->coreItem->open();
    return wrapItems(m_data->coreItem->getKids(), m_data->documentData);
}

QList<OutlineItem> OutlineItem::topLevelItems(DocumentData *document)
{
    if (!document->catalog()) {
        return {};
    }
    Outline *outline = document->doc->getOutline();
    return outline ? wrapItems(outline->getItems(), document) : QList<OutlineItem>();
}

}
