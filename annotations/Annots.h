#pragma once

#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class Annot;
class PDFDoc;

// The annotations of one page, in the order of its "Annots" array and then
// of later appends; holds one reference on each.
class VELDRIN_EXPORT Annots
{
public:
    // annotsObj is the resolved "Annots" value; anything but an array gives
    // an empty list.
    Annots(PDFDoc *docA, int page, Object *annotsObj);
    Annots(const Annots &) = delete;
    Annots &operator=(const Annots &) = delete;
    ~Annots();

    const std::vector<Annot *> &getAnnots() const { return annots; }
    int getNumAnnots() const { return static_cast<int>(annots.size()); }
    Annot *getAnnot(int i) const { return i >= 0 && i < getNumAnnots() ? annots[static_cast<size_t>(i)] : nullptr; }

    // The subtype factory; null for a non-dictionary, a missing or odd
    // "Subtype" and a pop-up with a parent. The caller owns one reference.
    Annot *createAnnot(Object &&dictObject, const Object *obj);
    // First annotation with that reference, or null; no reference taken.
    Annot *findAnnot(Ref *ref);
    // First annotation whose dictionary is dict (direct annotations have no
    // reference to look for).
    Annot *findAnnotByDict(const Dict *dict);
    void appendAnnot(Annot *annot);
    bool removeAnnot(Annot *annot);

    // Tells the direct annotations where they are stored now; called when
    // the page's array is replaced by its own copy.
    void setContainer(const Object &container, Ref containerRef);

private:
    PDFDoc *doc;
    std::vector<Annot *> annots;
};
