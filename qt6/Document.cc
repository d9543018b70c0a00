/*
 * Gives Qt callers a view of a core PDF document by forwarding to the shared DocumentData and
 * converting the results to Qt types. Loading builds that data, drops it if the file can't be
 * used, and otherwise keeps it, locked or not; unlock() reopens a locked one in place. Calls on
 * the info dictionary test the locked flag, while those on structure ask for the catalog and fall
 * back to an empty or default value without one. Pages, links and converters made here get the
 * same data pointer, and render settings are stored there too.
 */
#include "qt6/Document.h"

#include <algorithm>

#include "document/Catalog.h"
#include "document/Link.h"
#include "document/OptionalContent.h"
#include "document/Page.h"
#include "document/ViewerPreferences.h"
#include "forms/Form.h"
#include "qt6/Conversions.h"
#include "qt6/Converter.h"
#include "qt6/DocumentData.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/Link.h"
#include "qt6/LinkPrivate.h"
#include "qt6/OptContentModel.h"
#include "qt6/OutlineItem.h"
#include "qt6/Page.h"
#include "qt6/PagePrivate.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace Veldrin {

namespace {

// Takes ownership of data: it comes back ready for a Document, or is deleted and null is returned.
// Encryption is the one error that keeps the data, so that unlock() can try other passwords later.
DocumentData *finishLoad(DocumentData *data)
{
    // A damaged file has another error code and ends here; an encrypted file that the passwords
    // didn't open goes on.
    if (!data->doc || (!data->doc->isOk() && data->doc->getErrorCode() != errEncrypted)) {
        delete data;
        return nullptr;
    }
    // After the test above, a document that isn't ok can only be one still waiting for a password.
    data->locked = !data->doc->isOk();
    if (!data->locked) {
        // Attachments can be gathered only once the content is readable, so a locked document is
        // left out.
        data->collectEmbeddedFiles();
    }
    return data;
}

}

Document *Document::load(const QString &filePath, const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    DocumentData *data = finishLoad(new DocumentData(filePath, ownerPassword, userPassword));
    // No Document is made around null, which is why the methods below use m_doc without testing
    // it.
    return data ? new Document(data) : nullptr;
}

Document *Document::load(QIODevice *device, const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    DocumentData *data = finishLoad(new DocumentData(device, ownerPassword, userPassword));
    return data ? new Document(data) : nullptr;
}

Document *Document::loadFromData(const QByteArray &fileContents, const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    DocumentData *data = finishLoad(new DocumentData(fileContents, ownerPassword, userPassword));
    return data ? new Document(data) : nullptr;
}

Document::Document(DocumentData *dataA) : m_doc(dataA) { }

Document::~Document()
{
    // Pages, links and converters hold this same pointer, so it dangles in any that outlive the
    // document.
    delete m_doc;
}

bool Document::isLocked() const
{
    return m_doc->locked;
}

bool Document::unlock(const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    // Nothing to unlock. False has its usual meaning here: the document isn't locked.
    if (!m_doc->locked) {
        return false;
    }
    // The flag is read again after reopening, so a failed attempt gives true and another can
    // follow.
    m_doc->reopen(ownerPassword, userPassword);
    return m_doc->locked;
}

QString Document::info(const QString &key) const
{
    if (m_doc->locked) {
        return QString();
    }
    // Keys go to the core as Latin-1 bytes. The temporary array lives until the end of this
    // statement, long enough for the call; a pointer saved from it would dangle.
    std::unique_ptr<GooString> value = m_doc->doc->getDocInfoStringEntry(key.toLatin1().constData());
    // A missing entry gives the same null string as a locked document.
    return value ? UnicodeParsedString(value.get()) : QString();
}

bool Document::setInfo(const QString &key, const QString &value)
{
    if (m_doc->locked) {
        return false;
    }
    // The true that follows says that the document was unlocked when the entry was passed on; no
    // result of the core call is checked.
    m_doc->doc->setDocInfoStringEntry(key.toLatin1().constData(), QStringToUnicodeGooString(value));
    return true;
}

// These accessors use the standard PDF info keys. PDF names are case-sensitive, so "title" would
// be a different entry.
QString Document::title() const { return info(QStringLiteral("Title")); }
QString Document::author() const { return info(QStringLiteral("Author")); }
QString Document::subject() const { return info(QStringLiteral("Subject")); }
QString Document::keywords() const { return info(QStringLiteral("Keywords")); }
QString Document::creator() const { return info(QStringLiteral("Creator")); }
QString Document::producer() const { return info(QStringLiteral("Producer")); }
bool Document::setTitle(const QString &value) { return setInfo(QStringLiteral("Title"), value); }
bool Document::setAuthor(const QString &value) { return setInfo(QStringLiteral("Author"), value); }
bool Document::setSubject(const QString &value) { return setInfo(QStringLiteral("Subject"), value); }
bool Document::setKeywords(const QString &value) { return setInfo(QStringLiteral("Keywords"), value); }
bool Document::setCreator(const QString &value) { return setInfo(QStringLiteral("Creator"), value); }
bool Document::setProducer(const QString &value) { return setInfo(QStringLiteral("Producer"), value); }

