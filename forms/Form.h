#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Annot;
class AnnotWidget;
class Annots;
class Dict;
class GfxFont;
class GfxResources;
class LinkAction;
class PDFDoc;
class XRef;
class FormField;
class FormFieldButton;
class FormFieldText;
class FormFieldChoice;
class FormFieldSignature;

class SignatureInfo;
class X509CertificateInfo;
namespace CryptoSign {
class VerificationInterface;
enum class SignatureType;
}
enum CertificateValidationStatus : int;

enum FormFieldType
{
    formButton = 0,
    formText = 1,
    formChoice = 2,
    formSignature = 3,
    formUndefined = 4
};

enum FormButtonKind
{
    formButtonCheck = 0,
    formButtonPush = 1,
    formButtonRadio = 2
};

// The Unicode "FE FF" text of a PDFDocEncoding byte string (just FE FF for
// an empty one).
VELDRIN_EXPORT std::string pdfDocEncodingToUTF16(const std::string &orig);

// One widget of a field: the field's view of its widget annotation. The
// layout and virtual order are shared with the frontend.
class VELDRIN_EXPORT FormWidget
{
public:
    virtual ~FormWidget();
    FormWidget(const FormWidget &) = delete;
    FormWidget &operator=(const FormWidget &) = delete;

    // Forwarded to the annotation: false / outputs untouched without one.
    bool inRect(double x, double y) const;
    void getRect(double *x1, double *y1, double *x2, double *y2) const;

    unsigned getID() const { return ID; }
    void setID(unsigned int i) { ID = i; }

    FormField *getField() const { return field; }
    FormFieldType getType() const { return type; }
    Object *getObj() { return &obj; }
    Ref getRef() const { return ref; }

    void setReadOnly(bool value);
    bool isReadOnly() const;
    const GooString *getPartialName() const;
    void setPartialName(const GooString &name);
    const GooString *getAlternateUiName() const;
    const GooString *getMappingName() const;
    const GooString *getFullyQualifiedName();

    // The annotation's activation action, null without an annotation.
    LinkAction *getActivationAction();
    // The annotation's form trigger actions (new, caller owns), null without
    // an annotation; setting one is false without an annotation.
    std::unique_ptr<LinkAction> getAdditionalAction(Annot::FormAdditionalActionsType t);
    bool setAdditionalAction(Annot::FormAdditionalActionsType t, const std::string &js);

    static unsigned encodeID(unsigned pageNum, unsigned fieldNum);
    static void decodeID(unsigned id, unsigned *pageNum, unsigned *fieldNum);

    void createWidgetAnnotation();
    AnnotWidget *getWidgetAnnotation() const { return widget; }
    void setWidgetAnnotation(AnnotWidget *annotation);

    virtual void updateWidgetAppearance() = 0;

    void print(int indent = 0);

protected:
    FormWidget(PDFDoc *docA, Object *aobj, unsigned num, Ref aref, FormField *fieldA);

    AnnotWidget *widget;
    FormField *field;
    FormFieldType type;
    Object obj;
    Ref ref;
    PDFDoc *doc;
    XRef *xref;
    unsigned childNum;
    unsigned ID;
};

class VELDRIN_EXPORT FormWidgetButton : public FormWidget
{
public:
    VELDRIN_EXPORT FormWidgetButton(PDFDoc *docA, Object *dictObj, unsigned num, Ref ref, FormField *p);
    VELDRIN_EXPORT ~FormWidgetButton() override;

    VELDRIN_EXPORT FormButtonKind getButtonType() const;

    VELDRIN_EXPORT void setState(bool state);
    VELDRIN_EXPORT bool getState() const;

    // The on-state name; "Yes" for a check box whose appearance names none.
    VELDRIN_EXPORT const char *getOnStr() const;
    VELDRIN_EXPORT void setAppearanceState(const char *state);
    void updateWidgetAppearance() override;

    VELDRIN_EXPORT FormFieldButton *parent() const;

protected:
    GooString *onStr;
};

class VELDRIN_EXPORT FormWidgetText : public FormWidget
{
public:
    VELDRIN_EXPORT FormWidgetText(PDFDoc *docA, Object *dictObj, unsigned num, Ref ref, FormField *p);

    VELDRIN_EXPORT const GooString *getContent() const;
    VELDRIN_EXPORT void setContent(std::unique_ptr<GooString> new_content);
    VELDRIN_EXPORT void setAppearanceContent(std::unique_ptr<GooString> new_content);

