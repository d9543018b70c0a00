#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "annotations/AnnotAppearanceStreams.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "document/PDFRectangle.h"
#include "syntax/Object.h"

class AnnotAppearanceExtent;
class Dict;
class Form;
class Gfx;
class GfxFont;
class PDFDoc;
class XRef;

// The base of every annotation: the dictionary stored in the document, the
// common entries, the appearance, and the one write path back into the
// document. Shared through an atomic reference count. The order of the
// fields and of the virtual operations is shared with the frontend.
class VELDRIN_EXPORT Annot
{
public:
    enum AnnotFlag
    {
        flagUnknown = 0x0000,
        flagInvisible = 0x0001,
        flagHidden = 0x0002,
        flagPrint = 0x0004,
        flagNoZoom = 0x0008,
        flagNoRotate = 0x0010,
        flagNoView = 0x0020,
        flagReadOnly = 0x0040,
        flagLocked = 0x0080,
        flagToggleNoView = 0x0100,
        flagLockedContents = 0x0200
    };

    enum AnnotSubtype
    {
        typeUnknown = 0,
        typeText = 1,
        typeLink = 2,
        typeFreeText = 3,
        typeLine = 4,
        typeSquare = 5,
        typeCircle = 6,
        typePolygon = 7,
        typePolyLine = 8,
        typeHighlight = 9,
        typeUnderline = 10,
        typeSquiggly = 11,
        typeStrikeOut = 12,
        typeStamp = 13,
        typeCaret = 14,
        typeInk = 15,
        typePopup = 16,
        typeFileAttachment = 17,
        typeSound = 18,
        typeMovie = 19,
        typeWidget = 20,
        typeScreen = 21,
        typePrinterMark = 22,
        typeTrapNet = 23,
        typeWatermark = 24,
        type3D = 25,
        typeRichMedia = 26
    };

    // The triggers of an annotation's "AA" dictionary, in the order of their
    // keys E, X, D, U, Fo, Bl, PO, PC, PV, PI.
    enum AdditionalActionsType
    {
        actionCursorEnter = 0,
        actionCursorLeave = 1,
        actionMousePressed = 2,
        actionMouseReleased = 3,
        actionFocusIn = 4,
        actionFocusOut = 5,
        actionPageOpen = 6,
        actionPageClose = 7,
        actionPageVisible = 8,
        actionPageInvisible = 9
    };
    // The key of a trigger in "AA", null outside 0-9.
    static const char *additionalActionKey(AdditionalActionsType type);
    // Triggers of a form field widget's "AA": K F V C.
    enum FormAdditionalActionsType
    {
        actionFieldModified = 0,
        actionFormatField = 1,
        actionValidateField = 2,
        actionCalculateField = 3
    };