bool Document::removeInfo()
{
    if (m_doc->locked) {
        return false;
    }
    // Drops the info dictionary as a whole, not single keys, so the dates go with the title and
    // the rest.
    m_doc->doc->getXRef()->removeDocInfo();
    return true;
}

QStringList Document::infoKeys() const
{
    QStringList keys;
    if (m_doc->locked) {
        return keys;
    }
    // The keys are read through a private copy of the cross-reference table. The info object below
    // is declared after it and so destroyed before it.
    std::unique_ptr<XRef> table = m_doc->doc->getXRef()->copy();
    if (!table) {
        return keys;
    }
    Object info = table->getDocInfo();
    // A document without an info dictionary gives an empty list, as a locked one does.
    if (info.isDict()) {
        Dict *dict = info.getDict();
        for (int i = 0; i < dict->getLength(); ++i) {
            keys.append(QString::fromLatin1(dict->getKey(i)));
        }
    }
    return keys;
}

QDateTime Document::date(const QString &key) const
{
    if (m_doc->locked) {
        return QDateTime();
    }
    // A missing key reaches convertDate() as an empty C string, not as a null pointer.
    return convertDate(info(key).toLatin1().constData());
}

QDateTime Document::creationDate() const { return date(QStringLiteral("CreationDate")); }
QDateTime Document::modificationDate() const { return date(QStringLiteral("ModDate")); }

bool Document::setDate(const QString &key, const QDateTime &value)
{
    if (m_doc->locked) {
        return false;
    }
    // Info dates are stored as text in PDF's own date format, so the value is converted before it
    // is set.
    m_doc->doc->setDocInfoStringEntry(key.toLatin1().constData(), dateTimeToPdfDate(value));
    return true;
}

bool Document::setCreationDate(const QDateTime &value) { return setDate(QStringLiteral("CreationDate"), value); }
bool Document::setModificationDate(const QDateTime &value) { return setDate(QStringLiteral("ModDate"), value); }

QString Document::metadata() const
{
    // A null catalog is an ordinary case here and in the getters below, answered with an empty or
    // default result.
    Catalog *cat = m_doc->catalog();
    if (!cat) {
        return QString();
    }
    std::unique_ptr<GooString> text = cat->readMetadata();
    return text ? UnicodeParsedString(text.get()) : QString();
}

int Document::numPages() const
{
    return m_doc->catalog() ? m_doc->doc->getNumPages() : 0;
}

Page *Document::page(int index) const
{
    // The catalog is tested first, so the page count is asked only of a document that has one.
    // With three pages, indexes 0 to 2 pass.
    if (!m_doc->catalog() || index < 0 || index >= m_doc->doc->getNumPages()) {
        return nullptr;
    }
    Page *p = new Page(m_doc, index);
    // Whether the core has this page is known only after the wrapper is built. One without a core
    // page is deleted here, so callers get null and not an empty page.
    if (!p->m_page->corePage) {
        delete p;
        return nullptr;
    }
    return p;
}

Page *Document::page(const QString &label) const
{
    Catalog *cat = m_doc->catalog();
    if (!cat) {
        return nullptr;
    }
    int index = 0;
    // A label may be stored in a one-byte encoding or in Unicode. The Latin-1 form is tried first;
    // a label with characters outside Latin-1 can match only in the second attempt.
    GooString latin(label.toLatin1().toStdString());
    if (!cat->labelToIndex(&latin, &index)) {
        std::unique_ptr<GooString> unicode = QStringToUnicodeGooString(label);
        if (!cat->labelToIndex(unicode.get(), &index)) {
            return nullptr;
        }
    }
    // The int argument selects the other overload, which checks the range again and builds the
    // page.
    return page(index);
}

Document::PageMode Document::pageMode() const
{
    Catalog *cat = m_doc->catalog();
    // The core's number is cast straight to PageMode, so both enumerations must keep the same
    // values. No catalog counts as 0, and anything outside 1 to 5 becomes UseNone.
    const int mode = cat ? static_cast<int>(cat->getPageMode()) : 0;
    return mode >= 1 && mode <= 5 ? static_cast<PageMode>(mode) : UseNone;
}

