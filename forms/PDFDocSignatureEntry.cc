/*
 * Adds a new signature field to the open document, signs a saved copy through it, then takes the
 * field out again. createSignature builds the dictionary, field and widget and hands them over in
 * a CreatedSignatureField, which holds one reference to the widget and owns the field. sign puts
 * that widget on the page, sets the AcroForm flags and calls signDocument, so all of this must be
 * in place before the file is written. Clean-up then runs whether signing worked or not. An empty
 * result from sign means success; otherwise it holds a SigningError as an int.
 */
#include <utility>

#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "annotations/AnnotWidget.h"
#include "annotations/DefaultAppearance.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "document/Page.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "forms/ImageEmbeddingUtils.h"
#include "forms/PDFDocSigning.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// These bits are ORed into the flags the widget already has: 0x14 is 0x04 plus 0x10.
constexpr unsigned int widgetFlags = 0x14; // print, no rotation
constexpr unsigned int lockedFlag = 0x80;

}

PDFDoc::CreatedSignatureField::CreatedSignatureField() : ref(Ref::INVALID()), widget(nullptr), formWidget(nullptr) { }

// The widget pointer is raw and counted, so it is taken out of other; if both objects kept it, two
// destructors would drop the same reference.
PDFDoc::CreatedSignatureField::CreatedSignatureField(CreatedSignatureField &&other) noexcept
    : ref(other.ref), widget(std::exchange(other.widget, nullptr)), formWidget(std::exchange(other.formWidget, nullptr)),
      field(std::move(other.field))
{
}

// Gives back the reference held on the widget; a moved-from or empty object has none. The field is
// freed after this body has run.
PDFDoc::CreatedSignatureField::~CreatedSignatureField()
{
    if (widget) {
        widget->decRefCnt();
    }
}

std::optional<PDFDoc::CreatedSignatureField>
PDFDoc::createSignature(Page *destPage, std::unique_ptr<GooString> &&partialFieldName, const PDFRectangle &rect,
                        const GooString &signatureText, const GooString &signatureTextLeft, double fontSize, double leftFontSize,
                        std::unique_ptr<AnnotColor> &&fontColor, double borderWidth, std::unique_ptr<AnnotColor> &&borderColor,
                        std::unique_ptr<AnnotColor> &&backgroundColor, const std::string &imagePath)
{
    // destPage is only checked here. Putting the widget on the page is left to the caller.
    if (!destPage || !catalog || !xref) {
        return std::nullopt;
    }
    // The image is embedded before any form object exists, so a file that can't be embedded ends
    // the call with no field to undo. Without a path the reference stays invalid.
    Ref imageResource = Ref::INVALID();
    if (!imagePath.empty()) {
        imageResource = ImageEmbeddingUtils::embed(xref.get(), imagePath);
        if (imageResource == Ref::INVALID()) {
            return std::nullopt;
        }
    }
    Form *form = catalog->getCreateForm();
    if (!form) {
        return std::nullopt;
    }

    Object annotObj(new Dict(xref.get()));
    annotObj.dictSet("Type", Object(objName, "Annot"));
    annotObj.dictSet("Subtype", Object(objName, "Widget"));
    annotObj.dictSet("FT", Object(objName, "Sig"));
    // A missing name becomes an empty string, so the T entry is present either way.
    annotObj.dictSet("T", Object(partialFieldName ? std::move(partialFieldName) : std::make_unique<GooString>()));
    auto *rectArray = new Array(xref.get());
    rectArray->add(Object(rect.x1));
    rectArray->add(Object(rect.y1));
    rectArray->add(Object(rect.x2));
    rectArray->add(Object(rect.y2));
    annotObj.dictSet("Rect", Object(rectArray));

    // Only a field with text needs a font and a DA entry. The fonts are extended for the
    // characters of both texts before the appearance is generated.
    if (!signatureText.empty() || !signatureTextLeft.empty()) {
        const std::string fontName = findPdfFontNameToUseForSigning(form);
        if (fontName.empty()) {
            return std::nullopt;
        }
        DefaultAppearance appearance(Object(objName, fontName.c_str()), fontSize, std::move(fontColor));
        annotObj.dictSet("DA", Object(appearance.toAppearanceString()));
        form->ensureFontsForAllCharacters(&signatureText, fontName);
        form->ensureFontsForAllCharacters(&signatureTextLeft, fontName);
    }

    // The dictionary needs its object number first, because the AcroForm, the field and the widget
    // all refer to it by that reference.
    const Ref ref = xref->addIndirectObject(annotObj);
    catalog->addFormToAcroForm(ref);
    catalog->setAcroFormModified();

    CreatedSignatureField created;
    created.ref = ref;
    created.field = std::make_unique<FormFieldSignature>(this, annotObj.copy(), ref, nullptr, nullptr);
    // Texts, font size and image go onto the field before generateFieldAppearance runs below; set
    // later, they would miss that appearance.
    created.field->setCustomAppearanceContent(signatureText);
    created.field->setCustomAppearanceLeftContent(signatureTextLeft);
    created.field->setCustomAppearanceLeftFontSize(leftFontSize);
    created.field->setImageResource(imageResource);

    Object refObj(ref);
    created.widget = new AnnotWidget(this, &annotObj, &refObj, created.field.get());
    created.widget->setFlags(created.widget->getFlags() | widgetFlags);
    Object emptyDict(new Dict(xref.get()));
    auto characs = std::make_unique<AnnotAppearanceCharacs>(emptyDict.getDict());
    characs->setBorderColor(std::move(borderColor));
    characs->setBackColor(std::move(backgroundColor));
    created.widget->setAppearCharacs(std::move(characs));
    auto border = std::make_unique<AnnotBorderArray>();
    border->assignWidth(borderWidth);
    created.widget->setBorder(std::move(border));
    created.widget->generateFieldAppearance();
    created.widget->updateAppearanceStream();

    // The last widget of the field is used. With no widgets formWidget stays null, which sign
    // reports as an internal error.
    const int widgets = created.field->getNumWidgets();
    created.formWidget = widgets > 0 ? created.field->getWidget(widgets - 1) : nullptr;
    if (created.formWidget) {
        created.formWidget->setWidgetAnnotation(created.widget);
    }
    return created;
}

