#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/Export.h"
#include "document/PDFRectangle.h"
#include "syntax/Object.h"

class Annot;
class Annots;
class Links;
class Dict;
class Form;
class FormPageWidgets;
class Gfx;
class OutputDev;
class LinkAction;
class PDFDoc;
class Stream;
class XRef;

// The attributes of one /Page or /Pages dictionary: its boxes, rotation and
// resources, with the inheritable ones taken from the parent node's
// attributes where the dictionary does not give them.
class VELDRIN_EXPORT PageAttrs
{
public:
    // parent is the attributes of the parent node, null at the root.
    PageAttrs(const PageAttrs *parent, Dict *dict);
    ~PageAttrs();
    PageAttrs(const PageAttrs &) = delete;
    PageAttrs &operator=(const PageAttrs &) = delete;

    const PDFRectangle *getMediaBox() const { return &mediaBox; }
    const PDFRectangle *getCropBox() const { return &cropBox; }
    bool isCropped() const { return haveCropBox; }
    const PDFRectangle *getBleedBox() const { return &bleedBox; }
    const PDFRectangle *getTrimBox() const { return &trimBox; }
    const PDFRectangle *getArtBox() const { return &artBox; }
    int getRotate() const { return rotate; }
    const GooString *getLastModified() const { return lastModified.isString() ? lastModified.getString() : nullptr; }
    Dict *getBoxColorInfo() const { return boxColorInfo.isDict() ? boxColorInfo.getDict() : nullptr; }
    Dict *getGroup() const { return group.isDict() ? group.getDict() : nullptr; }
    Stream *getMetadata() const { return metadata.isStream() ? metadata.getStream() : nullptr; }
    Dict *getPieceInfo() const { return pieceInfo.isDict() ? pieceInfo.getDict() : nullptr; }
    Dict *getSeparationInfo() const { return separationInfo.isDict() ? separationInfo.getDict() : nullptr; }
    Dict *getResourceDict() const { return resources.isDict() ? resources.getDict() : nullptr; }
    Object *getResourceDictObject() { return &resources; }

    // Clamps the crop, bleed, trim and art boxes into the media box.
    void clipBoxes();

private:
    // True when key holds four numbers that are not all zero; box then
    // becomes their normalised rectangle.
    static bool readBox(Dict *dict, const char *key, PDFRectangle *box);

    PDFRectangle mediaBox;
    PDFRectangle cropBox;
    bool haveCropBox;
    PDFRectangle bleedBox;
    PDFRectangle trimBox;
    PDFRectangle artBox;
    int rotate;
    Object lastModified;
    Object boxColorInfo;
    Object group;
    Object metadata;
    Object pieceInfo;
    Object separationInfo;
    Object resources;
};

// One leaf of the page tree. Created complete by the catalog (or from the hint
// tables of a linearized file) and owned by its creator.
class VELDRIN_EXPORT Page
{
public:
    // Takes over pageDict and attrsA; form is not used.
    Page(PDFDoc *docA, int numA, Object &&pageDict, Ref pageRefA, std::unique_ptr<PageAttrs> attrsA, Form *form);
    // Defined with the annotation list (annotations/PageAnnots.cc).
    ~Page();
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    bool isOk() const { return ok; }
    PDFDoc *getDoc() const { return doc; }
    XRef *getXRef() const { return xref; }
    Ref getRef() const { return pageRef; }
    int getNum() const { return num; }
    Dict *getDict() const { return pageObj.getDict(); }
    const PageAttrs *getAttrs() const { return attrs.get(); }

    const PDFRectangle *getMediaBox() const { return attrs->getMediaBox(); }
    const PDFRectangle *getCropBox() const { return attrs->getCropBox(); }
    bool isCropped() const { return attrs->isCropped(); }
    double getMediaWidth() const { return attrs->getMediaBox()->x2 - attrs->getMediaBox()->x1; }
    double getMediaHeight() const { return attrs->getMediaBox()->y2 - attrs->getMediaBox()->y1; }
    double getCropWidth() const { return attrs->getCropBox()->x2 - attrs->getCropBox()->x1; }
    double getCropHeight() const { return attrs->getCropBox()->y2 - attrs->getCropBox()->y1; }
    const PDFRectangle *getBleedBox() const { return attrs->getBleedBox(); }
    const PDFRectangle *getTrimBox() const { return attrs->getTrimBox(); }
    const PDFRectangle *getArtBox() const { return attrs->getArtBox(); }
    int getRotate() const { return attrs->getRotate(); }
    const GooString *getLastModified() const { return attrs->getLastModified(); }
    Dict *getBoxColorInfo() const { return attrs->getBoxColorInfo(); }
    Dict *getGroup() const { return attrs->getGroup(); }
    Stream *getMetadata() const { return attrs->getMetadata(); }
    Dict *getPieceInfo() const { return attrs->getPieceInfo(); }
    Dict *getSeparationInfo() const { return attrs->getSeparationInfo(); }
    double getDuration() const { return duration; }
    int getStructParents() const { return structParents; }

    Dict *getResourceDict() const { return attrs->getResourceDict(); }
    Object *getResourceDictObject() { return attrs->getResourceDictObject(); }
    // A copy of the resources bound to xrefA, or null; the caller releases
    // it (it is reference counted, so through an Object that takes it over).
    Dict *getResourceDictCopy(XRef *xrefA);

