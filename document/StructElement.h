#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Dict;
class MarkedContentOutputDev;
class TextSpan;
class RefRecursionChecker;
class StructElement;
class StructTreeRoot;

// One attribute of a structure element: a standard layout, list, print-field
// or table attribute of one owner, or a user property.
class VELDRIN_EXPORT Attribute
{
public:
    enum Type
    {
        Unknown = 0,
        UserProperty = 1,
        Placement = 2,
        WritingMode = 3,
        BackgroundColor = 4,
        BorderColor = 5,
        BorderStyle = 6,
        BorderThickness = 7,
        Color = 8,
        Padding = 9,
        SpaceBefore = 10,
        SpaceAfter = 11,
        StartIndent = 12,
        EndIndent = 13,
        TextIndent = 14,
        TextAlign = 15,
        BBox = 16,
        Width = 17,
        Height = 18,
        BlockAlign = 19,
        InlineAlign = 20,
        TBorderStyle = 21,
        TPadding = 22,
        BaselineShift = 23,
        LineHeight = 24,
        TextDecorationColor = 25,
        TextDecorationThickness = 26,
        TextDecorationType = 27,
        RubyAlign = 28,
        RubyPosition = 29,
        GlyphOrientationVertical = 30,
        ColumnCount = 31,
        ColumnGap = 32,
        ColumnWidths = 33,
        ListNumbering = 34,
        Role = 35,
        checked = 36,
        Desc = 37,
        RowSpan = 38,
        ColSpan = 39,
        Headers = 40,
        Scope = 41,
        Summary = 42,
    };
    enum Owner
    {
        UnknownOwner = 0,
        UserProperties = 1,
        Layout = 2,
        List = 3,
        PrintField = 4,
        Table = 5,
        XML_1_00 = 6,
        HTML_3_20 = 7,
        HTML_4_01 = 8,
        OEB_1_00 = 9,
        RTF_1_05 = 10,
        CSS_1_00 = 11,
        CSS_2_00 = 12,
    };

    // A user property named name with a copy of value.
    Attribute(GooString &&nameA, Object *valueA);
    // A standard attribute with a copy of value; the owner is set by the
    // reader of the attribute dictionary.
    Attribute(Type typeA, Object *valueA);
    ~Attribute();
    Attribute(const Attribute &) = delete;
    Attribute &operator=(const Attribute &) = delete;

    bool isOk() const { return type != Unknown; }
    Type getType() const { return type; }
    Owner getOwner() const { return owner; }
    const char *getTypeName() const;
    const char *getOwnerName() const;
    const Object *getValue() const { return &value; }
    static const Object *getDefaultValue(Type type);
    // The user property's name (empty for standard attributes).
    const GooString *getName() const { return &name; }
    unsigned int getRevision() const { return revision; }
    void setRevision(unsigned int revisionA) { revision = revisionA; }
    bool isHidden() const { return hidden; }
    void setHidden(bool hiddenA) { hidden = hiddenA; }
    // The formatted form of a user property's value; null clears it.
    const GooString *getFormattedValue() const { return formatted ? &*formatted : nullptr; }
    void setFormattedValue(const char *text);

    // Whether the value is acceptable on element (always without one, or for
    // an element of a non-standard type).
    bool checkType(StructElement *element = nullptr);
    // The type named name among the attributes valid on element (all when
    // element is null or not of a standard type).
    static Type getTypeForName(const char *name, StructElement *element = nullptr);
    // A user property from a P dictionary, or null.
    static std::unique_ptr<Attribute> parseUserProperty(Dict *property);

private:
    friend class StructElement;

    Type type;
    Owner owner;
    unsigned int revision = 0;
    GooString name;
    Object value;
    bool hidden = false;
    std::optional<GooString> formatted;
};

enum class StructElementType
{
    Unknown = 0,
    MarkedContent = 1,
    ObjectReference = 2,
    Document,
    Part,
    Art,
    Sect,
    Div,
    Span,
    Quote,
    Note,
    Reference,
    BibEntry,
    Code,
    Link,
    Annot,
    BlockQuote,
    Caption,
    NonStruct,
    TOC,
    TOCI,
    Index,
    Private,
    P,
    H,
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    L,
    LI,
    Lbl,
    LBody,
    Table,
    TR,
    TH,
    TD,
    THead,
    TFoot,
    TBody,
    Ruby,
    RB,
    RT,
    RP,
    Warichu,
    WT,
    WP,
    Figure,
    Formula,
    Form,
};

enum StructElementClass
{
    classNone = 0,
    classGrouping = 1,
    classInline = 2,
    classBlock = 3,
};

// A node of the logical structure tree: a structure element with its
// children and attributes, or a content item (a marked-content sequence by
// MCID, or an object by reference).
class VELDRIN_EXPORT StructElement
{
public:
    // A structure element read from its dictionary with its subtree.
    StructElement(Dict *elementDict, StructTreeRoot *treeRootA, StructElement *parentA, RefRecursionChecker &seen);
    // A marked-content item.
    StructElement(int mcid, StructTreeRoot *treeRootA, StructElement *parentA);
    // An object-reference item.
    StructElement(Ref ref, StructTreeRoot *treeRootA, StructElement *parentA);
    ~StructElement();
    StructElement(const StructElement &) = delete;
    StructElement &operator=(const StructElement &) = delete;

