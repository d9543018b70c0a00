/*
 * Holds the value of a PDF form's text field, writes changes back to the field's dictionary and
 * has the field's children redrawn. FormFieldText owns the strings, while the text methods of
 * FormWidgetText only forward to their field, so all widgets of one field show and change the same
 * value. A new value goes through storeValue, which brings it to UTF-16, lets the form add fonts
 * for characters it cannot yet show, sets V and ends in updateChildrenAppearance. A font size
 * change ends there too, but edits the DA string instead: split into tokens, one token replaced,
 * joined again.
 */
#include <cstdio>

#include "annotations/AnnotWidget.h"
#include "annotations/DefaultAppearance.h"
#include "base/Error.h"
#include "base/GooFile.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "interpreter/GfxResources.h"
#include "syntax/Dict.h"
#include "syntax/Lexer.h"
#include "syntax/XRef.h"

namespace {

// A text value as the form keeps it: UTF-16 with its mark. Unmarked bytes
// are PDFDocEncoding and are converted (marking them alone would save them
// as odd-length garbage).
std::unique_ptr<GooString> asUnicodeText(std::unique_ptr<GooString> text)
{
    // Null passes through as null, so a field without a value stays distinct from one holding an
    // empty text.
    if (!text || text->hasUnicodeMarker()) {
        return text;
    }
    return std::make_unique<GooString>(pdfDocEncodingToUTF16(text->toStr()));
}

}

FormFieldText::FormFieldText(PDFDoc *docA, Object &&dictObj, const Ref refA, FormField *parentA, std::set<int> *usedParents)
    : FormField(docA, std::move(dictObj), refA, parentA, usedParents, formText),
      content(nullptr),
      appearanceOnlyContent(nullptr),
      defaultContent(nullptr),
      multiline(false),
      password(false),
      fileSelect(false),
      doNotSpellCheck(false),
      doNotScroll(false),
      comb(false),
      richText(false),
      maxLen(0)
{
    Dict *dict = obj.getDict();
    Object ff = Form::fieldLookup(dict, "Ff");
    if (ff.isInt()) {
        // Each option is one bit of Ff: 0x3000, for example, makes the field both multiline and a
        // password. Without an integer Ff all of them stay false.
        const int flags = ff.getInt();
        multiline = (flags & 0x1000) != 0;
        password = (flags & 0x2000) != 0;
        fileSelect = (flags & 0x100000) != 0;
        doNotSpellCheck = (flags & 0x400000) != 0;
        doNotScroll = (flags & 0x800000) != 0;
        comb = (flags & 0x1000000) != 0;
        richText = (flags & 0x2000000) != 0;
    }
    Object len = Form::fieldLookup(dict, "MaxLen");
    if (len.isInt()) {
        // Without an integer MaxLen the limit stays 0.
        maxLen = len.getInt();
    }
    readTextEntry("DV", &defaultContent);
    readTextEntry("V", &content);
}

FormFieldText::~FormFieldText()
{
    // The field owns all three strings; each may be null, which delete accepts.
    delete content;
    delete appearanceOnlyContent;
    delete defaultContent;
}

// Leaves the target untouched, so null after construction, when the entry is missing, is not a
// string or is empty. A string of just the two mark bytes counts as empty too.
void FormFieldText::readTextEntry(const char *key, GooString **into)
{
    Object value = Form::fieldLookup(obj.getDict(), key);
    if (!value.isString()) {
        return;
    }
    const GooString *text = value.getString();
    if (text->hasUnicodeMarker()) {
        if (text->getLength() > 2) {
            *into = new GooString(text);
        }
    } else if (text->getLength() > 0) {
        *into = new GooString(pdfDocEncodingToUTF16(text->toStr()));
    }
}

void FormFieldText::print(int indent)
{
    printf("%*s- (%d %d): [text] terminal: %s children: %zu\n", indent, "", ref.num, ref.gen, terminal ? "Yes" : "No", terminal ? widgets.size() : children.size());
}

// Takes ownership of the new text; null clears the value. The children are updated last, when the
// content, the fonts and V are already in place.
void FormFieldText::storeValue(std::unique_ptr<GooString> new_content)
{
    delete content;
    content = asUnicodeText(std::move(new_content)).release();

    // Without content there are no characters to find fonts for, so a null form skips the whole
    // font step.
    Form *form = content ? doc->getCatalog()->getForm() : nullptr;
    if (form && defaultAppearance) {
        DefaultAppearance da(defaultAppearance);
        if (da.getFontName().isName() && da.getFontName().getName()[0] != '\0') {
            const std::string fontName = da.getFontName().getName();
            // A field with its own DR is checked against those fonts first, with the form's as
            // fallback. Fonts the form adds are then entered in the field's Font dictionary under
            // the same names, so they can be found from there as well.
            Object fieldResources = obj.dictLookup("DR");
            if (fieldResources.isDict()) {
                GfxResources resources(xref, fieldResources.getDict(), form->getDefaultResources());
                const std::vector<Form::AddFontResult> added = form->ensureFontsForAllCharacters(content, fontName, &resources);
                Object fonts = fieldResources.dictLookup("Font");
                if (fonts.isDict()) {
                    for (const Form::AddFontResult &font : added) {
                        fonts.dictAdd(font.fontName, Object(font.ref));
                    }
                }
            } else {
                form->ensureFontsForAllCharacters(content, fontName, nullptr);
            }
        }
    }

    // A password is never written to the file: it lives in memory only.
    if (!password) {
        // A cleared value is stored as an empty string, not removed; reset depends on this order
        // when it removes V afterwards.
        obj.getDict()->set("V", content ? Object(content->copy()) : Object(std::string()));
        xref->setModifiedObject(&obj, ref);
    }
    updateChildrenAppearance();
}

