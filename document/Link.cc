/*
 * Parses PDF destinations and actions into LinkDest and LinkAction objects. parseAction lets
 * makeAction pick a subclass by the S entry, whose constructor reads its own entries, drops the
 * result if isValid says no, and then follows Next recursively. A set of object numbers and a
 * depth count travel down the recursion to stop cycles and overlong chains. Constructors cannot
 * return a failure, so a malformed entry shows as a flag or pointer left unset. The actions hold
 * what the document says; none is carried out here.
 */
#include "document/Link.h"

#include "base/Error.h"
#include "document/FileSpec.h"
#include "document/Rendition.h"
#include "document/Sound.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// Deep enough for any real action list; /Next chains of distinct objects
// beyond it are cut so that parsing cannot exhaust the stack.
constexpr int maxNextDepth = 256;

// The pointer leads into baseURI, so it is good only as long as the caller's string is unchanged.
const char *uriForMessage(const std::optional<std::string> &baseURI)
{
    return baseURI ? baseURI->c_str() : "NULL";
}

// The decoded content of a script stream; empty when it cannot be read.
std::string readScriptStream(Stream *stream)
{
    std::vector<unsigned char> bytes = stream->toUnsignedChars();
    stream->close();
    // Built from the byte range and not from a C string, so zero bytes inside a script do not cut
    // it short.
    return std::string(bytes.begin(), bytes.end());
}

// Reads a coordinate of a destination array: false for a value that is
// neither null nor a number.
bool readDestCoordinate(const Array *a, int i, double *value, bool *changed)
{
    Object obj = a->get(i);
    // Null in a destination means that the viewer keeps its present value, so it succeeds while
    // leaving value and changed alone.
    if (obj.isNull()) {
        return true;
    }
    if (!obj.isNum()) {
        return false;
    }
    *value = obj.getNum();
    *changed = true;
    return true;
}

// The destination part of GoTo and GoToR actions.
void readDestination(const Object *destObj, std::unique_ptr<LinkDest> *dest, std::unique_ptr<GooString> *namedDest)
{
    // A string or name is a named destination, kept as text to be looked up later; an array is an
    // explicit one. An array that LinkDest rejects leaves both results unset.
    if (destObj->isString()) {
        *namedDest = destObj->getString()->copy();
    } else if (destObj->isName()) {
        *namedDest = std::make_unique<GooString>(destObj->getName());
    } else if (destObj->isArray()) {
        auto parsed = std::make_unique<LinkDest>(destObj->getArray());
        if (parsed->isOk()) {
            *dest = std::move(parsed);
        }
    } else {
        error(syntaxWarning, -1, "Illegal annotation destination");
    }
}

std::vector<std::string> readFieldList(const Object *actionObj, const char *unexpectedMessage)
{
    std::vector<std::string> fields;
    Object list = actionObj->dictLookup("Fields");
    if (!list.isArray()) {
        return fields;
    }
    const int n = list.arrayGetLength();
    // Sized in advance so that entry i of the result belongs to element i of Fields. An element of
    // the wrong type leaves an empty string in its place.
    fields.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Read without resolving, so that a reference keeps its identity: object 12 of generation
        // 0 becomes the text "12 0 R".
        const Object &field = list.arrayGetNF(i);
        if (field.isString()) {
            fields[static_cast<size_t>(i)] = field.getString()->toStr();
        } else if (field.isName()) {
            fields[static_cast<size_t>(i)] = field.getName();
        } else if (field.isRef()) {
            fields[static_cast<size_t>(i)] = std::to_string(field.getRefNum()) + " " + std::to_string(field.getRefGen()) + " R";
        } else {
            error(syntaxWarning, -1, unexpectedMessage);
        }
    }
    return fields;
}

} // namespace

