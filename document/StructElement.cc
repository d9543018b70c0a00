/*
 * Builds a tree of StructElement nodes from structure dictionaries and checks their attributes
 * against static tables. A node's constructor runs parse, which settles the type before it reads
 * attributes, then parseChildren, which goes through parseChild to construct the next level. The
 * element type gives a mask of attribute groups, and the mask decides which attribute definitions,
 * with their defaults, inheritance flags and value checks, apply. The role map and class map come
 * from the shared StructTreeRoot, and one reference checker is handed down the whole descent.
 * Later queries such as findAttribute and getPageRef climb through raw parent pointers, so a
 * parent has to outlive its children.
 */
#include "document/StructElement.h"

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "base/Error.h"
#include "document/NameTree.h"
#include "document/StructTreeRoot.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Deeper structure trees are cut; real ones stay far below this.
constexpr int maxStructDepth = 512;

// Validators of attribute values.

bool isPositiveInt(const Object *value)
{
    // Zero fails, so RowSpan, ColSpan and ColumnCount start at 1.
    return value->isIntOrInt64() && value->getIntOrInt64() > 0;
}

bool isNumber(const Object *value)
{
    return value->isNum();
}

bool isNonNegativeNumber(const Object *value)
{
    return value->isNum() && value->getNum() >= 0.0;
}

bool isRgbColor(const Object *value)
{
    // The range is closed at both ends: [0 0.5 1] passes, while [0 0 255] fails on its third
    // component.
    if (!value->isArray() || value->arrayGetLength() != 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        Object component = value->arrayGet(i);
        if (!component.isNum() || component.getNum() < 0.0 || component.getNum() > 1.0) {
            return false;
        }
    }
    return true;
}

bool isNameAmong(const Object *value, std::initializer_list<const char *> names)
{
    if (!value->isName()) {
        return false;
    }
    for (const char *name : names) {
        if (value->isName(name)) {
            return true;
        }
    }
    return false;
}

bool isBorderStyleName(const Object *value)
{
    return isNameAmong(value, { "None", "Hidden", "Dotted", "Dashed", "Solid", "Double", "Groove", "Ridge", "Inset", "Outset" });
}

// The value, or an array of exactly four values, passes test.
template<bool (*test)(const Object *)>
bool isOneOrFour(const Object *value)
{
    // The single value is tried first, so with isRgbColor a three-number array counts as one
    // colour. An array of four then has to hold four colours: [0 0 0 1] fails because its elements
    // are numbers, not arrays.
    if (test(value)) {
        return true;
    }
    if (!value->isArray() || value->arrayGetLength() != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        Object element = value->arrayGet(i);
        if (!test(&element)) {
            return false;
        }
    }
    return true;
}

// An empty array passes, as there is no element to fail the test. A caller that needs a fixed
// length has to check it separately, as isBBox does.
template<bool (*test)(const Object *)>
bool isArrayOf(const Object *value)
{
    if (!value->isArray()) {
        return false;
    }
    for (int i = 0; i < value->arrayGetLength(); ++i) {
        Object element = value->arrayGet(i);
        if (!test(&element)) {
            return false;
        }
    }
    return true;
}

bool isString(const Object *value)
{
    return value->isString();
}

bool isPlacementName(const Object *value)
{
    return isNameAmong(value, { "Block", "Inline", "Before", "Start", "End" });
}
bool isWritingModeName(const Object *value)
{
    return isNameAmong(value, { "LrTb", "RlTb", "TbRl" });
}
bool isTextAlignName(const Object *value)
{
    return isNameAmong(value, { "Start", "End", "Center", "Justify" });
}
bool isBBox(const Object *value)
{
    return value->isArray() && value->arrayGetLength() == 4 && isArrayOf<isNumber>(value);
}
bool isNumberOrAuto(const Object *value)
{
    return value->isNum() || value->isName("Auto");
}
bool isBlockAlignName(const Object *value)
{
    return isNameAmong(value, { "Before", "Middle", "After", "Justify" });
}
bool isInlineAlignName(const Object *value)
{
    return isNameAmong(value, { "Start", "End", "Center" });
}
bool isLineHeight(const Object *value)
{
    return value->isNum() || isNameAmong(value, { "Normal", "Auto" });
}
bool isTextDecorationName(const Object *value)
{
    return isNameAmong(value, { "None", "Underline", "Overline", "LineThrough" });
}
bool isGlyphOrientationName(const Object *value)
{
    // The angles are compared as names, so the name 90 passes and the integer 90 does not.
    return isNameAmong(value, { "Auto", "90", "180", "270", "360", "-90", "-180" });
}
bool isRubyPositionName(const Object *value)
{
    return isNameAmong(value, { "Before", "After", "Warichu", "Inline" });
}
bool isRubyAlignName(const Object *value)
{
    return isNameAmong(value, { "Start", "End", "Center", "Justify", "Distribute" });
}
bool isNumberOrNumberArray(const Object *value)
{
    return value->isNum() || isArrayOf<isNumber>(value);
}
bool isListNumberingName(const Object *value)
{
    return isNameAmong(value, { "None", "Disc", "Circle", "Square", "Decimal", "UpperRoman", "LowerRoman", "UpperAlpha", "LowerAlpha" });
}
bool isFieldRoleName(const Object *value)
{
    return isNameAmong(value, { "rb", "cb", "pb", "tv" });
}
bool isFieldCheckedName(const Object *value)
{
    return isNameAmong(value, { "on", "off", "neutral" });
}
bool isTableScopeName(const Object *value)
{
    return isNameAmong(value, { "Row", "Column", "Both" });
}

// The default values, made when the library is loaded.
struct AttributeDefaults
{
    Object Inline { objName, "Inline" };
    Object LrTb { objName, "LrTb" };
    Object Normal { objName, "Normal" };
    Object Distribute { objName, "Distribute" };
    Object off { objName, "off" };
    Object Zero { 0.0 };
    Object Auto { objName, "Auto" };
    Object Start { objName, "Start" };
    Object None { objName, "None" };
    Object Before { objName, "Before" };
    Object Nat1 { 1 };
};