    bool isOk() const { return type != StructElementType::Unknown; }
    StructElementType getType() const { return type; }
    const char *getTypeName() const;
    bool isBlock() const;
    bool isInline() const;
    bool isGrouping() const;
    bool isContent() const { return type == StructElementType::MarkedContent || isObjectRef(); }
    bool isObjectRef() const { return type == StructElementType::ObjectReference && c->ref != Ref::INVALID(); }

    StructTreeRoot *getStructTreeRoot() { return treeRoot; }
    StructElement *getParent() const { return parent; }
    // The MCID of a marked-content item, else -1.
    int getMCID() const { return type == StructElementType::MarkedContent ? c->mcid : -1; }
    // The object of an object-reference item, else the invalid Ref.
    Ref getObjectRef() const { return type == StructElementType::ObjectReference ? c->ref : Ref::INVALID(); }
    const Object &getPageRefObject() const { return pageRef; }
    // The page of this element or its nearest ancestor that names one.
    bool hasPageRef() const;
    bool getPageRef(Ref &ref) const;
    bool hasStmRef() const { return stmRef.isRef(); }
    bool getStmRef(Ref &ref) const;

    // Structure elements only (content items give null or defaults).
    Ref getParentRef() const { return s ? s->parentRef : Ref::INVALID(); }
    const GooString *getID() const { return s ? s->id.get() : nullptr; }
    const GooString *getTitle() const { return s ? s->title.get() : nullptr; }
    const GooString *getLanguage() const { return s ? s->language.get() : nullptr; }
    const GooString *getAltText() const { return s ? s->altText.get() : nullptr; }
    const GooString *getActualText() const { return s ? s->actualText.get() : nullptr; }
    const GooString *getExpandedAbbr() const { return s ? s->expandedAbbr.get() : nullptr; }
    unsigned int getRevision() const { return s ? s->revision : 0; }
    unsigned getNumChildren() const { return s ? static_cast<unsigned>(s->elements.size()) : 0; }
    const StructElement *getChild(int i) const;
    StructElement *getChild(int i);
    unsigned getNumAttributes() const { return s ? static_cast<unsigned>(s->attributes.size()) : 0; }
    const Attribute *getAttribute(int i) const;
    Attribute *getAttribute(int i);

    // Takes over the child; content items refuse it.
    void appendChild(std::unique_ptr<StructElement> element);
    void appendAttribute(std::unique_ptr<Attribute> attribute);

    // The attribute of type on this element (or, for a content item, its
    // nearest structure element), preferring the owner of lowest rank when
    // owner is UnknownOwner; inherited attributes are looked up on ancestors.
    const Attribute *findAttribute(Attribute::Type attributeType, bool inherit = false,
                                   Attribute::Owner owner = Attribute::UnknownOwner) const;

    // Reads an attribute dictionary; keepExisting skips types already present.
    void parseAttributes(Dict *attributes, bool keepExisting = false);

    // Appends the text of the subtree to string (a new string that the caller
    // owns when string is null). Structure elements give null unless
    // recursive; a marked-content item adds the text of its sequence.
    GooString *appendSubTreeText(GooString *string, bool recursive = true) const;

    // Displays the item's page (every page when none is known) through the
    // device and returns its spans (interpreter/StructElementText.cc).
    const std::vector<TextSpan> &getTextSpansInternal(MarkedContentOutputDev &device) const;

private:
    struct StructData
    {
        Ref parentRef = Ref::INVALID();
        std::unique_ptr<GooString> altText;
        std::unique_ptr<GooString> actualText;
        std::unique_ptr<GooString> id;
        std::unique_ptr<GooString> title;
        std::unique_ptr<GooString> expandedAbbr;
        std::unique_ptr<GooString> language;
        unsigned int revision = 0;
        std::vector<std::unique_ptr<StructElement>> elements;
        std::vector<std::unique_ptr<Attribute>> attributes;
    };
    struct ContentData
    {
        int mcid = -1;
        Ref ref = Ref::INVALID();
    };

    void parse(Dict *elementDict);
    void parseChildren(Dict *elementDict, RefRecursionChecker &seen);
    std::unique_ptr<StructElement> parseChild(const Object &unresolved, const Object &resolved, RefRecursionChecker &seen);
    // Applies the integers of an A array (or class-map array) as revisions.
    void parseAttributeList(const Object &list, bool keepExisting, const char *wrongItemMessage);
    const Attribute *findOwnAttribute(Attribute::Type attributeType, Attribute::Owner owner) const;
    // The text of a marked-content item appended to string
    // (interpreter/StructElementText.cc).
    void appendMarkedContentText(GooString *string) const;

    StructElementType type = StructElementType::Unknown;
    StructTreeRoot *treeRoot;
    StructElement *parent;
    int depth;
    Object pageRef;
    Object stmRef;
    std::unique_ptr<StructData> s;
    std::unique_ptr<ContentData> c;
};