// Reads an array of page, kind and coordinates. ok is set by the last statement, so every early
// return leaves the destination not ok. A coordinate of the wrong type rejects an XYZ destination,
// while the FitH, FitV and FitR families fall back to destFit and stay usable.
LinkDest::LinkDest(const Array *a)
{
    if (a->getLength() < 2) {
        error(syntaxWarning, -1, "Annotation destination array is too short");
        return;
    }
    const Object &page = a->getNF(0);
    if (page.isInt()) {
        // The array counts pages from 0 and pageNum from 1, so 0 becomes 1. INT_MAX is kept as it
        // is because adding 1 would overflow.
        pageNum = page.getInt() == INT_MAX ? INT_MAX : page.getInt() + 1;
        pageIsRef = false;
    } else if (page.isRef()) {
        pageRef = page.getRef();
        pageIsRef = true;
    } else {
        error(syntaxWarning, -1, "Bad annotation destination");
        return;
    }

    Object kindObj = a->get(1);
    if (!kindObj.isName()) {
        error(syntaxWarning, -1, "Unknown annotation destination type");
        return;
    }
    const int length = a->getLength();
    auto badPosition = [] { error(syntaxWarning, -1, "Bad annotation destination position"); };
    auto tooShort = [] { error(syntaxWarning, -1, "Annotation destination array is too short"); };

    if (kindObj.isName("XYZ")) {
        kind = destXYZ;
        bool ignored = false;
        // Trailing coordinates may be absent: an XYZ array that ends after its left value changes
        // left alone.
        if (length > 2 && !readDestCoordinate(a, 2, &left, &changeLeft)) {
            badPosition();
            return;
        }
        if (length > 3 && !readDestCoordinate(a, 3, &top, &changeTop)) {
            badPosition();
            return;
        }
        if (length > 4) {
            if (!readDestCoordinate(a, 4, &zoom, &ignored)) {
                badPosition();
                return;
            }
            // A zoom of 0 means the same as null, keep the present zoom. readDestCoordinate would
            // flag 0 as a change, which is why its flag goes to ignored.
            changeZoom = zoom != 0;
        }
    } else if (kindObj.isName("Fit")) {
        kind = destFit;
    } else if (kindObj.isName("FitB")) {
        kind = destFitB;
    } else if (kindObj.isName("FitH") || kindObj.isName("FitBH")) {
        const bool bounded = kindObj.isName("FitBH");
        kind = bounded ? destFitBH : destFitH;
        // FitH is accepted without its coordinate and then leaves top unchanged; FitBH is not.
        if (length < 3) {
            if (bounded) {
                tooShort();
                return;
            }
        } else if (!readDestCoordinate(a, 2, &top, &changeTop)) {
            badPosition();
            kind = destFit;
        }
    } else if (kindObj.isName("FitV") || kindObj.isName("FitBV")) {
        kind = kindObj.isName("FitBV") ? destFitBV : destFitV;
        if (length < 3) {
            tooShort();
            return;
        }
        if (!readDestCoordinate(a, 2, &left, &changeLeft)) {
            badPosition();
            kind = destFit;
        }
    } else if (kindObj.isName("FitR")) {
        kind = destFitR;
        if (length < 6) {
            tooShort();
            return;
        }
        // The pointers follow the order in the array: left, bottom, right, top. A bad value turns
        // the kind into destFit, but the loop goes on and stores the remaining numbers.
        double *const coordinates[4] = { &left, &bottom, &right, &top };
        for (int i = 0; i < 4; ++i) {
            Object value = a->get(2 + i);
            if (value.isNum()) {
                *coordinates[i] = value.getNum();
            } else {
                badPosition();
                kind = destFit;
            }
        }
    } else {
        error(syntaxWarning, -1, "Unknown annotation destination type");
        return;
    }
    ok = true;
}

LinkAction::LinkAction() = default;

LinkAction::~LinkAction() = default;

// Wraps a bare destination in a GoTo action, so that callers can handle destinations and actions
// alike. There is no action dictionary here and thus no Next to follow.
std::unique_ptr<LinkAction> LinkAction::parseDest(const Object *obj)
{
    auto action = std::make_unique<LinkGoTo>(obj);
    if (!action->isValid()) {
        return nullptr;
    }
    return action;
}

std::unique_ptr<LinkAction> LinkAction::parseAction(const Object *obj, const std::optional<std::string> &baseURI)
{
    // The set starts empty and does not hold the top action. If A and B are indirect objects that
    // name each other as Next, the result is the chain A, B, A, which ends where B would come a
    // second time.
    std::set<int> seenNextActions;
    return parseAction(obj, baseURI, &seenNextActions, 0);
}

std::unique_ptr<LinkAction> LinkAction::parseAction(const Object *obj, const std::optional<std::string> &baseURI,
                                                    std::set<int> *seenNextActions)
{
    return parseAction(obj, baseURI, seenNextActions, 0);
}

