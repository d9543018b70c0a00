#pragma once

#include <memory>
#include <set>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class PDFDoc;
class XRef;

// The "AP" dictionary of one annotation: which entry applies to an
// appearance kind and state, the states of the normal appearance, and the
// removal of appearance streams nobody else uses. It has no lock of its own:
// its annotation's lock covers it.
class VELDRIN_EXPORT AnnotAppearanceStreams
{
public:
    enum AnnotAppearanceKind
    {
        appearNormal = 0,
        appearRollover = 1,
        appearDown = 2
    };

    // appearDictA is a copy made by the caller.
    AnnotAppearanceStreams(PDFDoc *docA, Object *appearDictA);
    AnnotAppearanceStreams(const AnnotAppearanceStreams &) = delete;
    AnnotAppearanceStreams &operator=(const AnnotAppearanceStreams &) = delete;
    ~AnnotAppearanceStreams();

    // The entry as stored: null when a state dictionary lacks the state,
    // none when nothing applies (a state dictionary without a state, a
    // direct stream, no "N"). Only null asks for regeneration.
    Object findStream(AnnotAppearanceKind kind, const char *state) const;
    // Null when i is not below stateCount().
    std::unique_ptr<GooString> stateName(int i) const;
    int stateCount() const;

    static bool mentionsStream(const Object *entry, Ref ref);
    bool usesStream(Ref ref) const;

    // Removal of streams nobody else uses; see removeUnusedAppearanceStreams.
    void dropStreamIfUnshared(Ref ref);
    void dropStreamsOf(const Object *entry);
    void dropAllStreams();

    // Every stream reference of "N", "R" and "D" (state values included),
    // each once, in that order.
    void collectStreamRefs(std::vector<Ref> *refs) const;
    // The same, with the streams those reference through their resources.
    void collectUsedStreams(XRef *xref, std::set<Ref> *used) const;

    const Object &getAppearDict() const { return appearDict; }

private:
    PDFDoc *doc;
    Object appearDict;
};

// Removes those of refs that nothing else in the document uses: no
// appearance of another annotation (nested form XObjects included), no
// widget icon and no page resource. When some page cannot be loaded nothing
// is removed, since its annotations may use them. Call without holding any
// annotation's lock: the check takes the page locks.
VELDRIN_EXPORT void removeUnusedAppearanceStreams(PDFDoc *doc, const std::vector<Ref> &refs, const AnnotAppearanceStreams *exclude = nullptr);

// The stream references reachable from entry: the reference itself, the
// values of a state dictionary, and the XObjects and patterns of the
// resources of every stream met, to a bounded depth.
VELDRIN_EXPORT void collectReferencedStreams(XRef *xref, const Object &entry, std::set<Ref> *used, std::set<Ref> *visited, int depth = 0);

// Frees the object the reference names; nothing when that entry is free or
// now holds another generation (removeIndirectObject ignores it).
VELDRIN_EXPORT void removeObjectIfCurrent(XRef *xref, Ref ref);