    void updateWidgetAppearance() override;

    VELDRIN_EXPORT bool isMultiline() const;
    VELDRIN_EXPORT bool isPassword() const;
    VELDRIN_EXPORT bool isFileSelect() const;
    VELDRIN_EXPORT bool noSpellCheck() const;
    VELDRIN_EXPORT bool noScroll() const;
    VELDRIN_EXPORT bool isComb() const;
    VELDRIN_EXPORT bool isRichText() const;
    VELDRIN_EXPORT int getMaxLen() const;
    VELDRIN_EXPORT double getTextFontSize();
    VELDRIN_EXPORT void setTextFontSize(int fontSize);

    VELDRIN_EXPORT FormFieldText *parent() const;
};

class VELDRIN_EXPORT FormWidgetChoice : public FormWidget
{
public:
    VELDRIN_EXPORT FormWidgetChoice(PDFDoc *docA, Object *dictObj, unsigned num, Ref ref, FormField *p);
    VELDRIN_EXPORT ~FormWidgetChoice() override;

    VELDRIN_EXPORT int getNumChoices() const;
    VELDRIN_EXPORT const GooString *getChoice(int i) const;
    VELDRIN_EXPORT const GooString *getExportVal(int i) const;
    VELDRIN_EXPORT void select(int i);
    VELDRIN_EXPORT void toggle(int i);
    VELDRIN_EXPORT void deselectAll();
    VELDRIN_EXPORT void setEditChoice(std::unique_ptr<GooString> new_content);
    VELDRIN_EXPORT const GooString *getEditChoice() const;
    VELDRIN_EXPORT void setAppearanceChoiceContent(std::unique_ptr<GooString> new_content);
    void updateWidgetAppearance() override;
    VELDRIN_EXPORT bool isSelected(int i) const;
    VELDRIN_EXPORT bool isCombo() const;
    VELDRIN_EXPORT bool hasEdit() const;
    VELDRIN_EXPORT bool isMultiSelect() const;
    VELDRIN_EXPORT bool noSpellCheck() const;
    VELDRIN_EXPORT bool commitOnSelChange() const;
    VELDRIN_EXPORT bool isListBox() const;

    VELDRIN_EXPORT FormFieldChoice *parent() const;

protected:
    bool _checkRange(int i) const;
};

// The widget of a signature field; its operations act on the field.
class VELDRIN_EXPORT FormWidgetSignature : public FormWidget
{
public:
    VELDRIN_EXPORT FormWidgetSignature(PDFDoc *docA, Object *dictObj, unsigned num, Ref ref, FormField *p);
    void updateWidgetAppearance() override;

    VELDRIN_EXPORT const std::vector<unsigned char> &getSignature() const;
    VELDRIN_EXPORT CryptoSign::SignatureType signatureType() const;
    VELDRIN_EXPORT void setSignatureType(CryptoSign::SignatureType type);
    VELDRIN_EXPORT SignatureInfo *validateSignatureAsync(bool doVerifyCert, bool forceRevalidation, time_t validationTime,
                                                         bool ocspRevocationCheck, bool enableAIA,
                                                         const std::function<void()> &doneCallback);
    VELDRIN_EXPORT CertificateValidationStatus validateSignatureResult();
    VELDRIN_EXPORT std::vector<long long> getSignedRangeBounds() const;
    VELDRIN_EXPORT std::optional<GooString> getCheckedSignature(long long *checkedFileSize);
    VELDRIN_EXPORT FormFieldSignature *parent() const;

    // Signing (forms/PDFDocSigning.cc): writes the document with a new
    // signature of this widget's field to saveFilename; empty on success,
    // else a CryptoSign::SigningError value. The target is replaced only by
    // a complete signed file.
    VELDRIN_EXPORT std::optional<int> signDocument(const std::string &saveFilename, const std::string &certNickname,
                                                   const std::string &password, const GooString *reason,
                                                   const GooString *location, const std::optional<GooString> &ownerPassword,
                                                   const std::optional<GooString> &userPassword);
    // The same with a visible appearance drawn from the texts, colours and
    // border; the widget's look is restored afterwards.
    VELDRIN_EXPORT std::optional<int> signDocumentWithAppearance(
        const std::string &saveFilename, const std::string &certNickname, const std::string &password, const GooString *reason,
        const GooString *location, const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
        const GooString &signatureText, const GooString &signatureTextLeft, double fontSize, double leftFontSize,
        std::unique_ptr<AnnotColor> &&fontColor, double borderWidth, std::unique_ptr<AnnotColor> &&borderColor,
        std::unique_ptr<AnnotColor> &&backgroundColor);
    bool createSignature(Object &vObj, Ref vRef, const GooString &name, int placeholderLength, const GooString *reason,
                         const GooString *location, CryptoSign::SignatureType type);
    static bool getObjectStartEnd(const GooString &filename, int objectNumber, long long *objStart, long long *objEnd,
                                  const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword);
    static bool updateOffsets(FILE *f, long long objStart, long long objEnd, long long *sigStart, long long *sigEnd,
                              long long *fileSize);
    static bool updateSignature(FILE *f, long long sigStart, long long sigEnd, const std::vector<unsigned char> &signature);
};

