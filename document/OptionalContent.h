#pragma once

#include <memory>
#include <unordered_map>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Array;
class Dict;
class XRef;

// One optional-content group (layer) with its current state.
class VELDRIN_EXPORT OptionalContentGroup
{
public:
    enum GroupState
    {
        groupOn = 0,
        groupOff = 1,
    };
    enum UsageState
    {
        usageOn = 0,
        usageOff = 1,
        usageUnset = 2,
    };

    explicit OptionalContentGroup(Dict *ocgDict);
    ~OptionalContentGroup();
    OptionalContentGroup(const OptionalContentGroup &) = delete;
    OptionalContentGroup &operator=(const OptionalContentGroup &) = delete;

    // The Name text string as stored; null when absent.
    const GooString *getName() const { return m_name.get(); }
    Ref getRef() const { return m_ref; }
    void setRef(Ref ref) { m_ref = ref; }
    GroupState getState() const { return m_state; }
    void setState(GroupState state) { m_state = state; }
    UsageState getViewState() const { return viewState; }
    UsageState getPrintState() const { return printState; }

private:
    std::unique_ptr<GooString> m_name;
    Ref m_ref = Ref::INVALID();
    GroupState m_state = groupOn;
    UsageState viewState = usageUnset;
    UsageState printState = usageUnset;
};

// The document's optional content: its groups by reference and the
// visibility of content tagged with groups or membership dictionaries.
class VELDRIN_EXPORT OCGs
{
public:
    OCGs(const Object &ocProperties, XRef *xref);
    ~OCGs();
    OCGs(const OCGs &) = delete;
    OCGs &operator=(const OCGs &) = delete;

    bool isOk() const { return ok; }
    bool hasOCGs() const { return !optionalContentGroups.empty(); }
    OptionalContentGroup *findOcgByRef(Ref ref);
    const std::unordered_map<Ref, std::unique_ptr<OptionalContentGroup>> &getOCGs() const { return optionalContentGroups; }
    // The default configuration's Order and RBGroups entries, or none.
    const Object &getOrder() const { return order; }
    const Object &getRBGroups() const { return rbgroups; }

    // Whether content tagged with dictRef (an unresolved OC value: a
    // reference, a direct dictionary or null) is visible.
    bool optContentIsVisible(const Object *dictRef);

    bool evalOCVisibilityExpr(const Object *expr, int recursion);
    bool allOn(Array *ocgArray);
    bool allOff(Array *ocgArray);
    bool anyOn(Array *ocgArray);
    bool anyOff(Array *ocgArray);

private:
    // Applies state to the groups an ON or OFF array lists.
    void applyStateList(const Object &list, OptionalContentGroup::GroupState state, const char *missingMessage);
    // Whether a registered group of the array is in state.
    bool anyInState(Array *ocgArray, OptionalContentGroup::GroupState state);
    // The registered group a stored element refers to, or null.
    OptionalContentGroup *groupOf(const Object &element);

    bool ok = true;
    std::unordered_map<Ref, std::unique_ptr<OptionalContentGroup>> optionalContentGroups;
    Object order;
    Object rbgroups;
    XRef *m_xref;
};
