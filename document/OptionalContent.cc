/*
 * Registers the optional content groups by reference, gives them the states of the default
 * configuration, and then decides whether tagged content is shown. States are settled in the
 * constructor in a fixed order: on for all, BaseState, the ON list, the OFF list. A visibility
 * query first tries the value as a registered group, then as a membership dictionary, whose
 * expression wins over its group list and policy. Content whose tag cannot be interpreted as
 * either is shown.
 */
#include "document/OptionalContent.h"

#include "base/Error.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Deeper visibility expressions count as visible, which also ends cycles.
constexpr int maxExpressionDepth = 50;

// Keeps "not stated" apart from "off": a missing category or a non-name value is unset, while a
// name other than ON counts as off.
OptionalContentGroup::UsageState usageStateOf(const Object &usage, const char *category, const char *key)
{
    Object entry = usage.dictLookup(category);
    if (!entry.isDict()) {
        return OptionalContentGroup::usageUnset;
    }
    Object state = entry.dictLookup(key);
    if (!state.isName()) {
        return OptionalContentGroup::usageUnset;
    }
    return state.isName("ON") ? OptionalContentGroup::usageOn : OptionalContentGroup::usageOff;
}

} // namespace

// A missing name is only a warning and leaves getName() null. The usage states are recorded beside
// the group's on/off state and do not change it; the reference and that state are set by OCGs.
OptionalContentGroup::OptionalContentGroup(Dict *ocgDict)
{
    Object name = ocgDict->lookup("Name");
    if (name.isString()) {
        m_name = name.getString()->copy();
    } else {
        error(syntaxWarning, -1, "Expected the name of the OCG, but wasn't able to find it, or it isn't a String");
    }
    Object usage = ocgDict->lookup("Usage");
    if (usage.isDict()) {
        viewState = usageStateOf(usage, "View", "ViewState");
        printState = usageStateOf(usage, "Print", "PrintState");
    }
}

OptionalContentGroup::~OptionalContentGroup() = default;

// ok turns false when the group list or the default configuration is missing. In the second case
// the groups already registered stay, all on.
OCGs::OCGs(const Object &ocProperties, XRef *xref) : m_xref(xref)
{
    Object ocgList = ocProperties.dictLookup("OCGs");
    if (!ocgList.isArray()) {
        error(syntaxError, -1, "Expected the optional content group list, but wasn't able to find it, or it isn't an Array");
        ok = false;
        return;
    }
    for (int i = 0; i < ocgList.arrayGetLength(); ++i) {
        Object ocg = ocgList.arrayGet(i);
        // An element that is not a dictionary, or below not a reference, ends the list; groups
        // read before it are kept.
        if (!ocg.isDict()) {
            break;
        }
        auto group = std::make_unique<OptionalContentGroup>(ocg.getDict());
        // The resolved element supplied the contents; the stored one supplies the reference that
        // serves as map key.
        const Object &ocgRef = ocgList.arrayGetNF(i);
        if (!ocgRef.isRef()) {
            break;
        }
        group->setRef(ocgRef.getRef());
        group->setState(OptionalContentGroup::groupOn);
        // If a reference is listed twice the first group stays and the new one is dropped.
        optionalContentGroups.try_emplace(ocgRef.getRef(), std::move(group));
    }

    Object defaultConfig = ocProperties.dictLookup("D");
    if (!defaultConfig.isDict()) {
        error(syntaxError, -1, "Expected the default config, but wasn't able to find it, or it isn't a Dictionary");
        ok = false;
        return;
    }

    Object baseState = defaultConfig.dictLookup("BaseState");
    // Any other value, or none, leaves the groups on as registered.
    if (baseState.isName("OFF")) {
        for (auto &entry : optionalContentGroups) {
            entry.second->setState(OptionalContentGroup::groupOff);
        }
    }
    // ON is applied before OFF, so a group named in both lists ends up off.
    applyStateList(defaultConfig.dictLookup("ON"), OptionalContentGroup::groupOn, "Couldn't find group for reference");
    applyStateList(defaultConfig.dictLookup("OFF"), OptionalContentGroup::groupOff, "Couldn't find group for reference to set OFF");

    order = defaultConfig.dictLookup("Order");
    rbgroups = defaultConfig.dictLookup("RBGroups");
}

OCGs::~OCGs() = default;

// Stops at the first element that is not a reference or names no registered group. Elements after
// it are not applied, those before it are.
void OCGs::applyStateList(const Object &list, OptionalContentGroup::GroupState state, const char *missingMessage)
{
    if (!list.isArray()) {
        return;
    }
    for (int i = 0; i < list.arrayGetLength(); ++i) {
        const Object &element = list.arrayGetNF(i);
        if (!element.isRef()) {
            break;
        }
        OptionalContentGroup *group = findOcgByRef(element.getRef());
        if (!group) {
            error(syntaxWarning, -1, missingMessage);
            break;
        }
        group->setState(state);
    }
}

OptionalContentGroup *OCGs::findOcgByRef(Ref ref)
{
    auto it = optionalContentGroups.find(ref);
    return it == optionalContentGroups.end() ? nullptr : it->second.get();
}