// The tables below store the addresses of this object's members, and getDefaultValue returns those
// addresses unchanged. Callers therefore borrow a shared object and must not free it.
const AttributeDefaults attributeDefaults;

// One row describes one attribute. A null defaultValue means that there is no default, inherit
// lets findAttribute go on to the parents, and a null check would accept any value. Where an
// attribute may appear is not stored here but follows from the table that holds the row.
struct AttributeDef
{
    Attribute::Type type;
    const char *name;
    const Object *defaultValue;
    bool inherit;
    bool (*check)(const Object *);
};

const AttributeDef sharedLayoutDefs[] = {
    { Attribute::Placement, "Placement", &attributeDefaults.Inline, false, isPlacementName },
    { Attribute::WritingMode, "WritingMode", &attributeDefaults.LrTb, true, isWritingModeName },
    { Attribute::BackgroundColor, "BackgroundColor", nullptr, false, isRgbColor },
    { Attribute::BorderColor, "BorderColor", nullptr, true, isOneOrFour<isRgbColor> },
    { Attribute::BorderStyle, "BorderStyle", &attributeDefaults.None, false, isOneOrFour<isBorderStyleName> },
    { Attribute::BorderThickness, "BorderThickness", nullptr, true, isOneOrFour<isNonNegativeNumber> },
    { Attribute::Padding, "Padding", &attributeDefaults.Zero, false, isOneOrFour<isNonNegativeNumber> },
    { Attribute::Color, "Color", nullptr, true, isRgbColor },
};

const AttributeDef blockLayoutDefs[] = {
    { Attribute::SpaceBefore, "SpaceBefore", &attributeDefaults.Zero, false, isNonNegativeNumber },
    { Attribute::SpaceAfter, "SpaceAfter", &attributeDefaults.Zero, false, isNonNegativeNumber },
    { Attribute::StartIndent, "StartIndent", &attributeDefaults.Zero, true, isNumber },
    { Attribute::EndIndent, "EndIndent", &attributeDefaults.Zero, true, isNumber },
    { Attribute::TextIndent, "TextIndent", &attributeDefaults.Zero, true, isNumber },
    { Attribute::TextAlign, "TextAlign", &attributeDefaults.Start, true, isTextAlignName },
    { Attribute::BBox, "BBox", nullptr, false, isBBox },
    { Attribute::Width, "Width", &attributeDefaults.Auto, false, isNumberOrAuto },
    { Attribute::Height, "Height", &attributeDefaults.Auto, false, isNumberOrAuto },
    { Attribute::BlockAlign, "BlockAlign", &attributeDefaults.Before, true, isBlockAlignName },
    { Attribute::InlineAlign, "InlineAlign", &attributeDefaults.Start, true, isInlineAlignName },
};

const AttributeDef inlineLayoutDefs[] = {
    { Attribute::BaselineShift, "BaselineShift", &attributeDefaults.Zero, false, isNumber },
    { Attribute::LineHeight, "LineHeight", &attributeDefaults.Normal, true, isLineHeight },
    { Attribute::TextDecorationColor, "TextDecorationColor", nullptr, true, isRgbColor },
    { Attribute::TextDecorationThickness, "TextDecorationThickness", nullptr, true, isNonNegativeNumber },
    { Attribute::TextDecorationType, "TextDecorationType", &attributeDefaults.None, false, isTextDecorationName },
    { Attribute::GlyphOrientationVertical, "GlyphOrientationVertical", &attributeDefaults.Auto, true, isGlyphOrientationName },
};

const AttributeDef rubyLayoutDefs[] = {
    { Attribute::RubyPosition, "RubyPosition", &attributeDefaults.Before, true, isRubyPositionName },
    { Attribute::RubyAlign, "RubyAlign", &attributeDefaults.Distribute, true, isRubyAlignName },
};

const AttributeDef columnLayoutDefs[] = {
    { Attribute::ColumnCount, "ColumnCount", &attributeDefaults.Nat1, false, isPositiveInt },
    { Attribute::ColumnGap, "ColumnGap", nullptr, false, isNumberOrNumberArray },
    { Attribute::ColumnWidths, "ColumnWidths", nullptr, false, isNumberOrNumberArray },
};

const AttributeDef listAttributeDefs[] = {
    { Attribute::ListNumbering, "ListNumbering", &attributeDefaults.None, true, isListNumberingName },
};

// Keys are matched with strcmp, so case counts: checked is found, Checked is not.
const AttributeDef printFieldAttributeDefs[] = {
    { Attribute::Role, "Role", nullptr, false, isFieldRoleName },
    { Attribute::checked, "checked", &attributeDefaults.off, false, isFieldCheckedName },
    { Attribute::Desc, "Desc", nullptr, false, isString },
};

const AttributeDef tableAttributeDefs[] = {
    { Attribute::Headers, "Headers", nullptr, false, isArrayOf<isString> },
    { Attribute::Scope, "Scope", nullptr, false, isTableScopeName },
    { Attribute::Summary, "Summary", nullptr, false, isString },
};

// TBorderStyle and TPadding share their checks and defaults with BorderStyle and Padding in the
// shared table, but these two are inherited and those are not.
const AttributeDef tableCellAttributeDefs[] = {
    { Attribute::RowSpan, "RowSpan", &attributeDefaults.Nat1, false, isPositiveInt },
    { Attribute::ColSpan, "ColSpan", &attributeDefaults.Nat1, false, isPositiveInt },
    { Attribute::TBorderStyle, "TBorderStyle", &attributeDefaults.None, true, isOneOrFour<isBorderStyleName> },
    { Attribute::TPadding, "TPadding", &attributeDefaults.Zero, true, isOneOrFour<isNonNegativeNumber> },
};

