#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Dict;
class LinkAction;
class OutlineItem;
class PDFDoc;
class XRef;

// The document outline (bookmarks): the top-level items, each reading its
// children only when asked. Edits go into the cross-reference table as
// modified, added and removed objects, where saving finds them. The item
// vectors own their items.
class VELDRIN_EXPORT Outline
{
public:
    // The input of setOutline: title as PDF text-string bytes, a 1-based page.
    struct OutlineTreeNode
    {
        std::string title;
        int destPageNum;
        std::vector<OutlineTreeNode> children;
    };

    Outline(Object *outlineObjA, XRef *xrefA, PDFDoc *docA);
    ~Outline();
    Outline(const Outline &) = delete;
    Outline &operator=(const Outline &) = delete;

    // Null when the document has no Outlines dictionary.
    const std::vector<OutlineItem *> *getItems() const { return items; }

    // Inserts a top-level item pointing at page destPageNum (appended when
    // pos is past the end), creating the Outlines dictionary when needed.
    void insertChild(const std::string &itemTitle, int destPageNum, unsigned int pos);
    void removeChild(unsigned int pos);
    // Replaces the whole outline; pointers to the old items become invalid.
    void setOutline(const std::vector<OutlineTreeNode> &nodeList);
    // Writes one level of new items and their children; the number written.
    int addOutlineTreeNodeList(const std::vector<OutlineTreeNode> &nodeList, Ref &parentRef, Ref &firstRef, Ref &lastRef);

private:
    // The Outlines dictionary fetched through the Root's reference; false
    // when the Root does not refer to one.
    bool fetchOutlinesRoot(Object *outlines, Ref *outlinesRef);
    // The Root's reference to the Outlines dictionary, or the invalid Ref.
    Ref outlinesRootRef();

    PDFDoc *doc;
    XRef *xref;
    Object *outlineObj;
    std::vector<OutlineItem *> *items = nullptr;
};

// One outline item: its title, action and open state, and its children once
// read.
class VELDRIN_EXPORT OutlineItem
{
public:
    OutlineItem(const Dict *dict, Ref refA, OutlineItem *parentA, XRef *xrefA, PDFDoc *docA);
    ~OutlineItem();
    OutlineItem(const OutlineItem &) = delete;
    OutlineItem &operator=(const OutlineItem &) = delete;

    // The items of the First/Next chain at firstItemRef, in a new vector that
    // the caller owns together with its items. The chain ends at anything
    // but a dictionary and at an item met before or an ancestor of parent.
    static std::vector<OutlineItem *> *readItemList(OutlineItem *parent, const Object *firstItemRef, XRef *xrefA, PDFDoc *docA);

    const std::vector<Unicode> &getTitle() const { return title; }
    const LinkAction *getAction() const { return action.get(); }
    bool isOpen() const { return startsOpen; }
    Ref getRef() const { return ref; }
    int getRefNum() const { return ref.num; }
    OutlineItem *getParent() const { return parent; }

    // Reads the children once.
    void open();
    bool hasKids();
    // Null when there are no children.
    const std::vector<OutlineItem *> *getKids();

    // Stores the title bytes unchanged (a PDF text string).
    void setTitle(const std::string &titleA);
    // Points the item at page pageNum (1-based) with a Fit view. False when
    // pageNum < 1 or the item has no Dest.
    bool setPageDest(int pageNum);
    void setStartsOpen(bool value);
    void insertChild(const std::string &itemTitle, int destPageNum, unsigned int pos);
    void removeChild(unsigned int pos);

private:
    friend class Outline;

    // As the public readItemList; rootRef is the Outlines dictionary, which
    // ends a chain like an ancestor does.
    static std::vector<OutlineItem *> *readItemList(OutlineItem *parent, const Object *firstItemRef, XRef *xrefA, PDFDoc *docA, Ref rootRef);

    Ref ref;
    Ref outlineRootRef = Ref::INVALID();
    OutlineItem *parent;
    PDFDoc *doc;
    XRef *xref;
    std::vector<Unicode> title;
    std::unique_ptr<LinkAction> action;
    bool startsOpen = false;
    std::vector<OutlineItem *> *kids = nullptr;
};