// Groups are keyed by reference, so a direct object never matches one.
OptionalContentGroup *OCGs::groupOf(const Object &element)
{
    return element.isRef() ? findOcgByRef(element.getRef()) : nullptr;
}

bool OCGs::optContentIsVisible(const Object *dictRef)
{
    if (dictRef->isNull()) {
        return true;
    }
    // Tried before fetching, because the group is recognised by its reference and not by its
    // contents.
    if (OptionalContentGroup *group = groupOf(*dictRef)) {
        return group->getState() == OptionalContentGroup::groupOn;
    }
    Object dictObj = dictRef->fetch(m_xref);
    if (!dictObj.isDict()) {
        error(syntaxWarning, -1, "Unexpected oc reference target: {0:d}", static_cast<int>(dictObj.getType()));
        return true;
    }
    Dict *dict = dictObj.getDict();
    Object type = dict->lookup("Type");
    // This also covers a group dictionary that was never registered: it has no state to consult,
    // so its content is visible.
    if (!type.isName("OCMD")) {
        return true;
    }

    Object ve = dict->lookup("VE");
    // An expression array decides alone; OCGs and P are then not read.
    if (ve.isArray()) {
        return evalOCVisibilityExpr(&ve, 0);
    }
    // Left unresolved because a single group is identified by its reference.
    const Object &ocg = dict->lookupNF("OCGs");
    if (ocg.isArray()) {
        Object policy = dict->lookup("P");
        Array *groups = ocg.getArray();
        if (policy.isName("AllOn")) {
            return allOn(groups);
        }
        if (policy.isName("AllOff")) {
            return allOff(groups);
        }
        if (policy.isName("AnyOff")) {
            return anyOff(groups);
        }
        // A missing policy means AnyOn. A name that matches none of the four falls through to
        // visible.
        if (!policy.isName() || policy.isName("AnyOn")) {
            return anyOn(groups);
        }
        return true;
    }
    // A single group ignores the policy, and an unregistered one counts as visible.
    if (ocg.isRef()) {
        OptionalContentGroup *group = groupOf(ocg);
        return !group || group->getState() != OptionalContentGroup::groupOff;
    }
    return true;
}

// An operand is either a group reference or an array of an operator and its operands. With A on
// and B off, [And A [Not B]] evaluates A to true and Not B to true, so the result is true.
// Malformed parts yield true where they stand, so an enclosing Not turns them into false.
bool OCGs::evalOCVisibilityExpr(const Object *expr, int recursion)
{
    if (recursion > maxExpressionDepth) {
        error(syntaxError, -1, "Loop detected in optional content visibility expression");
        return true;
    }
    if (OptionalContentGroup *group = groupOf(*expr)) {
        return group->getState() == OptionalContentGroup::groupOn;
    }
    Object resolved = expr->fetch(m_xref);
    if (!resolved.isArray() || resolved.arrayGetLength() < 1) {
        error(syntaxError, -1, "Invalid optional content visibility expression");
        return true;
    }
    Object op = resolved.arrayGet(0);
    if (!op.isName()) {
        error(syntaxError, -1, "Invalid optional content visibility expression");
        return true;
    }
    const int length = resolved.arrayGetLength();
    if (op.isName("Not")) {
        // The length includes the operator, so 2 means exactly one operand.
        if (length != 2) {
            error(syntaxError, -1, "Invalid optional content visibility expression");
            return true;
        }
        return !evalOCVisibilityExpr(&resolved.arrayGetNF(1), recursion + 1);
    }
    if (op.isName("And")) {
        // Stops at the first false operand; with no operands the result is true.
        bool result = true;
        for (int i = 1; i < length && result; ++i) {
            result = evalOCVisibilityExpr(&resolved.arrayGetNF(i), recursion + 1);
        }
        return result;
    }
    if (op.isName("Or")) {
        // Stops at the first true operand; with no operands the result is false.
        bool result = false;
        for (int i = 1; i < length && !result; ++i) {
            result = evalOCVisibilityExpr(&resolved.arrayGetNF(i), recursion + 1);
        }
        return result;
    }
    error(syntaxError, -1, "Invalid optional content visibility expression");
    return true;
}

// Elements that match no registered group are skipped. The four policies below are built on this
// search, so an array without registered groups satisfies allOn and allOff but neither anyOn nor
// anyOff.
bool OCGs::anyInState(Array *ocgArray, OptionalContentGroup::GroupState state)
{
    for (int i = 0; i < ocgArray->getLength(); ++i) {
        OptionalContentGroup *group = groupOf(ocgArray->getNF(i));
        if (group && group->getState() == state) {
            return true;
        }
    }
    return false;
}

// Asks for the absence of an off group, which is the same as all being on because a group has just
// two states.
bool OCGs::allOn(Array *ocgArray)
{
    return !anyInState(ocgArray, OptionalContentGroup::groupOff);
}

bool OCGs::allOff(Array *ocgArray)
{
    return !anyInState(ocgArray, OptionalContentGroup::groupOn);
}

bool OCGs::anyOn(Array *ocgArray)
{
    return anyInState(ocgArray, OptionalContentGroup::groupOn);
}

bool OCGs::anyOff(Array *ocgArray)
{
    return anyInState(ocgArray, OptionalContentGroup::groupOff);
}