// A half-open range: end points one past the last row and must not be read.
struct AttributeGroup
{
    const AttributeDef *begin;
    const AttributeDef *end;
};

// Taking the array by reference lets N be deduced, so a row can be added to a table without
// updating a count.
template<size_t N>
constexpr AttributeGroup group(const AttributeDef (&defs)[N])
{
    return { defs, defs + N };
}

// In the order the groups are searched; the bits of ElementTypeDef::groups.
const AttributeGroup attributeGroups[] = {
    group(sharedLayoutDefs), group(blockLayoutDefs),     group(inlineLayoutDefs),        group(rubyLayoutDefs),     group(columnLayoutDefs),
    group(listAttributeDefs), group(printFieldAttributeDefs), group(tableAttributeDefs), group(tableCellAttributeDefs),
};

// Bit n has to match position n in attributeGroups, because findDef tests 1u << g for index g. For
// example columnBit is 1 << 4, and columnLayoutDefs stands at index 4. allGroupBits is (1 << 9) -
// 1 = 511, one bit for each of the nine groups. A new group needs an entry, a bit at the same
// position and a larger shift here.
enum GroupBits : unsigned
{
    sharedBit = 1 << 0,
    blockBit = 1 << 1,
    inlineBit = 1 << 2,
    rubyBit = 1 << 3,
    columnBit = 1 << 4,
    listBit = 1 << 5,
    printFieldBit = 1 << 6,
    tableBit = 1 << 7,
    tableCellBit = 1 << 8,
    allGroupBits = (1 << 9) - 1,
};

// The groups mask decides which attribute names an element understands. Table has 1 + 2 + 128 =
// 131, without the cell group, so RowSpan is unknown there; TD has 131 + 256 = 387 and accepts it.
// A row with classNone answers false to isBlock, isInline and isGrouping alike.
struct ElementTypeDef
{
    StructElementType type;
    const char *name;
    StructElementClass elementClass;
    unsigned groups;
};

using T = StructElementType;

// In the order names are searched.
const ElementTypeDef elementTypes[] = {
    { T::Document, "Document", classGrouping, sharedBit },
    { T::Part, "Part", classGrouping, sharedBit },
    { T::Art, "Art", classGrouping, sharedBit | inlineBit | columnBit },
    { T::Sect, "Sect", classGrouping, sharedBit | inlineBit | columnBit },
    { T::Div, "Div", classGrouping, sharedBit | inlineBit | columnBit },
    { T::BlockQuote, "BlockQuote", classGrouping, sharedBit | inlineBit },
    { T::Caption, "Caption", classGrouping, sharedBit | inlineBit },
    { T::NonStruct, "NonStruct", classGrouping, sharedBit | inlineBit },
    { T::Index, "Index", classGrouping, sharedBit | inlineBit },
    { T::Private, "Private", classGrouping, sharedBit | inlineBit },
    { T::Span, "Span", classInline, sharedBit | inlineBit },
    { T::Quote, "Quote", classInline, sharedBit | inlineBit },
    { T::Note, "Note", classInline, sharedBit | inlineBit },
    { T::Reference, "Reference", classInline, sharedBit | inlineBit },
    { T::BibEntry, "BibEntry", classInline, sharedBit | inlineBit },
    { T::Code, "Code", classInline, sharedBit | inlineBit },
    { T::Link, "Link", classInline, sharedBit | inlineBit },
    { T::Annot, "Annot", classInline, sharedBit | inlineBit },
    { T::Ruby, "Ruby", classInline, sharedBit | inlineBit | rubyBit },
    { T::RB, "RB", classNone, sharedBit | inlineBit | rubyBit },
    { T::RT, "RT", classNone, sharedBit | inlineBit | rubyBit },
    { T::RP, "RP", classNone, sharedBit },
    { T::Warichu, "Warichu", classInline, sharedBit | inlineBit | rubyBit },
    { T::WT, "WT", classNone, sharedBit },
    { T::WP, "WP", classNone, sharedBit },
    { T::P, "P", classBlock, sharedBit | blockBit },
    { T::H, "H", classBlock, sharedBit | blockBit },
    { T::H1, "H1", classBlock, sharedBit | blockBit },
    { T::H2, "H2", classBlock, sharedBit | blockBit },
    { T::H3, "H3", classBlock, sharedBit | blockBit },
    { T::H4, "H4", classBlock, sharedBit | blockBit },
    { T::H5, "H5", classBlock, sharedBit | blockBit },
    { T::H6, "H6", classBlock, sharedBit | blockBit },
    { T::L, "L", classBlock, sharedBit | listBit },
    { T::LI, "LI", classBlock, sharedBit | blockBit },
    { T::Lbl, "Lbl", classBlock, sharedBit | blockBit },
    { T::LBody, "LBody", classBlock, sharedBit | blockBit },
    { T::Table, "Table", classBlock, sharedBit | blockBit | tableBit },
    { T::TR, "TR", classNone, sharedBit },
    { T::TH, "TH", classNone, sharedBit | blockBit | tableBit | tableCellBit },
    { T::TD, "TD", classNone, sharedBit | blockBit | tableBit | tableCellBit },
    { T::THead, "THead", classNone, sharedBit },
    { T::TFoot, "TFoot", classNone, sharedBit },
    { T::TBody, "TBody", classNone, sharedBit },
    { T::Figure, "Figure", classNone, sharedBit | blockBit | inlineBit },
    { T::Formula, "Formula", classNone, sharedBit | blockBit | inlineBit },
    { T::Form, "Form", classNone, sharedBit | blockBit | inlineBit },
    { T::TOC, "TOC", classGrouping, sharedBit },
    { T::TOCI, "TOCI", classGrouping, sharedBit },
};

// MarkedContent, ObjectReference and Unknown have no row and give null. Callers rely on that: the
// class queries then answer false, and groupsFor falls back to all groups.
const ElementTypeDef *elementTypeDef(StructElementType type)
{
    for (const ElementTypeDef &def : elementTypes) {
        if (def.type == type) {
            return &def;
        }
    }
    return nullptr;
}

