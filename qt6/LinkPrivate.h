/*
 * Holds the records behind the frontend links and declares how core actions become those links.
 * Each record carries the link's area and owns the links that follow it; the derived records add
 * their own copies of what the action says, and are built first, then handed to the matching Link
 * constructor. For a page, processLink receives link annotations, the results gather in the
 * extractor, and takeLinks hands them over.
 */
#pragma once

#include <memory>
#include <vector>

#include <QRectF>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include "document/Link.h"
#include "interpreter/OutputDev.h"
#include "qt6/Link.h"

class LinkDest;
class GooString;

namespace Veldrin {

class DocumentData;
class PagePrivate;

// The virtual destructor lets a derived record be deleted through the base pointer that Link
// stores. Copying is disabled because nextLinks has sole ownership of its elements.
class LinkPrivate
{
public:
    explicit LinkPrivate(const QRectF &area) : linkArea(area) { }
    virtual ~LinkPrivate();
    LinkPrivate(const LinkPrivate &) = delete;
    LinkPrivate &operator=(const LinkPrivate &) = delete;

    QRectF linkArea;
    // An entry may be null where a following action has no frontend form, so test each one before
    // use.
    std::vector<std::unique_ptr<Link>> nextLinks;
};

class LinkOCGStatePrivate : public LinkPrivate
{
public:
    // The leading :: selects the core LinkOCGState, since Veldrin has a class of the same name.
    // The list is copied, so the record does not depend on the caller's vector.
    LinkOCGStatePrivate(const QRectF &area, const std::vector<::LinkOCGState::StateList> &states, bool preserveRBA)
        : LinkPrivate(area), stateList(states), preserveRB(preserveRBA)
    {
    }

    std::vector<::LinkOCGState::StateList> stateList;
    bool preserveRB;
};

class LinkHidePrivate : public LinkPrivate
{
public:
    LinkHidePrivate(const QRectF &area, const QString &target, bool show) : LinkPrivate(area), targetName(target), isShow(show) { }

    QString targetName;
    bool isShow;
};

class LinkResetFormPrivate : public LinkPrivate
{
public:
    LinkResetFormPrivate(const QRectF &area, const QStringList &fieldsA, bool excludeA) : LinkPrivate(area), fields(fieldsA), exclude(excludeA) { }

    QStringList fields;
    bool exclude;
};

class LinkSubmitFormPrivate : public LinkPrivate
{
public:
    LinkSubmitFormPrivate(const QRectF &area, const QList<int> &ids, const QString &urlA, int flagsA) : LinkPrivate(area), fieldIds(ids), url(urlA), flags(flagsA) { }

    QList<int> fieldIds;
    QString url;
    int flags;
};

// What a destination is built from: an explicit core destination, a name,
// or both absent.
class LinkDestinationData
{
public:
    // Only the pointers are stored, so whatever they point at must outlive this object.
    LinkDestinationData(const LinkDest *linkDestA, const GooString *namedDestA, DocumentData *documentDataA, bool externalDestA)
        : linkDest(linkDestA), namedDest(namedDestA), documentData(documentDataA), externalDest(externalDestA)
    {
    }

    const LinkDest *linkDest;
    const GooString *namedDest;
    DocumentData *documentData;
    bool externalDest;
};

// Builds links from core actions; the one place that reaches a link's record.
class LinkConverter
{
public:
    static Link *convert(const ::LinkAction *action, DocumentData *doc, const QRectF &area, int depth);
    // Reads the protected d_ptr through the friendship Link grants; the link must not be null.
    static const LinkPrivate *privateOf(const Link *link) { return link->d_ptr; }
};

// The frontend form of a core action, or null when it has none.
Link *wrapLinkAction(const ::LinkAction *action, DocumentData *documentData, const QRectF &area);

// Collects the link annotations of one page as frontend links.
class LinkExtractorOutputDev : public OutputDev
{
public:
    explicit LinkExtractorOutputDev(PagePrivate *page);
    ~LinkExtractorOutputDev() override;

    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return false; }
    bool interpretsType3Chars() override { return false; }
    void processLink(AnnotLink *link) override;

    // Moves the vector out and leaves the extractor's own list empty, so a second call returns
    // nothing unless more links were processed in between.
    std::vector<std::unique_ptr<Link>> takeLinks() { return std::move(links); }

private:
    PagePrivate *pageData;
    double pageWidth;
    double pageHeight;
    std::vector<std::unique_ptr<Link>> links;
};

}