// A node of the field tree: a container of child fields, or a terminal
// field with widgets. The layout and virtual order are shared with the
// frontend.
class VELDRIN_EXPORT FormField
{
public:
    FormField(PDFDoc *docA, Object &&aobj, const Ref aref, FormField *parent, std::set<int> *usedParents, FormFieldType t = formUndefined);
    virtual ~FormField();
    FormField(const FormField &) = delete;
    FormField &operator=(const FormField &) = delete;

    FormFieldType getType() const { return type; }
    Object *getObj() { return &obj; }
    Ref getRef() { return ref; }

    void setReadOnly(bool value);
    bool isReadOnly() const { return readOnly; }
    bool getNoExport() const { return noExport; }
    void setStandAlone(bool value) { standAlone = value; }
    bool isStandAlone() const { return standAlone; }

    GooString *getDefaultAppearance() const { return defaultAppearance; }
    void setDefaultAppearance(const std::string &appearance);

    bool hasTextQuadding() const { return hasQuadding; }
    VariableTextQuadding getTextQuadding() const { return quadding; }

    const GooString *getPartialName() const { return partialName; }
    void setPartialName(const GooString &name);
    const GooString *getAlternateUiName() const { return alternateUiName; }
    const GooString *getMappingName() const { return mappingName; }
    // The dotted name through the Parent chain, computed once.
    const GooString *getFullyQualifiedName() const;

    FormWidget *findWidgetByRef(Ref aref);
    int getNumWidgets() const { return terminal ? static_cast<int>(widgets.size()) : 0; }
    FormWidget *getWidget(int i) const { return terminal ? widgets[i].get() : nullptr; }
    int getNumChildren() const { return !terminal ? static_cast<int>(children.size()) : 0; }
    FormField *getChildren(int i) const { return children[i].get(); }

    // The terminal field (itself or a descendant) with that reference or name.
    FormField *findFieldByRef(Ref aref);
    FormField *findFieldByFullyQualifiedName(const std::string &name);

    FormField *getParent() const { return parent; }
    bool isTerminal() const { return terminal; }

    // Debugging output on standard output.
    void printTree(int indent = 0);
    virtual void fillChildrenSiblingsID();
    virtual void print(int indent = 0);
    virtual void reset(const std::vector<std::string> &excludedFields);
    void resetChildren(const std::vector<std::string> &excludedFields);

    void createWidgetAnnotations();

    // A widget of the field's kind for dictionary obj; marks the field terminal.
    void _createWidget(Object *objA, Ref aref);

    bool isAmongExcludedFields(const std::vector<std::string> &excludedFields);

protected:
    void updateChildrenAppearance();

    FormFieldType type;
    Ref ref;
    bool terminal;
    Object obj;
    PDFDoc *doc;
    XRef *xref;
    std::vector<std::unique_ptr<FormField>> children;
    FormField *parent;
    std::vector<std::unique_ptr<FormWidget>> widgets;
    bool readOnly;
    bool noExport;

    GooString *partialName;
    GooString *alternateUiName;
    GooString *mappingName;
    mutable GooString *fullyQualifiedName;

    GooString *defaultAppearance;
    bool hasQuadding;
    VariableTextQuadding quadding;

    bool standAlone;
};

class VELDRIN_EXPORT FormFieldButton : public FormField
{
public:
    VELDRIN_EXPORT FormFieldButton(PDFDoc *docA, Object &&dict, const Ref ref, FormField *parent, std::set<int> *usedParents);
    VELDRIN_EXPORT ~FormFieldButton() override;

    FormButtonKind getButtonType() const { return buttonKind; }
    bool noToggleToOff() const { return keepOneOn; }