// The match is exact and case-sensitive. Since only names in the table count, a dictionary cannot
// turn itself into a MarkedContent or ObjectReference element by using that word as its type.
StructElementType elementTypeForName(const char *name)
{
    for (const ElementTypeDef &def : elementTypes) {
        if (std::strcmp(def.name, name) == 0) {
            return def.type;
        }
    }
    return StructElementType::Unknown;
}

// The groups that apply to an element: its type's, or all of them.
unsigned groupsFor(const StructElement *element)
{
    // A null element takes the same fallback as a type without a row, so a name can be looked up
    // without any element at hand.
    const ElementTypeDef *def = element ? elementTypeDef(element->getType()) : nullptr;
    return def ? def->groups : allGroupBits;
}

// Visits the groups whose bit is set, lowest bit first, and returns the first row that match
// accepts. With the mask 131 it searches the groups at 0, 1 and 7. The result points into a static
// table, so it stays valid and belongs to nobody.
template<typename Match>
const AttributeDef *findDef(unsigned groups, Match match)
{
    for (size_t g = 0; g < std::size(attributeGroups); ++g) {
        if (!(groups & (1u << g))) {
            continue;
        }
        for (const AttributeDef *def = attributeGroups[g].begin; def != attributeGroups[g].end; ++def) {
            if (match(*def)) {
                return def;
            }
        }
    }
    return nullptr;
}

// With the default mask this tells whether a type has a definition at all. checkType passes the
// element's own mask instead, to learn whether the attribute is allowed on that element.
const AttributeDef *defForType(Attribute::Type type, unsigned groups = allGroupBits)
{
    return findDef(groups, [type](const AttributeDef &def) { return def.type == type; });
}

struct OwnerDef
{
    Attribute::Owner owner;
    const char *name;
};

// Lower positions win when an attribute is given by several owners.
const OwnerDef ownersByRank[] = {
    { Attribute::XML_1_00, "XML-1.00" },  { Attribute::HTML_3_20, "HTML-3.20" }, { Attribute::HTML_4_01, "HTML-4.01" },
    { Attribute::OEB_1_00, "OEB-1.00" },  { Attribute::RTF_1_05, "RTF-1.05" },   { Attribute::CSS_1_00, "CSS-1.00" },
    { Attribute::CSS_2_00, "CSS-2.00" },  { Attribute::Layout, "Layout" },       { Attribute::PrintField, "PrintField" },
    { Attribute::Table, "Table" },        { Attribute::List, "List" },           { Attribute::UserProperties, "UserProperties" },
};

// A smaller number is a stronger owner: CSS-1.00 has 5 and Layout has 7. UnknownOwner is not in
// the table and gets 12, behind all the listed owners. Moving a row in ownersByRank therefore
// changes which value findOwnAttribute prefers.
int ownerRank(Attribute::Owner owner)
{
    for (size_t i = 0; i < std::size(ownersByRank); ++i) {
        if (ownersByRank[i].owner == owner) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(std::size(ownersByRank));
}

Attribute::Owner ownerForName(const char *name)
{
    for (const OwnerDef &def : ownersByRank) {
        if (std::strcmp(def.name, name) == 0) {
            return def.owner;
        }
    }
    return Attribute::UnknownOwner;
}

// A missing entry and one of another type both give null, without a report. The string is copied
// because the looked-up object ends with this function.
std::unique_ptr<GooString> stringEntry(Dict *dict, const char *key)
{
    Object value = dict->lookup(key);
    return value.isString() ? value.getString()->copy() : nullptr;
}

// The role map's standard type for a name: follows the chain of names until
// a standard one, a missing entry, or a name met before.
StructElementType roleMapResolve(Dict *roleMap, const char *name)
{
    // The starting name counts as met, so a name mapped to itself ends the walk at once.
    std::set<std::string> visited { name };
    std::string current = name;
    while (true) {
        // The map is asked before the name itself is tested, so an entry for a standard name takes
        // effect. A name without an entry gives Unknown here, and parse then tries it as a
        // standard name.
        Object mapped = roleMap->lookup(current);
        if (mapped.isNull()) {
            return StructElementType::Unknown;
        }
        if (!mapped.isName()) {
            error(syntaxWarning, -1, "RoleMap entry is wrong type ({0:s})", mapped.getTypeName());
            return StructElementType::Unknown;
        }
        const StructElementType type = elementTypeForName(mapped.getName());
        if (type != StructElementType::Unknown) {
            return type;
        }
        // Without this test a cycle would never end. If A maps to B and B to A, B is inserted on
        // the first round and A is refused on the second. A chain such as Heading to MyHead to H1
        // passes, because each name is new, and yields H1.
        if (!visited.insert(mapped.getName()).second) {
            return StructElementType::Unknown;
        }
        current = mapped.getName();
    }
}

} // namespace

// A user property has no table row, so its type is fixed here without a lookup, and its name is
// kept in the object for getTypeName to return.
Attribute::Attribute(GooString &&nameA, Object *valueA) : type(UserProperty), owner(UserProperties), name(std::move(nameA)), value(valueA->copy()) { }

Attribute::Attribute(Type typeA, Object *valueA) : type(typeA), owner(UnknownOwner), value(valueA->copy())
{
    // UserProperty has no row either, so passing it to this constructor gives Unknown; user
    // properties need the constructor that takes a name. The owner stays UnknownOwner until
    // parseAttributes sets it.
    if (!defForType(type)) {
        type = Unknown;
    }
}

Attribute::~Attribute() = default;

const char *Attribute::getTypeName() const
{
    // For a user property the returned pointer leads into this object and is valid only as long as
    // it lives and its name is unchanged. The other results are string constants.
    if (type == UserProperty) {
        return name.c_str();
    }
    const AttributeDef *def = defForType(type);
    return def ? def->name : "Unknown";
}

