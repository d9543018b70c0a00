/*
 * Opens a PDF and gives access to its metadata, pages, actions, attachments and render settings.
 * Objects come only from the static load functions, which return null when the file can't be used.
 * A document that still needs a password is returned locked, and most content stays out of reach
 * until unlock() succeeds. The state lives in one DocumentData, to which the pages, links and
 * converters made from it also point, so the document has to outlive them.
 */
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "qt6/Export.h"
#include "qt6/FontInfo.h"

class QIODevice;

namespace Veldrin {

class DocumentData;
class EmbeddedFile;
// Signatures.
class FormFieldSignature;
class Link;
class LinkDestination;
class LinkResetForm;
class OptContentModel;
class OutlineItem;
class PDFConverter;
class PSConverter;
class Page;

// A PDF document, from a file, bytes or a QIODevice. The caller owns it;
// everything taken from it (pages, links, fonts, converters...) must be
// destroyed before it, or at least no longer used after it.
class VELDRIN_QT6_EXPORT Document
{
public:
    enum RenderBackend
    {
        SplashBackend = 0,
        QPainterBackend = 1
    };

    // One bit per hint, so that they combine: AntialiasShapes with AntialiasText is 0x1 | 0x2 =
    // 0x3.
    enum RenderHint
    {
        AntialiasShapes = 0x1,
        AntialiasText = 0x2,
        HintText = 0x4,
        HintTextSlightly = 0x8,
        PreviewOverprint = 0x10,
        SolidThinLines = 0x20,
        ShapedThinLines = 0x40,
        NoPaperFill = 0x80,
        WidgetAnnotationsOnly = 0x100
    };
    using RenderHints = QFlags<RenderHint>;

    // The core's page mode is cast to these numbers, so they must stay equal to it. A new value
    // also needs the upper bound of 5 in pageMode() raised.
    enum PageMode
    {
        UseNone = 0,
        UseOutlines = 1,
        UseThumbs = 2,
        FullScreen = 3,
        UseOC = 4,
        UseAttachments = 5
    };

    // Cast from the core's number as well; pageLayout() accepts 1 to 6.
    enum PageLayout
    {
        NoLayout = 0,
        SinglePage = 1,
        OneColumn = 2,
        TwoColumnLeft = 3,
        TwoColumnRight = 4,
        TwoPageLeft = 5,
        TwoPageRight = 6
    };

    // Also cast from the core; formType() turns other numbers into NoForm.
    enum FormType
    {
        NoForm = 0,
        AcroForm = 1,
        XfaForm = 2
    };

    // Cast the other way, from here to the core's enumeration. additionalAction() turns down
    // anything outside 0 to 4.
    enum DocumentAdditionalActionsType
    {
        WillClose = 0,
        WillSave = 1,
        DidSave = 2,
        WillPrint = 3,
        DidPrint = 4
    };

    // For PDF 1.7, major is 1 and minor is 7. The values are filled in by position, so the order
    // of the members matters.
    struct PdfVersion
    {
        int major;
        int minor;
    };

    // Null means that the file can't be used at all. An encrypted file that neither password opens
    // still gives a Document, so test isLocked() as well as the pointer.
    static Document *load(const QString &filePath, const QByteArray &ownerPassword = QByteArray(), const QByteArray &userPassword = QByteArray());
    static Document *load(QIODevice *device, const QByteArray &ownerPassword = QByteArray(), const QByteArray &userPassword = QByteArray());
    static Document *loadFromData(const QByteArray &fileContents, const QByteArray &ownerPassword = QByteArray(), const QByteArray &userPassword = QByteArray());

    ~Document();
    // A copy would share m_doc, and both destructors would delete it.
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    bool isLocked() const;
    // The locked state after the attempt: false means unlocked.
    bool unlock(const QByteArray &ownerPassword, const QByteArray &userPassword);

    // Empty for a missing key and for a locked document alike; isLocked() tells the two apart.
    QString info(const QString &key) const;
    bool setInfo(const QString &key, const QString &value);
    QString title() const;
    QString author() const;
    QString subject() const;
    QString keywords() const;
    QString creator() const;
    QString producer() const;
    bool setTitle(const QString &value);
    bool setAuthor(const QString &value);
    bool setSubject(const QString &value);
    bool setKeywords(const QString &value);
    bool setCreator(const QString &value);
    bool setProducer(const QString &value);
    // Removes every info entry at once, dates included. False means that the document is locked.
    bool removeInfo();
    QStringList infoKeys() const;
    QDateTime date(const QString &key) const;
    QDateTime creationDate() const;
    QDateTime modificationDate() const;
    bool setDate(const QString &key, const QDateTime &value);
    bool setCreationDate(const QDateTime &value);
    bool setModificationDate(const QDateTime &value);
    QString metadata() const;