std::unique_ptr<LinkAction> LinkAction::parseAction(const Object *obj, const std::optional<std::string> &baseURI,
                                                    std::set<int> *seenNextActions, int depth)
{
    if (!obj->isDict()) {
        error(syntaxWarning, -1, "parseAction: Bad annotation action for URI '{0:s}'", uriForMessage(baseURI));
        return nullptr;
    }
    Dict *dict = obj->getDict();
    std::unique_ptr<LinkAction> action = makeAction(obj, baseURI);
    if (!action) {
        error(syntaxWarning, -1, "parseAction: Unknown annotation action object: URI = '{0:s}'", uriForMessage(baseURI));
        return nullptr;
    }
    // An invalid action is dropped before its Next is read, so whatever would follow it is lost as
    // well.
    if (!action->isValid()) {
        return nullptr;
    }
    action->parseNextActions(dict, seenNextActions, depth);
    return action;
}

// Null comes back only when S is not a name; an unfamiliar name gives a LinkUnknown. A subclass is
// returned even if its entries were malformed, which is why parseAction must ask isValid
// afterwards.
std::unique_ptr<LinkAction> LinkAction::makeAction(const Object *actionObj, const std::optional<std::string> &baseURI)
{
    Dict *dict = actionObj->getDict();
    Object s = dict->lookup("S");
    if (!s.isName()) {
        return nullptr;
    }
    // A view into s, which therefore has to stay alive until the last comparison and the copy for
    // LinkUnknown.
    const std::string_view name = s.getName();
    if (name == "GoTo") {
        Object dest = dict->lookup("D");
        return std::make_unique<LinkGoTo>(&dest);
    }
    if (name == "GoToR") {
        Object file = dict->lookup("F");
        Object dest = dict->lookup("D");
        return std::make_unique<LinkGoToR>(&file, &dest);
    }
    if (name == "Launch") {
        return std::make_unique<LinkLaunch>(actionObj);
    }
    if (name == "URI") {
        Object uri = dict->lookup("URI");
        return std::make_unique<LinkURI>(&uri, baseURI);
    }
    if (name == "Named") {
        Object n = dict->lookup("N");
        return std::make_unique<LinkNamed>(&n);
    }
    if (name == "Movie") {
        return std::make_unique<LinkMovie>(actionObj);
    }
    if (name == "Rendition") {
        return std::make_unique<LinkRendition>(actionObj);
    }
    if (name == "Sound") {
        return std::make_unique<LinkSound>(actionObj);
    }
    if (name == "JavaScript") {
        Object js = dict->lookup("JS");
        return std::make_unique<LinkJavaScript>(&js);
    }
    if (name == "SetOCGState") {
        return std::make_unique<LinkOCGState>(actionObj);
    }
    if (name == "Hide") {
        return std::make_unique<LinkHide>(actionObj);
    }
    if (name == "ResetForm") {
        return std::make_unique<LinkResetForm>(actionObj);
    }
    if (name == "SubmitForm") {
        return std::make_unique<LinkSubmitForm>(actionObj);
    }
    return std::make_unique<LinkUnknown>(std::string(name));
}

void LinkAction::parseNextActions(Dict *dict, std::set<int> *seenNextActions, int depth)
{
    Object next = dict->lookup("Next");
    if (!next.isDict() && !next.isArray()) {
        return;
    }
    // Tested after Next has been found, so a chain that ends at the limit causes no warning. The
    // action itself is kept and merely has no successors.
    if (depth >= maxNextDepth) {
        error(syntaxWarning, -1, "parseAction: Next actions nested too deeply.");
        return;
    }
    if (next.isDict()) {
        // The lookup above has already resolved the reference, so the entry is read once more
        // unresolved to get its object number. A direct dictionary has no number to record and is
        // bounded by the depth alone.
        const Object &nextNF = dict->lookupNF("Next");
        if (nextNF.isRef() && !seenNextActions->insert(nextNF.getRefNum()).second) {
            error(syntaxWarning, -1, "parseAction: Circular next actions detected.");
            return;
        }
        // parseAction may answer null, and that is stored too, so users of nextActionList must
        // expect null entries. No base URI is passed down, so a relative URI in a following action
        // is not joined to one.
        nextActionList.push_back(parseAction(&next, {}, seenNextActions, depth + 1));
        return;
    }

    Array *array = next.getArray();
    std::vector<std::unique_ptr<LinkAction>> actions;
    for (int i = 0; i < array->getLength(); ++i) {
        Object element = array->get(i);
        if (!element.isDict()) {
            error(syntaxWarning, -1, "parseAction: Next array does not contain only dicts");
            continue;
        }
        const Object &elementNF = array->getNF(i);
        // The set is shared with earlier elements and everything below them, so an object reached
        // twice counts as a repeat even without a real cycle. Returning here discards the actions
        // gathered so far, because nextActionList is assigned after the loop.
        if (elementNF.isRef() && !seenNextActions->insert(elementNF.getRefNum()).second) {
            error(syntaxWarning, -1, "parseAction: Circular next actions detected in array.");
            return;
        }
        actions.push_back(parseAction(&element, {}, seenNextActions, depth + 1));
    }
    nextActionList = std::move(actions);
}