    // Sets the field's state (a name or "Off"); false when it cannot be taken.
    VELDRIN_EXPORT bool applyState(const char *state, bool ignoreToggleOff);
    VELDRIN_EXPORT bool stateMatches(const char *state) const;

    const char *getAppearanceState() const { return appearanceState.isName() ? appearanceState.getName() : nullptr; }
    const char *getDefaultAppearanceState() const { return defaultAppearanceState.isName() ? defaultAppearanceState.getName() : nullptr; }

    VELDRIN_EXPORT void fillChildrenSiblingsID() override;
    VELDRIN_EXPORT void print(int indent) override;
    VELDRIN_EXPORT void reset(const std::vector<std::string> &excludedFields) override;

    int getNumSiblings() const { return static_cast<int>(siblings.size()); }
    FormFieldButton *getSibling(int i) const { return siblings[i]; }
    void setNumSiblings(int num) { siblings.resize(num > 0 ? num : 0); }
    void setSibling(int i, FormFieldButton *id) { siblings[i] = id; }

protected:
    void writeState(const char *state);
    // applyState once the field holding the value is found.
    bool applyOwnState(const char *state, bool ignoreToggleOff);
    // True for a terminal kid of a button field that has no value of its own.
    bool valueInParent() const { return terminal && parent && parent->getType() == formButton && appearanceState.isNull(); }
    void turnWidgetsOff();

    std::vector<FormFieldButton *> siblings;
    FormButtonKind buttonKind;
    bool keepOneOn;
    Object appearanceState;
    Object defaultAppearanceState;
};

class VELDRIN_EXPORT FormFieldText : public FormField
{
public:
    VELDRIN_EXPORT FormFieldText(PDFDoc *docA, Object &&dictObj, const Ref ref, FormField *parent, std::set<int> *usedParents);
    VELDRIN_EXPORT ~FormFieldText() override;

    const GooString *getContent() const { return content; }
    const GooString *getAppearanceContent() const { return appearanceOnlyContent ? appearanceOnlyContent : content; }
    VELDRIN_EXPORT void storeValue(std::unique_ptr<GooString> new_content);
    VELDRIN_EXPORT void storeAppearanceValue(std::unique_ptr<GooString> new_content);

    bool isMultiline() const { return multiline; }
    bool isPassword() const { return password; }
    bool isFileSelect() const { return fileSelect; }
    bool noSpellCheck() const { return doNotSpellCheck; }
    bool noScroll() const { return doNotScroll; }
    bool isComb() const { return comb; }
    bool isRichText() const { return richText; }
    int getMaxLen() const { return maxLen; }

    // The DA font size, -1 when there is none.
    VELDRIN_EXPORT double fontSizeFromDA() const;
    VELDRIN_EXPORT void writeFontSizeToDA(int fontSize);

    VELDRIN_EXPORT void print(int indent) override;
    VELDRIN_EXPORT void reset(const std::vector<std::string> &excludedFields) override;

    // Splits da at white space; the index of the last token equal to
    // searchToken, or -1.
    VELDRIN_EXPORT static int splitDaTokens(const std::string &da, std::vector<std::string> *tokens, const char *searchToken);

protected:
    int findDaFontSizeToken(std::vector<std::string> *tokens) const;
    void readTextEntry(const char *key, GooString **into);

    GooString *content;
    GooString *appearanceOnlyContent;
    GooString *defaultContent;
    bool multiline;
    bool password;
    bool fileSelect;
    bool doNotSpellCheck;
    bool doNotScroll;
    bool comb;
    bool richText;
    int maxLen;
};

class VELDRIN_EXPORT FormFieldChoice : public FormField
{
public:
    VELDRIN_EXPORT FormFieldChoice(PDFDoc *docA, Object &&aobj, const Ref ref, FormField *parent, std::set<int> *usedParents);
    VELDRIN_EXPORT ~FormFieldChoice() override;

    VELDRIN_EXPORT void print(int indent) override;
    VELDRIN_EXPORT void reset(const std::vector<std::string> &excludedFields) override;

    VELDRIN_EXPORT void select(int i);
    VELDRIN_EXPORT void toggle(int i);
    VELDRIN_EXPORT void deselectAll();
    VELDRIN_EXPORT void storeEditChoice(std::unique_ptr<GooString> new_content);
    VELDRIN_EXPORT void storeAppearanceChoice(std::unique_ptr<GooString> new_content);