std::optional<int> PDFDoc::sign(const std::string &saveFilename, const std::string &certNickname, const std::string &password,
                                std::unique_ptr<GooString> &&partialFieldName, int pageNumber, const PDFRectangle &rect,
                                const GooString &signatureText, const GooString &signatureTextLeft, double fontSize,
                                double leftFontSize, std::unique_ptr<AnnotColor> &&fontColor, double borderWidth,
                                std::unique_ptr<AnnotColor> &&borderColor, std::unique_ptr<AnnotColor> &&backgroundColor,
                                const GooString *reason, const GooString *location, const std::string &imagePath,
                                const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword)
{
    // Pages count from 1, so 0 and numbers past the last page give no page and an error before
    // anything is changed.
    Page *destPage = pageNumber >= 1 && pageNumber <= getNumPages() ? getPage(pageNumber) : nullptr;
    if (!destPage) {
        return static_cast<int>(CryptoSign::SigningError::InternalError);
    }
    std::optional<CreatedSignatureField> created =
        createSignature(destPage, std::move(partialFieldName), rect, signatureText, signatureTextLeft, fontSize, leftFontSize,
                        std::move(fontColor), borderWidth, std::move(borderColor), std::move(backgroundColor), imagePath);
    if (!created) {
        return static_cast<int>(CryptoSign::SigningError::GenericError);
    }
    // Set here and not in createSignature, so a field that is only created does not get the locked
    // bit.
    created->widget->setFlags(created->widget->getFlags() | lockedFlag);
    Object *acroForm = catalog->getAcroForm();
    if (acroForm->isDict()) {
        // 3 is 1 + 2: the document has signatures, and it should be changed only by appending.
        acroForm->dictSet("SigFlags", Object(3));
        catalog->setAcroFormModified();
    }
    // The page must list the widget before signDocument saves the document, or the signed file
    // would lack it.
    destPage->addAnnot(created->widget);

    std::optional<int> result;
    // The type is checked before the cast below, which does no check of its own.
    if (!created->formWidget || created->formWidget->getType() != formSignature) {
        result = static_cast<int>(CryptoSign::SigningError::InternalError);
    } else {
        result = static_cast<FormWidgetSignature *>(created->formWidget)
                     ->signDocument(saveFilename, certNickname, password, reason, location, ownerPassword, userPassword);
    }

    // The temporary field leaves the open document on every path: the page
    // must not keep a widget whose field is gone.
    const Object &v = created->field->getObj()->dictLookupNF("V");
    // dictLookupNF does not follow the reference, so the number of the signature value is visible
    // and that object can be removed too. If signing stopped before a value was attached, V is no
    // reference and there is nothing to remove.
    if (v.isRef()) {
        xref->removeIndirectObject(v.getRef());
    }
    destPage->removeAnnot(created->widget);
    catalog->removeFormFromAcroForm(created->ref);
    xref->removeIndirectObject(created->ref);
    // The widget is reference counted and may outlive created, so its pointer to the field is
    // cleared before reset frees that field.
    created->widget->setField(nullptr);
    created.reset();
    return result;
}