LinkGoTo::LinkGoTo(const Object *destObj)
{
    readDestination(destObj, &dest, &namedDest);
}

LinkGoTo::~LinkGoTo() = default;

LinkGoToR::LinkGoToR(Object *fileSpecObj, Object *destObj)
{
    Object name = getFileSpecNameForPlatform(fileSpecObj);
    // A missing file name leaves fileName null, and the destination is still read.
    if (name.isString()) {
        fileName = name.getString()->copy();
    }
    readDestination(destObj, &dest, &namedDest);
}

LinkGoToR::~LinkGoToR() = default;

LinkLaunch::LinkLaunch(const Object *actionObj)
{
    Object file = actionObj->dictLookup("F");
    // Any F entry decides the matter, even one without a usable name: Unix is then not consulted
    // and params stays unset.
    if (!file.isNull()) {
        Object name = getFileSpecNameForPlatform(&file);
        if (name.isString()) {
            fileName = name.getString()->copy();
        }
        return;
    }
    Object unix = actionObj->dictLookup("Unix");
    if (!unix.isDict()) {
        error(syntaxWarning, -1, "Bad launch-type link action");
        return;
    }
    Object unixFile = unix.dictLookup("F");
    Object name = getFileSpecNameForPlatform(&unixFile);
    if (name.isString()) {
        fileName = name.getString()->copy();
    }
    Object unixParams = unix.dictLookup("P");
    if (unixParams.isString()) {
        params = unixParams.getString()->copy();
    }
}

LinkLaunch::~LinkLaunch() = default;

LinkURI::LinkURI(const Object *uriObj, const std::optional<std::string> &baseURI)
{
    if (!uriObj->isString()) {
        error(syntaxWarning, -1, "Illegal URI-type link");
        return;
    }
    hasURIFlag = true;
    const std::string &s = uriObj->getString()->toStr();
    // Whichever of slash and colon comes first decides. A colon first means a scheme, as in
    // "mailto:x", and the text is taken whole; in "docs/a:b" the slash comes first, so the text
    // counts as relative.
    const size_t separator = s.find_first_of("/:");
    if (separator != std::string::npos && s[separator] == ':') {
        uri = s;
    } else if (s.compare(0, 4, "www.") == 0) {
        uri = "http://" + s;
    } else if (baseURI) {
        uri = *baseURI;
        // Exactly one slash joins the parts: base "x" with "/a" or "a" gives "x/a". A base ending
        // in a question mark gets none, so "x?" with "a" gives "x?a", and an empty base adds
        // nothing.
        if (!uri.empty() && uri.back() != '/' && uri.back() != '?') {
            uri += '/';
        }
        uri.append(!s.empty() && s[0] == '/' ? s.substr(1) : s);
    } else {
        uri = s;
    }
}

LinkURI::~LinkURI() = default;

LinkNamed::LinkNamed(const Object *nameObj)
{
    if (nameObj->isName()) {
        name = nameObj->getName();
        hasNameFlag = true;
    }
}

LinkNamed::~LinkNamed() = default;