const char *Attribute::getOwnerName() const
{
    for (const OwnerDef &def : ownersByRank) {
        if (def.owner == owner) {
            return def.name;
        }
    }
    return "UnknownOwner";
}

// Null has two meanings: the type has no definition, or it has one without a default, as Color
// does. Otherwise the pointer is borrowed from attributeDefaults.
const Object *Attribute::getDefaultValue(Type type)
{
    const AttributeDef *def = defForType(type);
    return def ? def->defaultValue : nullptr;
}

void Attribute::setFormattedValue(const char *text)
{
    // Null is the way to clear the formatted value, not an error.
    if (text) {
        formatted = GooString(text);
    } else {
        formatted.reset();
    }
}

Attribute::Type Attribute::getTypeForName(const char *name, StructElement *element)
{
    // The same key can give different answers for different elements: RowSpan is found for TD, but
    // for P, whose mask has just the shared and block groups, it gives Unknown.
    const AttributeDef *def = findDef(groupsFor(element), [name](const AttributeDef &d) { return std::strcmp(d.name, name) == 0; });
    return def ? def->type : Unknown;
}

bool Attribute::checkType(StructElement *element)
{
    // With no element, or one whose type has no row, there is nothing to check against and the
    // attribute is accepted. Otherwise it must belong to one of the element's groups, and its
    // value must pass the row's check.
    if (!element || !elementTypeDef(element->getType())) {
        return true;
    }
    const AttributeDef *def = defForType(type, groupsFor(element));
    if (!def) {
        return false;
    }
    return !def->check || def->check(&value);
}

// N and V are required, and a failure in either gives null. F and H are optional: a wrong type
// there brings a warning and the attribute is still returned, with that member left as
// constructed.
std::unique_ptr<Attribute> Attribute::parseUserProperty(Dict *property)
{
    Object n = property->lookup("N");
    GooString propertyName;
    if (n.isString()) {
        propertyName.assign(*n.getString());
    } else if (n.isName()) {
        propertyName.assign(n.getName());
    } else {
        error(syntaxError, -1, "N object is wrong type ({0:s})", n.getTypeName());
        return nullptr;
    }

    Object v = property->lookup("V");
    // Any type except null is accepted, as a user property has no table row that could say what
    // its value should look like.
    if (v.isNull()) {
        error(syntaxError, -1, "V object is wrong type ({0:s})", v.getTypeName());
        return nullptr;
    }
    auto attribute = std::make_unique<Attribute>(std::move(propertyName), &v);

    Object f = property->lookup("F");
    if (f.isString()) {
        attribute->formatted = GooString(*f.getString());
    } else if (!f.isNull()) {
        error(syntaxWarning, -1, "F object is wrong type ({0:s})", f.getTypeName());
    }
    Object h = property->lookup("H");
    if (h.isBool()) {
        attribute->hidden = h.getBool();
    } else if (!h.isNull()) {
        error(syntaxWarning, -1, "H object is wrong type ({0:s})", h.getTypeName());
    }
    return attribute;
}

// The StructData has to exist before parse runs, since parse writes into it. When parse stops
// early on a bad entry, isOk() keeps the children from being read, and the caller then drops the
// node. A node without a parent has depth 0.
StructElement::StructElement(Dict *elementDict, StructTreeRoot *treeRootA, StructElement *parentA, RefRecursionChecker &seen)
    : treeRoot(treeRootA), parent(parentA), depth(parentA ? parentA->depth + 1 : 0), s(std::make_unique<StructData>())
{
    parse(elementDict);
    if (isOk()) {
        parseChildren(elementDict, seen);
    }
}

// A content node is a leaf: it gets a ContentData and no StructData. This is why the child and
// attribute accessors test s before they use it.
StructElement::StructElement(int mcid, StructTreeRoot *treeRootA, StructElement *parentA)
    : type(StructElementType::MarkedContent), treeRoot(treeRootA), parent(parentA), depth(parentA ? parentA->depth + 1 : 0),
      c(std::make_unique<ContentData>())
{
    c->mcid = mcid;
}

// Built like the marked content leaf, but with ref filled in instead of mcid. The type tells which
// of the two was set.
StructElement::StructElement(Ref ref, StructTreeRoot *treeRootA, StructElement *parentA)
    : type(StructElementType::ObjectReference), treeRoot(treeRootA), parent(parentA), depth(parentA ? parentA->depth + 1 : 0),
      c(std::make_unique<ContentData>())
{
    c->ref = ref;
}

StructElement::~StructElement() = default;

const char *StructElement::getTypeName() const
{
    // The two content types have no row in elementTypes, so they have to be named here; without
    // these cases they would come out as Unknown.
    switch (type) {
    case StructElementType::MarkedContent:
        return "MarkedContent";
    case StructElementType::ObjectReference:
        return "ObjectReference";
    default:
        break;
    }
    const ElementTypeDef *def = elementTypeDef(type);
    return def ? def->name : "Unknown";
}

// This and the next two queries can all be false for one element, for instance for TR or Figure,
// whose class is classNone, so a negative answer here does not imply inline or grouping.
bool StructElement::isBlock() const
{
    const ElementTypeDef *def = elementTypeDef(type);
    return def && def->elementClass == classBlock;
}

bool StructElement::isInline() const
{
    const ElementTypeDef *def = elementTypeDef(type);
    return def && def->elementClass == classInline;
}

bool StructElement::isGrouping() const
{
    const ElementTypeDef *def = elementTypeDef(type);
    return def && def->elementClass == classGrouping;
}

bool StructElement::hasPageRef() const
{
    Ref ignored;
    return getPageRef(ignored);
}

bool StructElement::getPageRef(Ref &ref) const
{
    // The search starts at this element and the nearest reference wins, so a marked content leaf
    // without its own page takes the one of its closest ancestor that has one. On false, ref is
    // left untouched.
    for (const StructElement *element = this; element; element = element->parent) {
        if (element->pageRef.isRef()) {
            ref = element->pageRef.getRef();
            return true;
        }
    }
    return false;
}