// Changes only what is displayed: content and V keep their value, and the text is taken as given,
// without conversion to UTF-16.
void FormFieldText::storeAppearanceValue(std::unique_ptr<GooString> new_content)
{
    delete appearanceOnlyContent;
    appearanceOnlyContent = new_content.release();
    updateChildrenAppearance();
}

// An excluded field keeps its own value, but its children are still visited, since each is checked
// against the list itself. Without a default, V is removed instead of being left as the empty
// string storeValue wrote.
void FormFieldText::reset(const std::vector<std::string> &excludedFields)
{
    if (!isAmongExcludedFields(excludedFields)) {
        storeValue(defaultContent ? defaultContent->copy() : nullptr);
        if (!defaultContent && !password) {
            obj.getDict()->remove("V");
        }
    }
    resetChildren(excludedFields);
}

// Splits at white space and returns the index of the last token equal to searchToken, or -1 if
// there is none. The tokens are appended, so the index is right only if the vector starts empty.
int FormFieldText::splitDaTokens(const std::string &da, std::vector<std::string> *tokens, const char *searchToken)
{
    if (!tokens || da.empty()) {
        return -1;
    }
    int found = -1;
    size_t i = 0;
    while (i < da.size()) {
        while (i < da.size() && Lexer::isSpace(static_cast<unsigned char>(da[i]))) {
            ++i;
        }
        if (i >= da.size()) {
            break;
        }
        const size_t start = i;
        while (i < da.size() && !Lexer::isSpace(static_cast<unsigned char>(da[i]))) {
            ++i;
        }
        tokens->push_back(da.substr(start, i - start));
        if (searchToken && tokens->back() == searchToken) {
            found = static_cast<int>(tokens->size()) - 1;
        }
    }
    return found;
}

int FormFieldText::findDaFontSizeToken(std::vector<std::string> *tokens) const
{
    Object da = obj.dictLookup("DA");
    if (!da.isString()) {
        return -1;
    }
    // The size is the operand just before Tf: "/Helv 12 Tf 0 g" has Tf at index 2, which gives 1.
    return splitDaTokens(da.getString()->toStr(), tokens, "Tf") - 1;
}

// Returns -1 when no size can be read; the whole token must be a number, so "12pt" is refused. A
// size of 0 is returned as it is.
double FormFieldText::fontSizeFromDA() const
{
    std::vector<std::string> tokens;
    const int index = findDaFontSizeToken(&tokens);
    if (index < 0) {
        return -1;
    }
    const char *text = tokens[static_cast<size_t>(index)].c_str();
    char *end = nullptr;
    // Read with a '.' decimal point whatever the locale says.
    const double size = strtodIgnoringLocale(text, &end);
    if (end == text || *end != '\0') {
        return -1;
    }
    return size;
}

// Sizes below 1 are ignored, so this cannot set the size 0.
void FormFieldText::writeFontSizeToDA(int fontSize)
{
    if (fontSize < 1) {
        return;
    }
    std::vector<std::string> tokens;
    const int index = findDaFontSizeToken(&tokens);
    if (index == -1) {
        error(syntaxError, -1, "FormFieldText:: invalid DA object");
        return;
    }
    // Tokens are joined with single spaces, whatever separated them before: size 10 turns "/Helv
    // 12 Tf 0 g" into "/Helv 10 Tf 0 g".
    std::string da;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) {
            da.push_back(' ');
        }
        if (index >= 0 && i == static_cast<size_t>(index)) {
            da.append(GooString::format("{0:d}", fontSize).toStr());
        } else {
            da.append(tokens[i]);
        }
    }
    // The field's own string and the DA entry must change together, and before the children are
    // redrawn.
    delete defaultAppearance;
    defaultAppearance = new GooString(da);
    obj.getDict()->set("DA", Object(std::string(da)));
    xref->setModifiedObject(&obj, ref);
    updateChildrenAppearance();
}

FormWidgetText::FormWidgetText(PDFDoc *docA, Object *dictObj, unsigned num, Ref refA, FormField *p) : FormWidget(docA, dictObj, num, refA, p)
{
    type = formText;
}

FormFieldText *FormWidgetText::parent() const
{
    return static_cast<FormFieldText *>(field);
}

const GooString *FormWidgetText::getContent() const
{
    return parent()->getContent();
}

void FormWidgetText::setContent(std::unique_ptr<GooString> new_content)
{
    parent()->storeValue(std::move(new_content));
}

void FormWidgetText::setAppearanceContent(std::unique_ptr<GooString> new_content)
{
    parent()->storeAppearanceValue(std::move(new_content));
}

bool FormWidgetText::isMultiline() const
{
    return parent()->isMultiline();
}

bool FormWidgetText::isPassword() const
{
    return parent()->isPassword();
}

bool FormWidgetText::isFileSelect() const
{
    return parent()->isFileSelect();
}

bool FormWidgetText::noSpellCheck() const
{
    return parent()->noSpellCheck();
}

bool FormWidgetText::noScroll() const
{
    return parent()->noScroll();
}

bool FormWidgetText::isComb() const
{
    return parent()->isComb();
}

bool FormWidgetText::isRichText() const
{
    return parent()->isRichText();
}

int FormWidgetText::getMaxLen() const
{
    return parent()->getMaxLen();
}

double FormWidgetText::getTextFontSize()
{
    return parent()->fontSizeFromDA();
}

void FormWidgetText::setTextFontSize(int fontSize)
{
    parent()->writeFontSizeToDA(fontSize);
}