LinkMovie::LinkMovie(const Object *actionObj)
{
    // The annotation is kept as a reference and not loaded. Either it or the title below is enough
    // to identify the movie.
    const Object &annot = actionObj->dictLookupNF("Annotation");
    if (annot.isRef()) {
        annotRef = annot.getRef();
    }
    Object title = actionObj->dictLookup("T");
    if (title.isString()) {
        annotTitle = title.getString()->toStr();
        hasAnnotTitleFlag = true;
    }
    if (!hasAnnotTitleFlag && annotRef == Ref::INVALID()) {
        error(syntaxError, -1, "Movie action is missing both the Annot and T keys");
    }
    Object op = actionObj->dictLookup("Operation");
    // Any other value, or none, leaves operation at its initial setting.
    if (op.isName("Stop")) {
        operation = LinkMovieOperation::stop;
    } else if (op.isName("Pause")) {
        operation = LinkMovieOperation::pause;
    } else if (op.isName("Resume")) {
        operation = LinkMovieOperation::resume;
    }
}

LinkMovie::~LinkMovie() = default;

LinkRendition::LinkRendition(const Object *actionObj)
{
    Object js = actionObj->dictLookup("JS");
    if (js.isString()) {
        script = js.getString()->toStr();
    } else if (js.isStream()) {
        script = readScriptStream(js.getStream());
    } else if (!js.isNull()) {
        error(syntaxWarning, -1, "Invalid Rendition Action: JS not string or stream");
    }

    Object opObj = actionObj->dictLookup("OP");
    if (!opObj.isInt()) {
        // An empty script stands for a JS entry that is missing, of the wrong type or unreadable.
        // With a script the action is accepted without OP, and even with an OP outside 0 to 4;
        // with neither, the constructor returns before R and AN are read.
        if (script.empty()) {
            error(syntaxWarning, -1, "Invalid Rendition action: no OP or JS field defined");
            return;
        }
    }
    const bool hasOp = opObj.isInt();
    // The value -1 marks a missing OP. It fails the range tests below and reaches the default
    // case, so an action with just a script gives no warnings about R or AN.
    const int op = hasOp ? opObj.getInt() : -1;
    if (hasOp && (op < 0 || op > 4) && script.empty()) {
        error(syntaxWarning, -1, "Invalid Rendition Action: unrecognized operation valued: {0:d}", op);
        return;
    }

    Object rendition = actionObj->dictLookup("R");
    if (rendition.isDict()) {
        media = std::make_unique<MediaRendition>(&rendition);
    } else if (op == 0 || op == 4) {
        error(syntaxWarning, -1, "Invalid Rendition Action: no R field with op = {0:d}", op);
    }
    const Object &screen = actionObj->dictLookupNF("AN");
    if (screen.isRef()) {
        screenRef = screen.getRef();
    } else if (op >= 0 && op <= 4) {
        error(syntaxWarning, -1, "Invalid Rendition Action: no AN field with op = {0:d}", op);
    }

    switch (op) {
    // Both values start playback, which is why both were checked for a rendition above.
    case 0:
    case 4:
        operation = LinkRenditionOperation::play;
        break;
    case 1:
        operation = LinkRenditionOperation::stop;
        break;
    case 2:
        operation = LinkRenditionOperation::pause;
        break;
    case 3:
        operation = LinkRenditionOperation::resume;
        break;
    default:
        break;
    }
}

LinkRendition::~LinkRendition() = default;

LinkSound::LinkSound(const Object *actionObj)
{
    // Each option replaces its initial value only if the entry has the expected type, so a
    // malformed option behaves like an absent one.
    Object vol = actionObj->dictLookup("Volume");
    if (vol.isNum()) {
        volume = vol.getNum();
    }
    Object synchronous = actionObj->dictLookup("Synchronous");
    if (synchronous.isBool()) {
        sync = synchronous.getBool();
    }
    Object rep = actionObj->dictLookup("Repeat");
    if (rep.isBool()) {
        repeat = rep.getBool();
    }
    Object mixing = actionObj->dictLookup("Mix");
    if (mixing.isBool()) {
        mix = mixing.getBool();
    }
    Object soundObj = actionObj->dictLookup("Sound");
    sound = Sound::parseSound(&soundObj);
}

LinkSound::~LinkSound() = default;

// A script that is empty or could not be read still makes the action valid; a JS entry that is
// absent or of another type does not.
LinkJavaScript::LinkJavaScript(Object *jsObj)
{
    if (jsObj->isString()) {
        script = jsObj->getString()->toStr();
        valid = true;
    } else if (jsObj->isStream()) {
        script = readScriptStream(jsObj->getStream());
        valid = true;
    }
}

LinkJavaScript::~LinkJavaScript() = default;