    // The five entries as stored (unresolved): a reference, or the direct
    // value of the right type, or null.
    const Object &getAnnotsObjectNF() const { return annots; }
    const Object &getContentsNF() const { return contents; }
    const Object &getThumbNF() const { return thumb; }
    const Object &getTransNF() const { return trans; }
    const Object &getActionsNF() const { return actions; }
    // The same entries resolved through the page's table.
    Object getAnnotsObject() const { return annots.fetch(xref); }
    Object getContents() const { return contents.fetch(xref); }
    Object getThumb() const { return thumb.fetch(xref); }
    Object getTrans() const { return trans.fetch(xref); }
    Object getActions() const { return actions.fetch(xref); }

    // Display (interpreter/PageDisplay.cc). A pass with copyXRef works on
    // its own copy of the cross-reference table, bound to the pass only, so
    // the page itself is never changed while other threads read it.
    void display(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data) = nullptr, void *abortCheckCbkData = nullptr,
                 bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data) = nullptr, void *annotDisplayDecideCbkData = nullptr, bool copyXRef = false);
    void displaySlice(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, bool (*abortCheckCbk)(void *data) = nullptr,
                      void *abortCheckCbkData = nullptr, bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data) = nullptr, void *annotDisplayDecideCbkData = nullptr, bool copyXRef = false);
    // Runs the contents through an interpreter the caller made (no annotations, no lock).
    void display(Gfx *gfx);
    // A new page interpreter (caller owns) fetching through xrefA (the page's table when null).
    Gfx *createGfx(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData,
                   XRef *xrefA = nullptr);
    // The box a display draws; may clear *crop.
    void makeBox(double hDPI, double vDPI, int rotate, bool useMediaBox, bool upsideDown, double sliceX, double sliceY, double sliceW, double sliceH, PDFRectangle *box, bool *crop);
    void getDefaultCTM(double *ctm, double hDPI, double vDPI, int rotate, bool useMediaBox, bool upsideDown);

    // The annotation list (annotations/PageAnnots.cc), owned by the page and
    // made on first use. It is always built over the document's table, also
    // during a display on a private copy, since it lives as long as the page.
    // xrefA is accepted for callers that pass their pass's table.
    Annots *getAnnots(XRef *xrefA = nullptr);
    // Appends the annotation (which has its own object) to the page's
    // "Annots", copying an array that other pages share first. False, with a
    // report, when the page's entry is free or the annotation cannot be
    // stored.
    bool addAnnot(Annot *annot);
    // A new list of the page's link annotations (caller owns).
    std::unique_ptr<Links> getLinks();
    // Hands every link annotation to the device, in list order.
    void processLinks(OutputDev *out);
    // Takes the annotation off this page. Its object and appearance streams
    // are freed only when no other page lists them; an array shared with
    // other pages is copied for this page before it changes.
    void removeAnnot(Annot *annot);
    // Calls visit for every annotation of the list under the page lock.
    void forEachAnnot(const std::function<void(Annot *)> &visit);
    // The streams the page's resources use (XObjects and patterns, nested
    // ones too), for the check before an appearance stream is removed.
    void collectResourceStreams(std::set<Ref> *used);
    // The resource dictionaries of the annotations' appearances, in list
    // order, for the font inventory.
    std::vector<Object> getAnnotAppearanceResources();

    // The thumbnail as RGB bytes (interpreter/PageThumb.cc); data may be
    // null to ask for the sizes only. The caller frees *data with free().
    bool loadThumb(unsigned char **data, int *width, int *height, int *rowstride);

    enum PageAdditionalActionsType
    {
        pageOpen = 0, // key O
        pageClose = 1 // key C
    };
    // Defined in forms/PageFormWidgets.cc.
    // Widget annotations of the list that the form does not know become
    // fields of their own, kept by the page.
    void loadStandaloneFields(Annots *annotations, Form *form);
    bool hasStandaloneFields() const { return standaloneFields && !standaloneFieldsEmpty(); }
    // The page's form widgets, then those of its standalone fields.
    std::unique_ptr<FormPageWidgets> getFormWidgets();

    // The page's open or close action from its AA dictionary (caller owns),
    // or null.
    std::unique_ptr<LinkAction> getAdditionalAction(PageAdditionalActionsType type);

private:
    Gfx *createGfxFor(OutputDev *out, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool (*abortCheckCbk)(void *data), void *abortCheckCbkData, XRef *table,
                      Dict *resDict);

    PDFDoc *doc;
    XRef *xref;
    Object pageObj;
    Ref pageRef;
    int num;
    std::unique_ptr<PageAttrs> attrs;
    Object annots;
    Object contents;
    Object thumb;
    Object trans;
    Object actions;
    double duration;
    int structParents;
    bool ok;
    std::recursive_mutex mutex;
    Annots *annotList = nullptr;
    // The resolved "Annots" array the list was read from: the instance that
    // its direct annotations live in and that edits change.
    Object annotsArray;
    // collectResourceStreams' result: the resources do not change.
    std::optional<std::set<Ref>> resourceStreams;
    // Standalone fields.
    struct StandaloneFields;
    struct StandaloneFieldsDeleter
    {
        void operator()(StandaloneFields *fields) const;
    };
    std::unique_ptr<StandaloneFields, StandaloneFieldsDeleter> standaloneFields;
    bool standaloneFieldsEmpty() const;

    // Clears IRT of the page's annotations that reply to a removed one.
    void detachReplies(Ref removed);
    // The "Annots" arrays (by reference) and annotation references that the
    // other pages list; false when some page could not be checked.
    bool collectOtherListings(std::set<Ref> *arrays, std::set<Ref> *annotRefs);
    // The page's current "Annots" array (annotsArray once the list exists).
    Object currentAnnotsArray();
    // Gives the page its own copy of a shared "Annots" array.
    Object copyAnnotsArray(const Object &array);
};