bool StructElement::getStmRef(Ref &ref) const
{
    // Unlike the page, the stream is not taken from ancestors. When there is none, ref is left as
    // it was.
    if (!stmRef.isRef()) {
        return false;
    }
    ref = stmRef.getRef();
    return true;
}

const StructElement *StructElement::getChild(int i) const
{
    // Gives null for a content node and for an index outside the list. The sign is tested before
    // the cast to size_t, and the returned child stays owned by this element.
    return s && i >= 0 && static_cast<size_t>(i) < s->elements.size() ? s->elements[static_cast<size_t>(i)].get() : nullptr;
}

StructElement *StructElement::getChild(int i)
{
    return s && i >= 0 && static_cast<size_t>(i) < s->elements.size() ? s->elements[static_cast<size_t>(i)].get() : nullptr;
}

const Attribute *StructElement::getAttribute(int i) const
{
    return s && i >= 0 && static_cast<size_t>(i) < s->attributes.size() ? s->attributes[static_cast<size_t>(i)].get() : nullptr;
}

Attribute *StructElement::getAttribute(int i)
{
    return s && i >= 0 && static_cast<size_t>(i) < s->attributes.size() ? s->attributes[static_cast<size_t>(i)].get() : nullptr;
}

void StructElement::appendChild(std::unique_ptr<StructElement> element)
{
    // A refused element is destroyed with the argument, without a report. Its parent and depth are
    // not adjusted, and it is not entered in the parent tree as parseChildren does for referenced
    // kids, so the caller has to construct it with the right parent.
    if (s && element && element->isOk()) {
        s->elements.push_back(std::move(element));
    }
}

void StructElement::appendAttribute(std::unique_ptr<Attribute> attribute)
{
    // The attribute is stored as given; the checks on its type and value take place in
    // parseAttributes, not here.
    if (s && attribute) {
        s->attributes.push_back(std::move(attribute));
    }
}

void StructElement::parse(Dict *elementDict)
{
    Object typeObj = elementDict->lookup("Type");
    // A missing Type is accepted; only a present one that differs from StructElem stops the parse.
    // The element's type is assigned after all these checks, so an early return leaves it at its
    // initial value.
    if (!typeObj.isNull() && !typeObj.isName("StructElem")) {
        error(syntaxError, -1, "Type of StructElem object is wrong");
        return;
    }

    // The unresolved entry is read because the reference itself is wanted; a plain lookup would
    // give the parent's dictionary instead.
    const Object &parentObj = elementDict->lookupNF("P");
    if (!parentObj.isRef()) {
        error(syntaxError, -1, "P object is wrong type ({0:s})", parentObj.getTypeName());
        return;
    }
    s->parentRef = parentObj.getRef();

    Object structType = elementDict->lookup("S");
    if (!structType.isName()) {
        error(syntaxError, -1, "S object is wrong type ({0:s})", structType.getTypeName());
        return;
    }
    StructElementType resolved = StructElementType::Unknown;
    // The role map goes first and the standard names are the fallback. With a map entry from P to
    // H1, an element marked P becomes H1; without a map, or without an entry for it, it stays P.
    if (Dict *roleMap = treeRoot->getRoleMap()) {
        resolved = roleMapResolve(roleMap, structType.getName());
    }
    if (resolved == StructElementType::Unknown) {
        resolved = elementTypeForName(structType.getName());
    }
    if (resolved == StructElementType::Unknown) {
        error(syntaxError, -1, "StructElem object is wrong type ({0:s})", structType.getName());
        return;
    }
    // This has to come before the attributes are read: getTypeForName and checkType choose the
    // attribute groups by the element's type, and an unset type would let in attributes from all
    // of them.
    type = resolved;

    s->id = stringEntry(elementDict, "ID");
    s->title = stringEntry(elementDict, "T");
    s->language = stringEntry(elementDict, "Lang");
    s->altText = stringEntry(elementDict, "Alt");
    s->expandedAbbr = stringEntry(elementDict, "E");
    s->actualText = stringEntry(elementDict, "ActualText");
    // Kept unresolved, as getPageRef looks for a reference and passes over anything else on its
    // way up.
    pageRef = elementDict->lookupNF("Pg").copy();
    Object revision = elementDict->lookup("R");
    if (revision.isInt()) {
        s->revision = static_cast<unsigned int>(revision.getInt());
    }

    Object attributes = elementDict->lookup("A");
    // The element's own attributes are added first, so that they are already in the list when
    // those of the class are read.
    if (attributes.isDict()) {
        parseAttributes(attributes.getDict(), false);
    } else if (attributes.isArray()) {
        parseAttributeList(attributes, false, "A item is wrong type ({0:s})");
    } else if (!attributes.isNull()) {
        error(syntaxWarning, -1, "A is wrong type ({0:s})", attributes.getTypeName());
    }

    // Class attributes are read with keepExisting set, so they only fill gaps. If A already gave a
    // Color, the Color of the class is skipped, while a Padding found only in the class is added.
    Dict *classMap = treeRoot->getClassMap();
    Object className = elementDict->lookup("C");
    if (classMap && className.isName()) {
        Object classAttributes = classMap->lookup(className.getName());
        if (classAttributes.isDict()) {
            parseAttributes(classAttributes.getDict(), true);
        } else if (classAttributes.isArray()) {
            parseAttributeList(classAttributes, true, "C item is wrong type ({0:s})");
        } else if (!classAttributes.isNull()) {
            error(syntaxWarning, -1, "C object is wrong type ({0:s})", classAttributes.getTypeName());
        }
    }
}