    int getNumChoices() const { return numChoices; }
    const GooString *getChoice(int i) const { return choices ? choices[i].optionName : nullptr; }
    const GooString *getExportVal(int i) const { return choices ? choices[i].exportVal : nullptr; }
    bool isSelected(int i) const { return choices[i].selected; }
    bool isCombo() const { return combo; }
    bool hasEdit() const { return edit; }
    bool isMultiSelect() const { return multiselect; }
    bool noSpellCheck() const { return doNotSpellCheck; }
    bool commitOnSelChange() const { return doCommitOnSelChange; }
    int getTopIndex() const { return topIdx; }
    const GooString *getEditChoice() const { return editedChoice; }
    const GooString *getAppearanceSelectedChoice() const { return appearanceSelectedChoice ? appearanceSelectedChoice : getSelectedChoice(); }
    // The edited text or the first selected option's name, or null.
    VELDRIN_EXPORT const GooString *getSelectedChoice() const;
    const GooString *firstSelectedChoice() const { return getSelectedChoice(); }

protected:
    void unselectAll();
    void updateSelection();
    void writeSelection();
    void readChoiceEntry(const char *key);

    struct ChoiceOpt
    {
        GooString *exportVal;
        GooString *optionName;
        bool selected;
    };

    bool combo;
    bool edit;
    bool multiselect;
    bool doNotSpellCheck;
    bool doCommitOnSelChange;
    int numChoices;
    ChoiceOpt *choices;
    bool *defaultChoices;
    GooString *editedChoice;
    GooString *appearanceSelectedChoice;
    int topIdx;
};

class VELDRIN_EXPORT FormFieldSignature : public FormField
{
public:
    VELDRIN_EXPORT FormFieldSignature(PDFDoc *docA, Object &&dict, const Ref ref, FormField *parent, std::set<int> *usedParents);
    VELDRIN_EXPORT ~FormFieldSignature() override;

    VELDRIN_EXPORT void print(int indent) override;

    VELDRIN_EXPORT void parseInfo();
    VELDRIN_EXPORT SignatureInfo *validateSignatureAsync(bool doVerifyCert, bool forceRevalidation, time_t validationTime,
                                                         bool ocspRevocationCheck, bool enableAIA,
                                                         const std::function<void()> &doneCallback);
    VELDRIN_EXPORT CertificateValidationStatus validateSignatureResult();
    // Feeds length bytes from the base stream's position into handler;
    // false when the file ended first.
    VELDRIN_EXPORT bool hashSignedDataBlock(CryptoSign::VerificationInterface *handler, long long length);
    VELDRIN_EXPORT std::vector<long long> getSignedRangeBounds() const;
    VELDRIN_EXPORT std::optional<GooString> getCheckedSignature(long long *checkedFileSize);
    VELDRIN_EXPORT FormWidget *getCreateWidget();

    const std::vector<unsigned char> &getSignature() const { return signature; }
    VELDRIN_EXPORT void setSignature(std::vector<unsigned char> &&sig);
    CryptoSign::SignatureType getSignatureType() const { return signatureType; }
    void setSignatureType(CryptoSign::SignatureType type) { signatureType = type; }
    const Object &getByteRange() const { return byteRange; }
    VELDRIN_EXPORT void setCertificateInfo(std::unique_ptr<X509CertificateInfo> &info);
    const X509CertificateInfo *getCertificateInfo() const { return certificateInfo.get(); }
    const SignatureInfo *getSignatureInfo() const { return signatureInfo.get(); }

    const GooString &getCustomAppearanceContent() const { return customAppearanceContent; }
    const GooString &getCustomAppearanceLeftContent() const { return customAppearanceLeftContent; }
    double getCustomAppearanceLeftFontSize() const { return customAppearanceLeftFontSize; }
    Ref getImageResource() const { return imageResource; }
    void setCustomAppearanceContent(const GooString &s) { customAppearanceContent = s; }
    void setCustomAppearanceLeftContent(const GooString &s) { customAppearanceLeftContent = s; }
    void setCustomAppearanceLeftFontSize(double size) { customAppearanceLeftFontSize = size; }
    void setImageResource(Ref resource) { imageResource = resource; }

private:
    // Status 3 for a signature dictionary whose ranges or string are unusable.
    SignatureInfo *failValidation(const char *message, const std::function<void()> &doneCallback);