// Builds just the action dictionary and does not register it with xref. The text is copied into a
// temporary for the Object, so js is left untouched.
Object LinkJavaScript::createObject(XRef *xref, const std::string &js)
{
    Object dict(new Dict(xref));
    dict.dictSet("S", Object(objName, "JavaScript"));
    dict.dictSet("JS", Object(std::string(js)));
    return dict;
}

LinkOCGState::LinkOCGState(const Object *actionObj)
{
    Object state = actionObj->dictLookup("State");
    if (!state.isArray()) {
        error(syntaxWarning, -1, "Invalid OCGState action");
        valid = false;
    } else {
        // A name opens a group and the references after it join that group: ON a b OFF c gives on
        // with a and b, then off with c. A group is stored when the next name or the end of the
        // array is reached, and a name without references stores nothing.
        StateList current;
        for (int i = 0; i < state.arrayGetLength(); ++i) {
            // Read unresolved, since the groups are identified by their references.
            const Object &item = state.arrayGetNF(i);
            if (item.isName()) {
                if (!current.list.empty()) {
                    stateList.push_back(current);
                }
                current.list.clear();
                if (item.isName("ON")) {
                    current.state = LinkOCGStateKind::on;
                } else if (item.isName("OFF")) {
                    current.state = LinkOCGStateKind::off;
                } else if (item.isName("Toggle")) {
                    current.state = LinkOCGStateKind::toggle;
                } else {
                    error(syntaxWarning, -1, "Invalid name '{0:s}' in OCG Action state array", item.getName());
                    // Scanning continues after a bad entry, so one pass reports all of them.
                    valid = false;
                }
            } else if (item.isRef()) {
                current.list.push_back(item.getRef());
            } else {
                error(syntaxWarning, -1, "Invalid item in OCG Action State array");
                valid = false;
            }
        }
        if (!current.list.empty()) {
            stateList.push_back(std::move(current));
        }
    }
    Object preserve = actionObj->dictLookup("PreserveRB");
    // The PDF default is true, so an absent entry keeps radio button relations.
    preserveRB = preserve.getBoolWithDefaultValue(true);
}

LinkOCGState::~LinkOCGState() = default;

LinkHide::LinkHide(const Object *hideObj)
{
    Object target = hideObj->dictLookup("T");
    // A name given as text is the one form of target kept; with any other, hasTargetNameFlag is
    // not set.
    if (target.isString()) {
        targetName = target.getString()->toStr();
        hasTargetNameFlag = true;
    }
    Object hide = hideObj->dictLookup("H");
    if (hide.isBool()) {
        // H says whether to hide and show holds the opposite, so an H of false gives show true.
        show = !hide.getBool();
    }
}

LinkHide::~LinkHide() = default;

LinkResetForm::LinkResetForm(const Object *actionObj) : fields(readFieldList(actionObj, "LinkResetForm: unexpected Field type"))
{
    Object flagsObj = actionObj->dictLookup("Flags");
    if (flagsObj.isInt()) {
        // Only the lowest bit matters here: Flags 3 sets exclude and 2 does not. When it is set,
        // the listed fields are the ones left out of the reset.
        exclude = (flagsObj.getInt() & 1) != 0;
    }
}

LinkResetForm::~LinkResetForm() = default;

LinkSubmitForm::LinkSubmitForm(const Object *actionObj) : fields(readFieldList(actionObj, "LinkSubmitForm: unexpected Field type"))
{
    Object target = actionObj->dictLookup("F");
    // The target may be a plain string or a file specification dictionary, whose own F then holds
    // the address. In any other case url stays empty.
    if (target.isString()) {
        url = target.getString()->toStr();
    } else if (target.isDict()) {
        Object file = target.dictLookup("F");
        if (file.isString()) {
            url = file.getString()->toStr();
        }
    }
    Object flagsObj = actionObj->dictLookup("Flags");
    if (flagsObj.isInt()) {
        // The cast keeps the bit pattern, so that bits can be tested on an unsigned value: -1
        // becomes 4294967295.
        flags = static_cast<uint32_t>(flagsObj.getInt());
    }
}

LinkSubmitForm::~LinkSubmitForm() = default;

// Keeps the name of the unfamiliar type, so a caller can still tell what the document asked for.
LinkUnknown::LinkUnknown(std::string &&actionA) : action(std::move(actionA)) { }

LinkUnknown::~LinkUnknown() = default;
