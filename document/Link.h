/*
 * Models the destinations, actions and page links of a PDF as typed objects filled from parsed
 * dictionaries and arrays. Callers hand an object to the static parse functions of LinkAction and
 * get back an owned base pointer; getActionType then tells them which concrete class to cast to,
 * and its getters lend out data the action keeps. Next actions hang off their parent, so one
 * returned pointer owns a whole tree. Constructors return no status, so success is read afterwards
 * through isOk on a destination and isValid on an action.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

// These types appear below only as pointers, references or unique_ptr members, so incomplete
// declarations are enough and includers are spared their headers.
class AnnotLink;
class Annots;
class Array;
class Dict;
class MediaRendition;
class Sound;
class XRef;

// The kind decides which numbers of a LinkDest carry meaning: destXYZ uses left, top and zoom,
// destFitH and destFitBH use top, destFitV and destFitBV use left, and destFitR uses all four
// edges.
enum LinkDestKind
{
    destXYZ = 0,
    destFit = 1,
    destFitH = 2,
    destFitV = 3,
    destFitR = 4,
    destFitB = 5,
    destFitBH = 6,
    destFitBV = 7,
};

// An explicit destination: a page, by reference or by number, and a view.
class VELDRIN_EXPORT LinkDest
{
public:
    // Parses a destination array; read isOk afterwards.
    explicit LinkDest(const Array *a);

    bool isOk() const { return ok; }
    LinkDestKind getKind() const { return kind; }
    // Selects between the two page getters: when true use getPageRef, otherwise getPageNum. The
    // unused one may still hold its default, an invalid reference or 0.
    bool isPageRef() const { return pageIsRef; }
    // The 1-based page number when the page is given by number.
    int getPageNum() const { return pageNum; }
    Ref getPageRef() const { return pageRef; }
    double getLeft() const { return left; }
    double getBottom() const { return bottom; }
    double getRight() const { return right; }
    double getTop() const { return top; }
    double getZoom() const { return zoom; }
    bool getChangeLeft() const { return changeLeft; }
    bool getChangeTop() const { return changeTop; }
    bool getChangeZoom() const { return changeZoom; }

private:
    LinkDestKind kind = destFit;
    bool pageIsRef = false;
    Ref pageRef = Ref::INVALID();
    int pageNum = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    double zoom = 0;
    // PDF lets a destination leave left, top or zoom unspecified, which keeps the viewer's current
    // value. Since 0 is also a real coordinate, these flags carry the difference: left = 0 with
    // changeLeft false means stay, with changeLeft true it means scroll to 0.
    bool changeLeft = false;
    bool changeTop = false;
    bool changeZoom = false;
    // Starts false, so a destination counts as unusable until the constructor has accepted the
    // array.
    bool ok = false;
};

// One enumerator for each concrete action class below. A class returns its own constant from
// getActionType, so the value can be used to choose the downcast; a new action class needs a new
// enumerator.
enum class LinkActionType
{
    goTo = 0,
    goToRemote = 1,
    launch = 2,
    uri = 3,
    named = 4,
    movie = 5,
    rendition = 6,
    sound = 7,
    javaScript = 8,
    ocgState = 9,
    hide = 10,
    resetForm = 11,
    submitForm = 12,
    unknown = 13,
};

// A PDF action. Actions are read-only after parsing; every kind owns its
// members and the actions of its Next list.
class VELDRIN_EXPORT LinkAction
{
public:
    LinkAction();
    // Virtual because actions are held and destroyed through unique_ptr<LinkAction>; without it
    // the strings and objects owned by derived classes would not be released.
    virtual ~LinkAction();
    // The Next list holds unique_ptr entries, so an action cannot be duplicated. Deleting the copy
    // operations also suppresses moving: an action stays at one address and only its owning
    // pointer changes hands.
    LinkAction(const LinkAction &) = delete;
    LinkAction &operator=(const LinkAction &) = delete;

    virtual bool isValid() const = 0;
    virtual LinkActionType getActionType() const = 0;

    // An action from an action dictionary; null when it is not one or not
    // valid. baseURI resolves relative URIs.
    static std::unique_ptr<LinkAction> parseAction(const Object *obj, const std::optional<std::string> &baseURI = {});
    // The worker; seenNextActions holds the object numbers of the Next
    // actions met so far in this parse.
    static std::unique_ptr<LinkAction> parseAction(const Object *obj, const std::optional<std::string> &baseURI,
                                                   std::set<int> *seenNextActions);
    // A GoTo action from a destination (array, name or string), or null.
    static std::unique_ptr<LinkAction> parseDest(const Object *obj);

    // The Next actions; an entry is null where a Next dictionary did not parse.
    const std::vector<std::unique_ptr<LinkAction>> &nextActions() const { return nextActionList; }

private:
    // Adds a nesting depth to the shared set. The set can recognise only actions that have an
    // object number, so Next dictionaries written inline are not covered by it, whereas depth is a
    // count that applies to both.
    static std::unique_ptr<LinkAction> parseAction(const Object *obj, const std::optional<std::string> &baseURI,
                                                   std::set<int> *seenNextActions, int depth);
    // Receives neither the set nor the depth, so it deals with a single action; Next entries go
    // through parseNextActions, which is a member and therefore needs an action that already
    // exists.
    static std::unique_ptr<LinkAction> makeAction(const Object *actionObj, const std::optional<std::string> &baseURI);
    void parseNextActions(Dict *dict, std::set<int> *seenNextActions, int depth);

    std::vector<std::unique_ptr<LinkAction>> nextActionList;
};

// Go to a destination of this document.
class VELDRIN_EXPORT LinkGoTo : public LinkAction
{
public:
    explicit LinkGoTo(const Object *destObj);
    ~LinkGoTo() override;

    // Either form is enough, so a valid action may still return null from getDest or from
    // getNamedDest. Callers have to test both.
    bool isValid() const override { return dest || namedDest; }
    LinkActionType getActionType() const override { return LinkActionType::goTo; }
    const LinkDest *getDest() const { return dest.get(); }
    const GooString *getNamedDest() const { return namedDest.get(); }

private:
    std::unique_ptr<LinkDest> dest;
    std::unique_ptr<GooString> namedDest;
};

// Go to a destination of another document, named by fileName (data only; it
// is never opened here).
class VELDRIN_EXPORT LinkGoToR : public LinkAction
{
public:
    LinkGoToR(Object *fileSpecObj, Object *destObj);
    ~LinkGoToR() override;

    // Stricter than LinkGoTo: a destination without a file name is not valid here, nor is a file
    // name without a destination.
    bool isValid() const override { return fileName && (dest || namedDest); }
    LinkActionType getActionType() const override { return LinkActionType::goToRemote; }
    const GooString *getFileName() const { return fileName.get(); }
    const LinkDest *getDest() const { return dest.get(); }
    const GooString *getNamedDest() const { return namedDest.get(); }

private:
    std::unique_ptr<GooString> fileName;
    std::unique_ptr<LinkDest> dest;
    std::unique_ptr<GooString> namedDest;
};

// Launch an application or open a file. The file name and parameters are the
// caller's data: the library never opens, runs or resolves them.
class VELDRIN_EXPORT LinkLaunch : public LinkAction
{
public:
    explicit LinkLaunch(const Object *actionObj);
    ~LinkLaunch() override;

    // Parameters are optional, so getParams can return null on a valid action.
    bool isValid() const override { return fileName != nullptr; }
    LinkActionType getActionType() const override { return LinkActionType::launch; }
    const GooString *getFileName() const { return fileName.get(); }
    const GooString *getParams() const { return params.get(); }

private:
    std::unique_ptr<GooString> fileName;
    std::unique_ptr<GooString> params;
};

class VELDRIN_EXPORT LinkURI : public LinkAction
{
public:
    LinkURI(const Object *uriObj, const std::optional<std::string> &baseURI);
    ~LinkURI() override;

    bool isValid() const override { return hasURIFlag; }
    LinkActionType getActionType() const override { return LinkActionType::uri; }
    const std::string &getURI() const { return uri; }

private:
    std::string uri;
    // Kept apart from the string so that validity does not depend on uri being non-empty.
    bool hasURIFlag = false;
};

class VELDRIN_EXPORT LinkNamed : public LinkAction
{
public:
    explicit LinkNamed(const Object *nameObj);
    ~LinkNamed() override;

    bool isValid() const override { return hasNameFlag; }
    LinkActionType getActionType() const override { return LinkActionType::named; }
    const std::string &getName() const { return name; }

private:
    std::string name;
    bool hasNameFlag = false;
};

// The numbering differs from LinkRenditionOperation: 1 is pause here but play there, and 3 is stop
// here but pause there. Convert by name, never by casting.
enum class LinkMovieOperation
{
    play = 0,
    pause = 1,
    resume = 2,
    stop = 3,
};

class VELDRIN_EXPORT LinkMovie : public LinkAction
{
public:
    explicit LinkMovie(const Object *actionObj);
    ~LinkMovie() override;

    // The movie annotation can be identified by reference or by title, and one of them is enough.
    bool isValid() const override { return hasAnnotRef() || hasAnnotTitleFlag; }
    LinkActionType getActionType() const override { return LinkActionType::movie; }
    bool hasAnnotRef() const { return annotRef != Ref::INVALID(); }
    bool hasAnnotTitle() const { return hasAnnotTitleFlag; }
    // The pointer is never null, even without a reference; it then points at Ref::INVALID(), so
    // ask hasAnnotRef first.
    const Ref *getAnnotRef() const { return &annotRef; }
    const std::string &getAnnotTitle() const { return annotTitle; }
    LinkMovieOperation getOperation() const { return operation; }

private:
    Ref annotRef = Ref::INVALID();
    std::string annotTitle;
    bool hasAnnotTitleFlag = false;
    LinkMovieOperation operation = LinkMovieOperation::play;
};

enum class LinkRenditionOperation
{
    none = 0,
    play = 1,
    stop = 2,
    pause = 3,
    resume = 4,
};

class VELDRIN_EXPORT LinkRendition : public LinkAction
{
public:
    explicit LinkRendition(const Object *actionObj);
    // Declared here and defined elsewhere because destroying the media member needs the complete
    // MediaRendition type, which this header only forward declares. LinkSound has the same
    // constraint with Sound.
    ~LinkRendition() override;

    // Always valid, so this says nothing about the contents: the screen reference can be invalid,
    // the media null, the operation none and the script empty. Check each before use.
    bool isValid() const override { return true; }
    LinkActionType getActionType() const override { return LinkActionType::rendition; }
    bool hasScreenAnnot() const { return screenRef != Ref::INVALID(); }
    Ref getScreenAnnot() const { return screenRef; }
    LinkRenditionOperation getOperation() const { return operation; }
    const MediaRendition *getMedia() const { return media.get(); }
    const std::string &getScript() const { return script; }

private:
    Ref screenRef = Ref::INVALID();
    LinkRenditionOperation operation = LinkRenditionOperation::none;
    std::unique_ptr<MediaRendition> media;
    std::string script;
};

class VELDRIN_EXPORT LinkSound : public LinkAction
{
public:
    explicit LinkSound(const Object *actionObj);
    ~LinkSound() override;

    bool isValid() const override { return sound != nullptr; }
    LinkActionType getActionType() const override { return LinkActionType::sound; }
    double getVolume() const { return volume; }
    bool getSynchronous() const { return sync; }
    bool getRepeat() const { return repeat; }
    bool getMix() const { return mix; }
    // Lends a mutable object from a const action. The action keeps ownership, so the pointer must
    // not be deleted or used after the action is gone.
    Sound *getSound() const { return sound.get(); }

private:
    double volume = 1.0;
    bool sync = false;
    bool repeat = false;
    bool mix = false;
    std::unique_ptr<Sound> sound;
};

class VELDRIN_EXPORT LinkJavaScript : public LinkAction
{
public:
    explicit LinkJavaScript(Object *jsObj);
    ~LinkJavaScript() override;

    bool isValid() const override { return valid; }
    LinkActionType getActionType() const override { return LinkActionType::javaScript; }
    const std::string &getScript() const { return script; }

    // A new JavaScript action dictionary (S and JS) bound to xref.
    static Object createObject(XRef *xref, const std::string &js);

private:
    std::string script;
    bool valid = false;
};

enum class LinkOCGStateKind
{
    on = 0,
    off = 1,
    toggle = 2,
};

class VELDRIN_EXPORT LinkOCGState : public LinkAction
{
public:
    // Optional-content groups by reference and the state they receive.
    struct StateList
    {
        LinkOCGStateKind state = LinkOCGStateKind::on;
        std::vector<Ref> list;
    };

    explicit LinkOCGState(const Object *actionObj);
    ~LinkOCGState() override;

    bool isValid() const override { return valid; }
    LinkActionType getActionType() const override { return LinkActionType::ocgState; }
    const std::vector<StateList> &getStateList() const { return stateList; }
    bool getPreserveRB() const { return preserveRB; }

private:
    std::vector<StateList> stateList;
    // Unlike the other validity flags here this one starts true, so the constructor has to clear
    // it to reject an action.
    bool valid = true;
    bool preserveRB = true;
};

class VELDRIN_EXPORT LinkHide : public LinkAction
{
public:
    explicit LinkHide(const Object *hideObj);
    ~LinkHide() override;

    bool isValid() const override { return hasTargetNameFlag; }
    LinkActionType getActionType() const override { return LinkActionType::hide; }
    bool hasTargetName() const { return hasTargetNameFlag; }
    const std::string &getTargetName() const { return targetName; }
    // True to show the target, false to hide it.
    bool isShowAction() const { return show; }

private:
    bool hasTargetNameFlag = false;
    std::string targetName;
    // False means hide, which agrees with the PDF default when the action dictionary does not say.
    bool show = false;
};

class VELDRIN_EXPORT LinkResetForm : public LinkAction
{
public:
    explicit LinkResetForm(const Object *actionObj);
    ~LinkResetForm() override;

    bool isValid() const override { return true; }
    LinkActionType getActionType() const override { return LinkActionType::resetForm; }
    const std::vector<std::string> &getFields() const { return fields; }
    bool getExclude() const { return exclude; }

private:
    std::vector<std::string> fields;
    // Decides how fields is read: false makes it the list of fields to reset, true the list of
    // fields to leave alone.
    bool exclude = false;
};

class VELDRIN_EXPORT LinkSubmitForm : public LinkAction
{
public:
    explicit LinkSubmitForm(const Object *actionObj);
    ~LinkSubmitForm() override;

    // The target address doubles as the validity test, so an empty one makes the action invalid,
    // whereas an empty field list does not.
    bool isValid() const override { return !url.empty(); }
    LinkActionType getActionType() const override { return LinkActionType::submitForm; }
    const std::vector<std::string> &getFields() const { return fields; }
    const std::string &getUrl() const { return url; }
    // The flag bits are handed out as one undecoded word; callers test the bits themselves.
    uint32_t getFlags() const { return flags; }

private:
    std::vector<std::string> fields;
    std::string url;
    uint32_t flags = 0;
};

// An action of a type this library does not know.
class VELDRIN_EXPORT LinkUnknown : public LinkAction
{
public:
    // Takes an rvalue, so a caller with a named string must move or copy it explicitly.
    explicit LinkUnknown(std::string &&actionA);
    ~LinkUnknown() override;

    // Valid although the type is unknown, so such an action can be kept and its type name
    // reported.
    bool isValid() const override { return true; }
    LinkActionType getActionType() const override { return LinkActionType::unknown; }
    const std::string &getAction() const { return action; }

private:
    std::string action;
};

// The link annotations of one page, in list order; holds one reference on
// each. Defined with the annotations (annotations/PageAnnots.cc).
class VELDRIN_EXPORT Links
{
public:
    explicit Links(Annots *annots);
    // A member-wise copy would duplicate the raw pointers without taking new references, and both
    // objects would then release the same ones.
    Links(const Links &) = delete;
    Links &operator=(const Links &) = delete;
    ~Links();

    int getNumLinks() const { return static_cast<int>(links.size()); }
    // The range is tested before the cast, since a negative index would turn into a huge size_t.
    // With three links, 0 to 2 return a link while -1 and 3 return null. The pointer is borrowed
    // from this object's reference.
    AnnotLink *getLink(int i) const { return i >= 0 && i < getNumLinks() ? links[static_cast<size_t>(i)] : nullptr; }
    const std::vector<AnnotLink *> &getLinks() const { return links; }

private:
    std::vector<AnnotLink *> links;
};
