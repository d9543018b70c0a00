/*
 * Answers which appearance stream applies to a kind and state, and removes streams the document no
 * longer uses. Lookups work on unresolved references, because a stream's identity here is its
 * object number and generation. Removal gathers candidate references, walks every page and
 * annotation to build the set of used ones, and frees the candidates not in it. The walk follows
 * form resources recursively, so a stream nested inside another appearance also counts as used.
 */
#include "annotations/AnnotAppearanceStreams.h"

#include <algorithm>

#include "annotations/Annot.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

constexpr const char *entryKeys[] = { "N", "R", "D" };
// Appearance forms nest through their resources; deeper chains are not
// followed (what lies beyond them is kept, never removed by mistake, since
// only references met are candidates).
constexpr int maxResourceDepth = 32;

// A linear search keeps the order of first appearance, which a set would lose.
void addOnce(std::vector<Ref> *refs, Ref ref)
{
    if (std::find(refs->begin(), refs->end(), ref) == refs->end()) {
        refs->push_back(ref);
    }
}

// Follows the two resource groups whose values can be streams with resources of their own.
void collectResourceStreams(XRef *xref, Dict *resources, std::set<Ref> *used, std::set<Ref> *visited, int depth)
{
    for (const char *key : { "XObject", "Pattern" }) {
        Object group = resources->lookup(key);
        if (!group.isDict()) {
            continue;
        }
        Dict *dict = group.getDict();
        for (int i = 0; i < dict->getLength(); ++i) {
            // The unresolved value is passed on, since the reference itself has to be recorded.
            // Depth grows by one per level: a form named directly by an entry at depth 0 has its
            // nested forms visited at depth 1.
            collectReferencedStreams(xref, dict->getValNF(i), used, visited, depth + 1);
        }
    }
}

} // namespace

void collectReferencedStreams(XRef *xref, const Object &entry, std::set<Ref> *used, std::set<Ref> *visited, int depth)
{
    if (depth > maxResourceDepth) {
        return;
    }
    if (entry.isDict()) {
        Dict *dict = entry.getDict();
        for (int i = 0; i < dict->getLength(); ++i) {
            collectReferencedStreams(xref, dict->getValNF(i), used, visited, depth + 1);
        }
        return;
    }
    if (!entry.isRef()) {
        return;
    }
    // Recorded before the visited check, so a reference reaches this caller's used set even if it
    // was walked earlier.
    used->insert(entry.getRef());
    // Stops cycles, such as a form whose resources name itself, and avoids fetching a shared form
    // twice.
    if (!visited->insert(entry.getRef()).second) {
        return;
    }
    Object target = entry.fetch(xref);
    if (target.isStream()) {
        Object resources = target.streamGetDict()->lookup("Resources");
        if (resources.isDict()) {
            collectResourceStreams(xref, resources.getDict(), used, visited, depth);
        }
    }
}

// Keeps its own copy of the dictionary object, while doc is borrowed and must outlive this object.
AnnotAppearanceStreams::AnnotAppearanceStreams(PDFDoc *docA, Object *appearDictA) : doc(docA), appearDict(appearDictA->copy()) { }

AnnotAppearanceStreams::~AnnotAppearanceStreams() = default;

Object AnnotAppearanceStreams::findStream(AnnotAppearanceKind kind, const char *state) const
{
    const char *key;
    switch (kind) {
    case appearNormal:
        key = "N";
        break;
    case appearRollover:
        key = "R";
        break;
    case appearDown:
        key = "D";
        break;
    default:
        return Object();
    }
    const Object *entry = &appearDict.dictLookupNF(key);
    // The fallback to N applies only when the whole entry is missing. If D is a state dictionary
    // without the wanted state, the result is null even when N has that state.
    if (entry->isNull() && kind != appearNormal) {
        entry = &appearDict.dictLookupNF("N");
    }
    // Copies the value as stored, usually a reference, so the caller decides when to fetch it.
    if (state && entry->isDict()) {
        return entry->dictLookupNF(state).copy();
    }
    if (entry->isRef()) {
        return entry->copy();
    }
    return Object();
}

std::unique_ptr<GooString> AnnotAppearanceStreams::stateName(int i) const
{
    const Object &normal = appearDict.dictLookupNF("N");
    // The index follows the dictionary's own key order, so it is valid only while N keeps its
    // keys.
    if (!normal.isDict() || i < 0 || i >= normal.dictGetLength()) {
        return nullptr;
    }
    return std::make_unique<GooString>(normal.dictGetKey(i));
}

int AnnotAppearanceStreams::stateCount() const
{
    const Object &normal = appearDict.dictLookupNF("N");
    return normal.isDict() ? normal.dictGetLength() : 0;
}