void StructElement::parseAttributeList(const Object &list, bool keepExisting, const char *wrongItemMessage)
{
    // Marks the first attribute of the latest dictionary, because an integer in the list is the
    // revision of the dictionary before it. For a dictionary with two attributes, then 3, then one
    // with a single attribute, the 3 goes to the first two and the third keeps its own revision.
    // An integer at the very start meets an empty range and changes nothing.
    size_t revisionStart = s->attributes.size();
    for (int i = 0; i < list.arrayGetLength(); ++i) {
        Object item = list.arrayGet(i);
        if (item.isDict()) {
            revisionStart = s->attributes.size();
            parseAttributes(item.getDict(), keepExisting);
        } else if (item.isInt()) {
            for (size_t j = revisionStart; j < s->attributes.size(); ++j) {
                s->attributes[j]->setRevision(static_cast<unsigned int>(item.getInt()));
            }
        } else {
            error(syntaxWarning, -1, wrongItemMessage, item.getTypeName());
        }
    }
}

void StructElement::parseAttributes(Dict *attributes, bool keepExisting)
{
    if (!s) {
        return;
    }
    Object ownerObj = attributes->lookup("O");
    // A dictionary without an owner is skipped whole, silently when O is absent and with a warning
    // when it has another type.
    if (!ownerObj.isName()) {
        if (!ownerObj.isNull()) {
            error(syntaxWarning, -1, "O is wrong type ({0:s})", ownerObj.getTypeName());
        }
        return;
    }

    // User properties are handled apart because they lie in an array under P and carry free names,
    // which the lookup by key below would reject. keepExisting is not consulted for them, so
    // properties of the same name are all kept.
    if (ownerObj.isName("UserProperties")) {
        Object properties = attributes->lookup("P");
        if (!properties.isArray()) {
            return;
        }
        for (int i = 0; i < properties.arrayGetLength(); ++i) {
            Object property = properties.arrayGet(i);
            if (!property.isDict()) {
                error(syntaxWarning, -1, "Item in P is wrong type ({0:s})", property.getTypeName());
                continue;
            }
            std::unique_ptr<Attribute> attribute = Attribute::parseUserProperty(property.getDict());
            // A bad item is reported and passed over, and the rest of the array is still read.
            if (attribute && attribute->isOk()) {
                s->attributes.push_back(std::move(attribute));
            } else {
                error(syntaxWarning, -1, "Item in P is invalid");
            }
        }
        return;
    }

    const Attribute::Owner owner = ownerForName(ownerObj.getName());
    if (owner == Attribute::UnknownOwner || owner == Attribute::UserProperties) {
        error(syntaxWarning, -1, "O object is invalid value ({0:s})", ownerObj.getName());
        return;
    }

    for (int i = 0; i < attributes->getLength(); ++i) {
        const char *key = attributes->getKey(i);
        if (std::strcmp(key, "O") == 0) {
            continue;
        }
        const Attribute::Type attributeType = Attribute::getTypeForName(key, this);
        // UnknownOwner here means any owner, so an own attribute given under CSS-1.00 also holds
        // back one of the same type from a Layout dictionary of the class. When keepExisting is
        // off, values of one type from several owners are all stored, and findOwnAttribute picks
        // among them later.
        if (keepExisting && findOwnAttribute(attributeType, Attribute::UnknownOwner)) {
            continue;
        }
        // The key may be a known attribute that does not apply to this type of element; that
        // counts as wrong as well.
        if (attributeType == Attribute::Unknown) {
            error(syntaxWarning, -1, "Wrong Attribute '{0:s}' in element {1:s}", key, getTypeName());
            continue;
        }
        Object value = attributes->getVal(i);
        auto attribute = std::make_unique<Attribute>(attributeType, &value);
        // The constructor left the owner unknown. It has to be set before the attribute is stored,
        // or the ranking in findOwnAttribute would put it last.
        attribute->owner = owner;
        if (attribute->checkType(this)) {
            s->attributes.push_back(std::move(attribute));
        } else {
            error(syntaxWarning, -1, "Attribute {0:s} value is of wrong type ({1:s})", attribute->getTypeName(), value.getTypeName());
        }
    }
}

void StructElement::parseChildren(Dict *elementDict, RefRecursionChecker &seen)
{
    Object kids = elementDict->lookup("K");
    if (kids.isArray()) {
        Array *array = kids.getArray();
        for (int i = 0; i < array->getLength(); ++i) {
            // Both forms are needed: the resolved kid tells what to build, and the unresolved one
            // gives the reference used for loop detection and for the parent tree.
            const Object &kidNF = array->getNF(i);
            Object kid = array->get(i);
            std::unique_ptr<StructElement> child = parseChild(kidNF, kid, seen);
            if (child && child->isOk()) {
                // The pointer is taken before the move empties child. It stays valid when the
                // vector grows, since growth moves the unique_ptrs and not the elements they own.
                StructElement *added = child.get();
                s->elements.push_back(std::move(child));
                // Kids written directly, such as plain integers, have no reference under which
                // they could be entered.
                if (kidNF.isRef()) {
                    treeRoot->parentTreeAdd(kidNF.getRef(), added);
                }
            }
        }
    } else if (kids.isDict() || kids.isInt()) {
        // A single kid may stand in K without an array and is treated like an array of one. An
        // absent K passes both branches silently and leaves a leaf.
        const Object &kidsNF = elementDict->lookupNF("K");
        std::unique_ptr<StructElement> child = parseChild(kidsNF, kids, seen);
        if (child && child->isOk()) {
            StructElement *added = child.get();
            s->elements.push_back(std::move(child));
            if (kidsNF.isRef()) {
                treeRoot->parentTreeAdd(kidsNF.getRef(), added);
            }
        }
    }
}