Document::PageLayout Document::pageLayout() const
{
    Catalog *cat = m_doc->catalog();
    const int layout = cat ? static_cast<int>(cat->getPageLayout()) : 0;
    // The same scheme as pageMode(), with 1 to 6 accepted: a 7 from the core would give NoLayout.
    return layout >= 1 && layout <= 6 ? static_cast<PageLayout>(layout) : NoLayout;
}

Qt::LayoutDirection Document::textDirection() const
{
    Catalog *cat = m_doc->catalog();
    ViewerPreferences *prefs = cat ? cat->getViewerPreferences() : nullptr;
    if (!prefs) {
        return Qt::LayoutDirectionAuto;
    }
    // There is no default branch: any other direction leaves the switch and gives
    // LayoutDirectionAuto.
    switch (prefs->getDirection()) {
    case ViewerPreferences::directionL2R:
        return Qt::LeftToRight;
    case ViewerPreferences::directionR2L:
        return Qt::RightToLeft;
    }
    return Qt::LayoutDirectionAuto;
}

Document::PdfVersion Document::getPdfVersion() const
{
    const int headerMajor = m_doc->doc->getPDFMajorVersion();
    const int headerMinor = m_doc->doc->getPDFMinorVersion();
    Catalog *cat = m_doc->catalog();
    if (!cat) {
        return { headerMajor, headerMinor };
    }
    const int catMajor = cat->getVersionMajor();
    const int catMinor = cat->getVersionMinor();
    if (catMajor > headerMajor) {
        return { catMajor, catMinor };
    }
    if (headerMajor > catMajor) {
        return { headerMajor, headerMinor };
    }
    return { headerMajor, std::max(headerMinor, catMinor) };
}

// This group asks the core document directly, with no test of the lock or the catalog.
bool Document::isEncrypted() const { return m_doc->doc->isEncrypted(); }
bool Document::isLinearized() const { return m_doc->doc->isLinearized(false); }
bool Document::okToPrint() const { return m_doc->doc->okToPrint(); }
bool Document::okToPrintHighRes() const { return m_doc->doc->okToPrintHighRes(); }
bool Document::okToChange() const { return m_doc->doc->okToChange(); }
bool Document::okToCopy() const { return m_doc->doc->okToCopy(); }
bool Document::okToAddNotes() const { return m_doc->doc->okToAddNotes(); }
bool Document::okToFillForm() const { return m_doc->doc->okToFillForm(); }
// Creating a field both alters the document and works on its form, so both permissions are
// required.
bool Document::okToCreateFormFields() const { return okToFillForm() && okToChange(); }
bool Document::okToExtractForAccessibility() const { return m_doc->doc->okToAccessibility(); }
bool Document::okToAssemble() const { return m_doc->doc->okToAssemble(); }

Document::FormType Document::formType() const
{
    Catalog *cat = m_doc->catalog();
    // As with the page mode, the number is cast, and anything but 1 or 2 counts as no form.
    const int type = cat ? static_cast<int>(cat->getFormType()) : 0;
    return type == 1 || type == 2 ? static_cast<FormType>(type) : NoForm;
}

QList<int> Document::formCalculateOrder() const
{
    QList<int> result;
    Catalog *cat = m_doc->catalog();
    Form *form = cat ? cat->getForm() : nullptr;
    if (!form || form->getCalculateOrder().empty()) {
        return result;
    }
    // Called for its effect, as the result is dropped: the widgets must have their IDs before
    // getID() reads them below.
    m_doc->formWithWidgetIds();
    for (const Ref ref : form->getCalculateOrder()) {
        // A reference that matches no widget is skipped, so the result can be shorter than the
        // form's own order.
        if (FormWidget *widget = form->findWidgetByRef(ref)) {
            result.append(int(widget->getID()));
        }
    }
    return result;
}

void Document::applyResetFormsLink(const LinkResetForm &link)
{
    Catalog *cat = m_doc->catalog();
    Form *form = cat ? cat->getForm() : nullptr;
    if (!form) {
        return;
    }
    std::vector<std::string> fields;
    for (const QString &name : link.fields()) {
        // Field names are passed to the core as UTF-8.
        fields.push_back(name.toStdString());
    }
    form->reset(fields, link.isExclude());
}

QStringList Document::scripts() const
{
    QStringList result;
    Catalog *cat = m_doc->catalog();
    if (!cat) {
        return result;
    }
    const int n = cat->numJS();
    for (int i = 0; i < n; ++i) {
        const QString script = UnicodeParsedString(cat->getJS(i));
        // Empty scripts are left out, so a position in the result need not be the script's index
        // in the catalog.
        if (!script.isEmpty()) {
            result.append(script);
        }
    }
    return result;
}