// Looks at the entry and one level of state values; streams nested in resources are not searched.
bool AnnotAppearanceStreams::mentionsStream(const Object *entry, Ref ref)
{
    if (entry->isRef()) {
        return entry->getRef() == ref;
    }
    if (entry->isDict()) {
        for (int i = 0; i < entry->dictGetLength(); ++i) {
            const Object &value = entry->dictGetValNF(i);
            if (value.isRef() && value.getRef() == ref) {
                return true;
            }
        }
    }
    return false;
}

bool AnnotAppearanceStreams::usesStream(Ref ref) const
{
    for (const char *key : entryKeys) {
        if (mentionsStream(&appearDict.dictLookupNF(key), ref)) {
            return true;
        }
    }
    return false;
}

void AnnotAppearanceStreams::collectStreamRefs(std::vector<Ref> *refs) const
{
    for (const char *key : entryKeys) {
        const Object &entry = appearDict.dictLookupNF(key);
        if (entry.isRef()) {
            addOnce(refs, entry.getRef());
        } else if (entry.isDict()) {
            for (int i = 0; i < entry.dictGetLength(); ++i) {
                const Object &value = entry.dictGetValNF(i);
                if (value.isRef()) {
                    addOnce(refs, value.getRef());
                }
            }
        }
    }
}

void AnnotAppearanceStreams::collectUsedStreams(XRef *xref, std::set<Ref> *used) const
{
    // Fresh for each call and separate from used: a reference already in used, put there by
    // another annotation, still gets its resources walked.
    std::set<Ref> visited;
    for (const char *key : entryKeys) {
        collectReferencedStreams(xref, appearDict.dictLookupNF(key), used, &visited);
    }
}

void AnnotAppearanceStreams::dropStreamIfUnshared(Ref ref)
{
    // Passing this leaves the owning annotation out of the search, so its own references do not
    // keep the stream alive.
    removeUnusedAppearanceStreams(doc, { ref }, this);
}

// The entry may be a single reference or a state dictionary; several states sharing one stream
// yield one candidate.
void AnnotAppearanceStreams::dropStreamsOf(const Object *entry)
{
    std::vector<Ref> refs;
    if (entry->isRef()) {
        refs.push_back(entry->getRef());
    } else if (entry->isDict()) {
        for (int i = 0; i < entry->dictGetLength(); ++i) {
            const Object &value = entry->dictGetValNF(i);
            if (value.isRef()) {
                addOnce(&refs, value.getRef());
            }
        }
    }
    removeUnusedAppearanceStreams(doc, refs, this);
}

void AnnotAppearanceStreams::dropAllStreams()
{
    std::vector<Ref> refs;
    collectStreamRefs(&refs);
    removeUnusedAppearanceStreams(doc, refs, this);
}

// Costs a walk over the whole document, so callers with several references should pass them in one
// call. With a null exclude every annotation counts as a user.
void removeUnusedAppearanceStreams(PDFDoc *doc, const std::vector<Ref> &refs, const AnnotAppearanceStreams *exclude)
{
    if (refs.empty() || !doc || !doc->getXRef()) {
        return;
    }
    XRef *xref = doc->getXRef();
    const std::set<Ref> candidates(refs.begin(), refs.end());
    std::set<Ref> used;
    bool complete = true;
    const int pageCount = doc->getNumPages();
    // Page numbers start at 1.
    for (int p = 1; p <= pageCount; ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            error(syntaxError, -1, "Failed check for shared annotation stream at page {0:d}", p);
            complete = false;
            // The scan goes on after a failure so that each page that cannot be loaded is
            // reported.
            continue;
        }
        page->collectResourceStreams(&used);
        page->forEachAnnot([&](Annot *annot) {
            // Compared by address, so only the annotation owning that very object is skipped.
            if (!exclude || annot->getAppearStreams() != exclude) {
                annot->collectUsedStreams(xref, &used, &candidates);
            }
        });
    }
    // Removal waits until all pages are scanned, since a use on the last page must still protect a
    // candidate.
    if (!complete) {
        return;
    }
    for (Ref ref : refs) {
        if (used.count(ref)) {
            continue;
        }
        removeObjectIfCurrent(xref, ref);
    }
}

void removeObjectIfCurrent(XRef *xref, Ref ref)
{
    // Checked first, so that getEntry is never asked for a number outside the table.
    if (ref.num < 0 || ref.num >= xref->getNumObjects()) {
        return;
    }
    XRefEntry *entry = xref->getEntry(ref.num, false);
    // An uncompressed entry must have the same generation: a reference 12 0 does not free object
    // 12 once its entry says generation 1. Objects in object streams have generation 0 by
    // definition, so there the reference's own generation is tested instead of the entry's field.
    const bool current = entry && (entry->type == xrefEntryUncompressed ? entry->gen == ref.gen : entry->type == xrefEntryCompressed && ref.gen == 0);
    if (current) {
        xref->removeIndirectObject(ref);
    }
}