    // A new annotation stored as a new indirect object.
    Annot(PDFDoc *docA, PDFRectangle *rectA);
    Annot(PDFDoc *docA, Object &&dictObject);
    Annot(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    Annot(const Annot &) = delete;
    Annot &operator=(const Annot &) = delete;

    virtual void draw(Gfx *gfx, bool printing);
    virtual Object getAppearanceResDict();
    virtual void setContents(std::unique_ptr<GooString> &&newContent);
    virtual ~Annot();
    virtual void removeReferencedObjects();
    virtual void invalidateAppearance();

    void incRefCnt();
    void decRefCnt();

    bool isOk() const { return ok; }
    PDFDoc *getDoc() const { return doc; }
    Dict *getDict() const { return annotObj.getDict(); }
    const Object &getDictObject() const { return annotObj; }
    AnnotSubtype getType() const { return type; }
    const PDFRectangle *getRectPtr() const { return rect.get(); }
    void getRect(double *x1, double *y1, double *x2, double *y2) const;
    double getXMin() const { return rect->x1; }
    double getYMin() const { return rect->y1; }
    double getXMax() const { return rect->x2; }
    double getYMax() const { return rect->y2; }
    bool inRect(double x, double y) const;
    const GooString *getContents() const { return contents.get(); }
    const GooString *getName() const { return name.get(); }
    const GooString *getModified() const { return modified.get(); }
    int getPageNum() const { return page; }
    unsigned int getFlags() const { return flags; }
    AnnotAppearanceStreams *getAppearStreams() const { return appearStreams.get(); }
    const Object &getAppearanceObject() const { return appearance; }
    const AnnotAppearanceExtent *getAppearanceBBox() const { return appearBBox.get(); }
    const GooString *getAppearState() const { return appearState.get(); }
    int getTreeKey() const { return treeKey; }
    const Object &getOptionalContent() const { return oc; }
    Ref getRef() const { return ref; }
    bool getHasRef() const { return hasRef; }
    AnnotBorder *getBorder() const { return border.get(); }
    AnnotColor *getColor() const { return color.get(); }
    bool isUpdated() const { return updated; }
    int getRotation() const;

    void setRect(double x1, double y1, double x2, double y2);
    void setRect(const PDFRectangle &rectA);

    // The one write path: "M" first (unless key is "M"), then the key (null
    // removes it), then the object (or, for a direct annotation, the object
    // that contains it) marked modified. False when the edit cannot be
    // saved, which is reported.
    bool update(const char *key, Object &&value);

    void setName(GooString *newName);
    void setModified(std::unique_ptr<GooString> date);
    void setFlags(unsigned int newFlags);
    void setBorder(std::unique_ptr<AnnotBorder> &&newBorder);
    void setColor(std::unique_ptr<AnnotColor> &&newColor);
    void setPage(int pageIndex, bool updateP);
    void setAppearanceState(const char *state);
    void setNewAppearance(Object &&newAppearance, bool keepAppearState);
    void setNewAppearance(Object &&newAppearance) { setNewAppearance(std::move(newAppearance), false); }

    // A direct annotation has no object of its own; its edits are saved by
    // marking the array or page dictionary that holds it (container is that
    // object as it is shared with the document, containerRef its object).
    void setContainer(const Object &containerA, Ref containerRefA);
    Ref getContainerRef() const { return containerRef; }

    Object getAppearance() const;
    // A non-number element gives 0 and clears ok.
    void readArrayNum(Object *array, int index, double *value);

    bool isVisible(bool printing);

    // The streams this annotation's appearance and widget icons use, for the
    // check before a stream is removed; with only, just those of them.
    // Takes the annotation's lock.
    void collectUsedStreams(XRef *xref, std::set<Ref> *used, const std::set<Ref> *only = nullptr);

    static Object createForm(const GooString *content, const double *bbox, bool transparencyGroup, Object &&resDictObject, XRef *xref);
    static Object createForm(const GooString *content, const double *bbox, bool transparencyGroup, Dict *resDict, XRef *xref);
    static Dict *createResourcesDict(const char *formName, Object &&formStream, const char *stateName, double opacity, const char *blendMode, XRef *xref);
    Object createForm(const GooString *content, const double *bbox, bool transparencyGroup, Object &&resDictObject);
    Object createForm(const GooString *content, const double *bbox, bool transparencyGroup, Dict *resDict);
    Dict *createResourcesDict(const char *formName, Object &&formStream, const char *stateName, double opacity, const char *blendMode);

    // Text layout (annotations/AnnotTextLayout.cc).
    static void layoutText(const GooString *text, GooString *outBuf, int *i, const GfxFont &font, double *width, double widthLimit, int *charCount, bool rawCodes, bool *fallbackNeeded = nullptr);
    static double calculateFontSize(const Form *form, const GfxFont *font, const GooString *text, double width, double height, bool rawCodes = false);

protected:
    void initialize(PDFDoc *docA, Dict *dict);
    // A text string as stored by the setters: FE FF and UTF-16BE, converted
    // from PDFDocEncoding when unmarked; null gives an empty string.
    static std::unique_ptr<GooString> unicodeTextString(std::unique_ptr<GooString> &&text);
    // "BS" replaces any border read from "Border"; with neither the border
    // is solid, width 1, in memory only.
    void readBorderStyle(Dict *dict);
    // The appearance-state fallback of reading: the only state, else "Off".
    void chooseFallbackState();
    std::recursive_mutex &getMutex() { return mutex; }

    Object annotObj;
    std::atomic_int refCnt;
    AnnotSubtype type;
    std::unique_ptr<PDFRectangle> rect;
    std::unique_ptr<GooString> contents;
    std::unique_ptr<GooString> name;
    std::unique_ptr<GooString> modified;
    int page;
    unsigned int flags;
    std::unique_ptr<AnnotAppearanceStreams> appearStreams;
    Object appearance;
    std::unique_ptr<AnnotAppearanceExtent> appearBBox;
    std::unique_ptr<GooString> appearState;
    int treeKey;
    Object oc;
    PDFDoc *doc;
    Ref ref;
    std::unique_ptr<AnnotBorder> border;
    std::unique_ptr<AnnotColor> color;
    bool ok;
    bool hasRef;
    mutable std::recursive_mutex mutex;
    bool updated;
    // Appended after the shared fields: where a direct annotation is stored.
    Object container;
    Ref containerRef;
    // What collectUsedStreams found, until the dictionary or the appearance
    // changes: every removal of a stream asks all annotations again. Held
    // by pointer, since most annotations are never asked.
    std::unique_ptr<std::set<Ref>> usedStreams;
};