    // Zero when there is no catalog, so a loop over the pages simply doesn't run.
    int numPages() const;
    // The index is 0-based. The page is new on each call and belongs to the caller; null when the
    // index is out of range or the page can't be had.
    Page *page(int index) const;
    // Looks up the label that a viewer shows, not the position: page(3) is the fourth page, while
    // page("3") is the one labelled 3.
    Page *page(const QString &label) const;
    PageMode pageMode() const;
    PageLayout pageLayout() const;
    Qt::LayoutDirection textDirection() const;
    PdfVersion getPdfVersion() const;
    bool isEncrypted() const;
    bool isLinearized() const;
    bool okToPrint() const;
    bool okToPrintHighRes() const;
    bool okToChange() const;
    bool okToCopy() const;
    bool okToAddNotes() const;
    bool okToFillForm() const;
    bool okToCreateFormFields() const;
    bool okToExtractForAccessibility() const;
    bool okToAssemble() const;
    FormType formType() const;
    // The widget IDs of the form's calculation order; empty without a form.
    QList<int> formCalculateOrder() const;
    QStringList scripts() const;
    // Null when the document has no action of this type.
    Link *additionalAction(DocumentAdditionalActionsType type) const;
    // Either pointer may be null if that ID isn't wanted. On false, neither array is touched.
    bool getPdfId(QByteArray *permanentId, QByteArray *updateId) const;

    bool hasEmbeddedFiles() const;
    // The objects stay with the document; the caller must not delete them.
    QList<EmbeddedFile *> embeddedFiles() const;
    QList<FontInfo> fonts() const;
    FontIterator *newFontIterator(int startPage = 0) const;
    QByteArray fontData(const FontInfo &font) const;
    QList<OutlineItem> outline() const;
    // Null only without a catalog: the name isn't checked here, so an unknown one still gives an
    // object.
    LinkDestination *linkDestination(const QString &name);
    bool hasOptionalContent() const;
    // Owned by the document; null without an optional-content configuration.
    OptContentModel *optionalContentModel();

    // New wrappers of every signature field; the caller owns them.
    std::vector<FormFieldSignature *> signatures() const;

    // Resets the link's fields (or all others, when it excludes them).
    void applyResetFormsLink(const LinkResetForm &link);

    // Each call makes a new converter, which the caller deletes.
    PSConverter *psConverter() const;
    PDFConverter *pdfConverter() const;

    void setRenderBackend(RenderBackend backend);
    RenderBackend renderBackend() const;
    static QSet<RenderBackend> availableRenderBackends();
    // Stored once for the whole document, not per page. Other hints keep their state.
    void setRenderHint(RenderHint hint, bool on = true);
    RenderHints renderHints() const;
    void setPaperColor(const QColor &color);
    QColor paperColor() const;
    // This function and the next three do nothing useful without colour management: profiles are
    // ignored, and null comes back.
    void setColorDisplayProfile(void *outputProfile);
    void setColorDisplayProfileName(const QString &name);
    void *colorRgbProfile() const;
    void *colorDisplayProfile() const;

    bool xrefWasReconstructed() const;
    // Can be installed only after loading has returned; xrefWasReconstructed() can be asked at any
    // time.
    void setXRefReconstructedCallback(const std::function<void()> &callback);

private:
    // Private, because the load functions must first rule out null data.
    explicit Document(DocumentData *dataA);

    // Owned and deleted by the destructor. It isn't null, so the methods use it unchecked.
    DocumentData *m_doc;
};

// Installs the function that receives the library's diagnostics (null
// restores the default, which writes them with qDebug).
VELDRIN_QT6_EXPORT void setDebugErrorFunction(void (*function)(const QString &, const QVariant &), const QVariant &closure);
VELDRIN_QT6_EXPORT bool isOverprintPreviewAvailable();
VELDRIN_QT6_EXPORT bool isCmsAvailable();

// Needed so that two hints joined with | give RenderHints and not an int.
Q_DECLARE_OPERATORS_FOR_FLAGS(Document::RenderHints)

}
