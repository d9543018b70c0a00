#pragma once

#include <memory>

#include "annotations/Annot.h"

// The pop-up window of a markup annotation; it records its parent.
class VELDRIN_EXPORT AnnotPopup : public Annot
{
public:
    AnnotPopup(PDFDoc *docA, PDFRectangle *rectA);
    AnnotPopup(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotPopup() override;

    bool hasParent() const { return parentRef != Ref::INVALID(); }
    Ref getParentRef() const { return parentRef; }
    bool getOpen() const { return open; }

    void setParent(Annot *parentA);
    void setOpen(bool openA);

private:
    void initialize(PDFDoc *docA, Dict *dict);

    Ref parentRef;
    bool open;
};

enum AnnotMarkupReplyKind
{
    replyTypeR = 0,
    replyTypeGroup = 1
};

enum AnnotMarkupExternalData
{
    annotExternalDataMarkupUnknown = 0,
    annotExternalDataMarkup3D = 1
};

// The common base of the annotation kinds that carry a comment: author,
// pop-up, opacity, creation date, reply link and subject.
class VELDRIN_EXPORT AnnotMarkup : public Annot
{
public:
    AnnotMarkup(PDFDoc *docA, PDFRectangle *rectA);
    AnnotMarkup(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotMarkup() override;
    void removeReferencedObjects() override;

    const GooString *getLabel() const { return label.get(); }
    // The pop-up this annotation owns (one reference), or null.
    AnnotPopup *getPopup() const { return popup; }
    double getOpacity() const { return opacity; }
    const GooString *getDate() const { return date.get(); }
    bool isInReplyTo() const { return inReplyTo != Ref::INVALID(); }
    int getInReplyToID() const { return inReplyTo.num; }
    Ref getInReplyTo() const { return inReplyTo; }
    const GooString *getSubject() const { return subject.get(); }
    AnnotMarkupReplyKind getReplyTo() const { return replyTo; }
    AnnotMarkupExternalData getExData() const { return exData; }

    void setLabel(std::unique_ptr<GooString> &&newLabel);
    void setPopup(std::unique_ptr<AnnotPopup> &&newPopup);
    void setOpacity(double opacityA);
    void setDate(std::unique_ptr<GooString> newDate);
    // Drops IRT and RT: the annotation replied to has left the document.
    void clearInReplyTo();

protected:
    void initialize(PDFDoc *docA, Dict *dict);
    // A generated appearance: one form, or with an opacity other than 1 the
    // transparency group "Fm0" drawn through the graphics state "GS0".
    Object createAppearanceForm(const GooString *content, const double *bbox, Object &&resources, const char *blendMode);

    std::unique_ptr<GooString> label;
    AnnotPopup *popup;
    double opacity;
    std::unique_ptr<GooString> date;
    Ref inReplyTo;
    std::unique_ptr<GooString> subject;
    AnnotMarkupReplyKind replyTo;
    AnnotMarkupExternalData exData;

private:
    // Takes the pop-up off its page when that page still lists it.
    void detachPopup();
};