std::unique_ptr<StructElement> StructElement::parseChild(const Object &unresolved, const Object &resolved, RefRecursionChecker &seen)
{
    // A bare integer is a marked content id with no page of its own, so getPageRef finds the page
    // through this element or one above it.
    if (resolved.isInt()) {
        return std::make_unique<StructElement>(resolved.getInt(), treeRoot, this);
    }
    if (!resolved.isDict()) {
        error(syntaxWarning, -1, "K has a child of wrong type ({0:s})", resolved.getTypeName());
        return nullptr;
    }
    Dict *dict = resolved.getDict();

    if (resolved.isDict("MCR")) {
        Object mcid = dict->lookup("MCID");
        if (!mcid.isInt()) {
            error(syntaxError, -1, "MCID object is wrong type ({0:s})", mcid.getTypeName());
            return nullptr;
        }
        auto child = std::make_unique<StructElement>(mcid.getInt(), treeRoot, this);
        const Object &page = dict->lookupNF("Pg");
        // The page is optional, and an entry that is not a reference is ignored, which leaves the
        // search to the ancestors. Stm below is stricter: a present entry of another type discards
        // the child.
        if (page.isRef()) {
            child->pageRef = page.copy();
        }
        const Object &stream = dict->lookupNF("Stm");
        if (stream.isRef()) {
            child->stmRef = stream.copy();
        } else if (!stream.isNull()) {
            error(syntaxError, -1, "Stm object is wrong type ({0:s})", stream.getTypeName());
            return nullptr;
        }
        return child;
    }

    if (resolved.isDict("OBJR")) {
        // Read unresolved, because the leaf records which object is meant and does not need its
        // contents.
        const Object &obj = dict->lookupNF("Obj");
        if (!obj.isRef()) {
            error(syntaxError, -1, "Obj object is wrong type ({0:s})", obj.getTypeName());
            return nullptr;
        }
        auto child = std::make_unique<StructElement>(obj.getRef(), treeRoot, this);
        const Object &page = dict->lookupNF("Pg");
        if (page.isRef()) {
            child->pageRef = page.copy();
        }
        return child;
    }

    // Marked content and object references have returned by now and may be direct dictionaries. A
    // nested element may not, as its reference is the key by which a loop is recognised.
    if (!unresolved.isRef()) {
        error(syntaxError, -1, "Structure element dictionary is not an indirect reference ({0:s})", resolved.getTypeName());
        return nullptr;
    }
    const Ref ref = unresolved.getRef();
    // The reference is recorded before the child is constructed, so its descendants already see
    // it. It is not taken out again here, so an element listed under two parents is kept only
    // where it is met first.
    if (!seen.insert(ref)) {
        error(syntaxWarning, -1, "Loop detected in structure tree, skipping subtree at object {0:d}:{1:d}", ref.num, ref.gen);
        return nullptr;
    }
    // Each level nests a constructor, parseChildren and parseChild on the stack, so the depth has
    // to be bounded. With the top element at 0, one at 510 may have a child at 511, but one at 511
    // may not, as 511 + 1 reaches 512. Content leaves return earlier and may still hang below the
    // last level.
    if (depth + 1 >= maxStructDepth) {
        error(syntaxWarning, -1, "Structure tree nested too deeply, skipping subtree at object {0:d}:{1:d}", ref.num, ref.gen);
        return nullptr;
    }
    return std::make_unique<StructElement>(dict, treeRoot, this, seen);
}

// With an owner given, the first attribute of that type and owner is returned. With UnknownOwner
// the strongest rank wins: of Layout (7), CSS-1.00 (5) and List (10), the CSS one is chosen
// wherever it stands. On equal rank the earlier stays, because the comparison is strict. The
// element must have its StructData, as s is not tested here.
const Attribute *StructElement::findOwnAttribute(Attribute::Type attributeType, Attribute::Owner owner) const
{
    const Attribute *best = nullptr;
    for (const auto &attribute : s->attributes) {
        if (attribute->getType() != attributeType) {
            continue;
        }
        if (owner != Attribute::UnknownOwner) {
            if (attribute->getOwner() == owner) {
                return attribute.get();
            }
        } else if (!best || ownerRank(attribute->getOwner()) < ownerRank(best->getOwner())) {
            best = attribute.get();
        }
    }
    return best;
}

const Attribute *StructElement::findAttribute(Attribute::Type attributeType, bool inherit, Attribute::Owner owner) const
{
    const StructElement *element = this;
    // Content leaves carry no attributes, so the search begins at the closest element above them
    // that is not content.
    while (element && element->isContent()) {
        element = element->parent;
    }
    // This relies on the order of the enum: types placed before Placement are not searched for,
    // whatever the element holds.
    if (attributeType < Attribute::Placement) {
        return nullptr;
    }
    while (element && element->s) {
        if (const Attribute *found = element->findOwnAttribute(attributeType, owner)) {
            return found;
        }
        // The element's own attributes have been searched by now, so inherit set to false limits
        // the answer to them.
        if (!inherit) {
            return nullptr;
        }
        element = element->parent;
        const AttributeDef *def = defForType(attributeType);
        // The caller's wish to inherit is not enough, as the attribute itself must allow it. A
        // missing Color goes on to the parent, while a missing Padding ends here with null. The
        // default is not filled in; a caller that wants it asks getDefaultValue.
        if (!def || !def->inherit) {
            return nullptr;
        }
    }
    return nullptr;
}

GooString *StructElement::appendSubTreeText(GooString *string, bool recursive) const
{
    // A null string makes this function allocate one, which the caller then owns; a given string
    // is appended to and returned. An object reference adds no text but still returns the string.
    if (isContent()) {
        if (!string) {
            string = new GooString();
        }
        if (type == StructElementType::MarkedContent) {
            appendMarkedContentText(string);
        }
        return string;
    }
    // An element has no text of its own, only that of its children, so without recursion the
    // result is null even when a string was passed in, and that string is left unchanged.
    if (!recursive) {
        return nullptr;
    }
    if (!string) {
        string = new GooString();
    }
    // The string is non-null from here on, so each child appends to the same one and its return
    // value can be dropped. The text comes out in the order of the children.
    for (const auto &child : s->elements) {
        child->appendSubTreeText(string, true);
    }
    return string;
}