Link *Document::additionalAction(DocumentAdditionalActionsType type) const
{
    Catalog *cat = m_doc->catalog();
    // The range test guards the cast below, since the five values 0 to 4 are used as the core's
    // own enumeration.
    if (!cat || type < 0 || type >= 5) {
        return nullptr;
    }
    std::unique_ptr<::LinkAction> action = cat->getAdditionalAction(static_cast<Catalog::DocumentAdditionalActionsType>(type));
    // A document action has no area on a page, hence the empty rectangle. The core action is freed
    // when this function returns, so the wrapper can't rely on it afterwards.
    return action ? wrapLinkAction(action.get(), m_doc, QRectF()) : nullptr;
}

bool Document::getPdfId(QByteArray *permanentId, QByteArray *updateId) const
{
    GooString permanent;
    GooString update;
    // A null argument tells the core that this ID isn't wanted. The caller's arrays are written
    // only on success and keep their old content otherwise.
    const bool ok = m_doc->doc->getID(permanentId ? &permanent : nullptr, updateId ? &update : nullptr);
    if (ok) {
        if (permanentId) {
            *permanentId = QByteArray(permanent.c_str());
        }
        if (updateId) {
            *updateId = QByteArray(update.c_str());
        }
    }
    return ok;
}

bool Document::hasEmbeddedFiles() const
{
    Catalog *cat = m_doc->catalog();
    return cat && cat->numEmbeddedFiles() > 0;
}

QList<EmbeddedFile *> Document::embeddedFiles() const
{
    // The list is a copy, but its pointers are the ones DocumentData holds; deleting one would
    // leave a dangling entry there.
    return m_doc->embeddedFiles;
}

QList<OutlineItem> Document::outline() const
{
    return OutlineItem::topLevelItems(m_doc);
}

LinkDestination *Document::linkDestination(const QString &name)
{
    if (!m_doc->catalog()) {
        return nullptr;
    }
    // This string and the data below are gone when the function returns, so the destination must
    // take what it needs while it is constructed.
    std::unique_ptr<GooString> namedDest = QStringToGooString(name);
    const LinkDestinationData data(nullptr, namedDest.get(), m_doc, false);
    return new LinkDestination(data);
}

bool Document::hasOptionalContent() const
{
    Catalog *cat = m_doc->catalog();
    OCGs *ocgs = cat ? cat->getOptionalContent() : nullptr;
    return ocgs && ocgs->hasOCGs();
}

OptContentModel *Document::optionalContentModel()
{
    // Built on first use and then kept, so repeated calls give the same model. A null result isn't
    // remembered: the next call asks the catalog again.
    if (!m_doc->optContentModel) {
        Catalog *cat = m_doc->catalog();
        OCGs *ocgs = cat ? cat->getOptionalContent() : nullptr;
        if (!ocgs) {
            return nullptr;
        }
        m_doc->optContentModel = new OptContentModel(ocgs, nullptr);
    }
    return m_doc->optContentModel;
}

PSConverter *Document::psConverter() const
{
    // Nothing here keeps the new converter, so the caller has to delete it, and before the
    // document.
    return new PSConverter(m_doc);
}

PDFConverter *Document::pdfConverter() const
{
    return new PDFConverter(m_doc);
}

void Document::setRenderBackend(RenderBackend backend) { m_doc->renderBackend = backend; }
Document::RenderBackend Document::renderBackend() const { return static_cast<RenderBackend>(m_doc->renderBackend); }

QSet<Document::RenderBackend> Document::availableRenderBackends()
{
    return { SplashBackend, QPainterBackend };
}

void Document::setRenderHint(RenderHint hint, bool on)
{
    if (on) {
        m_doc->hints |= hint;
    } else {
        // Clears one bit and leaves the others: with hints at 0x3, turning off AntialiasText gives
        // 0x3 & ~0x2 = 0x1.
        m_doc->hints &= ~static_cast<int>(hint);
    }
}

Document::RenderHints Document::renderHints() const { return RenderHints::fromInt(m_doc->hints); }
void Document::setPaperColor(const QColor &color) { m_doc->paperColor = color; }
QColor Document::paperColor() const { return m_doc->paperColor; }
// Colour profiles have no effect here: the setters ignore their argument and the getters return
// null, in line with isCmsAvailable().
void Document::setColorDisplayProfile(void *) { }
void Document::setColorDisplayProfileName(const QString &) { }
void *Document::colorRgbProfile() const { return nullptr; }
void *Document::colorDisplayProfile() const { return nullptr; }
bool Document::xrefWasReconstructed() const { return m_doc->xrefReconstructed; }
void Document::setXRefReconstructedCallback(const std::function<void()> &callback) { m_doc->xrefReconstructedCallback = callback; }

bool isOverprintPreviewAvailable()
{
    return true;
}

// Lets callers find out beforehand that the profile functions above do nothing.
bool isCmsAvailable()
{
    return false;
}

}