    CryptoSign::SignatureType signatureType;
    Object byteRange;
    std::vector<unsigned char> signature;
    std::unique_ptr<SignatureInfo> signatureInfo;
    GooString customAppearanceContent;
    GooString customAppearanceLeftContent;
    double customAppearanceLeftFontSize = 20;
    Ref imageResource = Ref::INVALID();
    std::unique_ptr<X509CertificateInfo> certificateInfo;
    std::unique_ptr<CryptoSign::VerificationInterface> signatureHandler;
    bool hasSignatureDict = false;
};

// The document's interactive form: the field tree read from the catalog's
// AcroForm, its default resources and appearance. Owned by the catalog.
class VELDRIN_EXPORT Form
{
public:
    explicit Form(PDFDoc *doc);
    ~Form();
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    // The inherited value of key through the Parent chain, or null.
    static Object fieldLookup(Dict *field, const char *key);

    // A field of the kind named by the inherited FT; null when obj is no
    // dictionary.
    static std::unique_ptr<FormField> createFieldFromDict(Object &&obj, PDFDoc *docA, const Ref aref, FormField *parent, std::set<int> *usedParents);

    bool getNeedAppearances() const { return needAppearances; }
    int getNumFields() const { return static_cast<int>(rootFields.size()); }
    FormField *getRootField(int i) const { return rootFields[i].get(); }
    const GooString *getDefaultAppearance() const { return defaultAppearance; }
    VariableTextQuadding getTextQuadding() const { return quadding; }
    // Built from DR on first use: reading fields needs none of its fonts.
    GfxResources *getDefaultResources() const;
    Object *getDefaultResourcesObj() { return &resDict; }
    const std::vector<Ref> &getCalculateOrder() const { return calculateOrder; }

    FormWidget *findWidgetByRef(Ref aref);
    FormField *findFieldByRef(Ref aref) const;
    FormField *findFieldByFullyQualifiedName(const std::string &name) const;
    // "n g R" finds by reference only; anything else by name.
    FormField *findFieldByFullyQualifiedNameOrRef(const std::string &field) const;

    void postWidgetsLoad();

    void reset(const std::vector<std::string> &fields, bool excludeFields);

    // (forms/FormFonts.cc) Fonts the library adds to DR have resource names
    // that start with veldrinfont and are found again only by them.
    struct AddFontResult
    {
        std::string fontName; // empty on failure
        Ref ref; // invalid when an existing font was found
    };
    // The resource name of an added font of that family and style, or empty.
    std::string findFontInDefaultResources(const std::string &fontFamily, const std::string &fontStyle) const;
    // A font file of the font directory for the family and style, embedded.
    AddFontResult addFontToDefaultResources(const std::string &fontFamily, const std::string &fontStyle, bool forceName = false);
    // That .ttf/.ttc/.otf file embedded as a Type0 font with Identity-H.
    AddFontResult addFontToDefaultResources(const std::string &filepath, int faceIndex, const std::string &fontFamily, const std::string &fontStyle, bool forceName = false);
    // An added font that can show uChar (a Unicode value), or empty.
    std::string getFallbackFontForChar(unsigned int uChar, const GfxFont &fontToEmulate) const;
    AddFontResult doGetAddFontToDefaultResources(unsigned int uChar, const GfxFont &fontToEmulate);
    // One result per font added for characters the named font cannot show.
    std::vector<AddFontResult> ensureFontsForAllCharacters(const GooString *unicodeText, const std::string &pdfFontNameToEmulate, GfxResources *fieldResources = nullptr);

private:
    std::vector<std::unique_ptr<FormField>> rootFields;
    PDFDoc *const doc;
    bool needAppearances;
    mutable GfxResources *defaultResources;
    // resDict is valid and defaultResources not yet built from it.
    mutable bool defaultResourcesPending = false;
    mutable std::mutex defaultResourcesMutex;
    Object resDict;
    std::vector<Ref> calculateOrder;
    GooString *defaultAppearance;
    VariableTextQuadding quadding;

};

// The form widgets of one page, numbered in list order. The widgets are
// borrowed from their fields.
class VELDRIN_EXPORT FormPageWidgets
{
public:
    FormPageWidgets(Annots *annots, unsigned int page, Form *form);
    ~FormPageWidgets();
    FormPageWidgets(const FormPageWidgets &) = delete;
    FormPageWidgets &operator=(const FormPageWidgets &) = delete;

    int getNumWidgets() const { return static_cast<int>(widgets.size()); }
    FormWidget *getWidget(int i) const { return widgets[i]; }
    void addWidgets(const std::vector<std::unique_ptr<FormField>> &addedWidgets, unsigned int page);

private:
    std::vector<FormWidget *> widgets;
};
