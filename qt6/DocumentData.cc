/*
 * Opens the core PDF document from a byte buffer, a device or a file path, and holds what the
 * frontend attaches to it. The constructors set the defaults, which also copies the asset fonts
 * into place, and then open the core. reopen() opens the same source with other passwords and
 * swaps the result in only when it opened well. The embedded-file wrappers and the OptContentModel
 * go before the core they were made for. The catalog and the form are reached through accessors
 * that answer null while there is nothing to read.
 */
#include "qt6/DocumentData.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <QtDebug>

#include "document/Catalog.h"
#include "document/FileSpec.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "qt6/Conversions.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/EmbeddedFilePrivate.h"
#include "qt6/OptContentModel.h"
#include "qt6/QIODeviceStreams.h"
#include "syntax/Ciphers.h"
#include "syntax/Stream.h"

namespace Veldrin {

namespace {

QString &assetRoot()
{
    static QString root = QStringLiteral("assets:/share/fonts");
    return root;
}

// Copies one asset font unless an intact copy is there already. The copy is
// written under a temporary name and renamed, so a kill or a second process
// never leaves a half font under the real name.
void installFont(const QString &source, qint64 sourceSize, const QString &target)
{
    const QFileInfo present(target);
    // Intact means equal in size; the bytes are not compared.
    if (present.exists() && present.size() == sourceSize) {
        return;
    }
    // The random part keeps two processes from writing to the same temporary file.
    const QString temporary = target + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QFile::copy(source, temporary)) {
        QFile::remove(temporary);
        return;
    }
    if (QFileInfo(temporary).size() != sourceSize) {
        QFile::remove(temporary);
        return;
    }
    // QFile::rename does not overwrite, so an outdated copy has to go first.
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
    }
}

}

void DocumentData::setFontAssetRoot(const QString &root)
{
    assetRoot() = root;
}

QString DocumentData::fontAssetRoot()
{
    return assetRoot();
}

void setUpFontDirectory()
{
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a data location there is no font directory: "" + "/fonts"
    // would be the root of the file system.
    if (dataLocation.isEmpty()) {
        GlobalParams::setFontDir(std::string());
        return;
    }
    const QString fontDir = QDir(dataLocation + QStringLiteral("/fonts")).absolutePath();
    if (!QDir().mkpath(fontDir)) {
        GlobalParams::setFontDir(std::string());
        return;
    }
    // Set before the copying starts, so a font that fails to copy does not leave the core without
    // a directory.
    GlobalParams::setFontDir(fontDir.toUtf8().toStdString());

    struct Asset
    {
        QString path;
        QString name;
        qint64 size;
    };
    std::vector<Asset> assets;
    QDirIterator it(assetRoot(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        assets.push_back({ info.filePath(), info.fileName(), info.size() });
    }
    // Sub-folder entries land flat; sorting makes the same name found in two
    // folders resolve the same way on every load.
    std::sort(assets.begin(), assets.end(), [](const Asset &a, const Asset &b) { return a.path < b.path; });
    // With a/x.ttf of 100 bytes and b/x.ttf of 200, b comes second, differs in size and replaces
    // the copy of a; with equal sizes the first one stays.
    for (const Asset &asset : assets) {
        installFont(asset.path, asset.size, fontDir + QLatin1Char('/') + asset.name);
    }
}

DocumentData::DocumentData(const QString &filePathA, const QByteArray &ownerPassword, const QByteArray &userPassword)
    : GlobalParamsIniter(forwardCoreError), filePath(filePathA)
{
    // Defaults come first: opening may rebuild the cross-reference table and set
    // xrefReconstructed, which applyDefaults() would reset to false.
    applyDefaults();
    doc = openCore(ownerPassword, userPassword);
}

// The device is kept as a plain pointer and is not deleted with the record; reopen() reads from it
// again.
DocumentData::DocumentData(QIODevice *deviceA, const QByteArray &ownerPassword, const QByteArray &userPassword)
    : GlobalParamsIniter(forwardCoreError), device(deviceA)
{
    applyDefaults();
    doc = openCore(ownerPassword, userPassword);
}

DocumentData::DocumentData(const QByteArray &fileContentsA, const QByteArray &ownerPassword, const QByteArray &userPassword)
    : GlobalParamsIniter(forwardCoreError), fileContents(fileContentsA)
{
    // The core reads from this buffer, so it must be the record's own.
    fileContents.detach();
    applyDefaults();
    doc = openCore(ownerPassword, userPassword);
}

DocumentData::~DocumentData()
{
    clearEmbeddedFiles();
    delete optContentModel.data();
    doc.reset();
}

// Leaves doc, locked and the embedded files alone, but drops any xrefReconstructedCallback.
void DocumentData::applyDefaults()
{
    renderBackend = 0;
    paperColor = Qt::white;
    hints = 0;
    xrefReconstructed = false;
    xrefReconstructedCallback = {};
    setUpFontDirectory();
}

// Takes the first source that is set: buffer, device, then path. The result is null for an
// unusable device or when no source is set, and a non-null document can still fail isOk().
std::unique_ptr<PDFDoc> DocumentData::openCore(const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    std::optional<GooString> owner(passwordBytes(ownerPassword));
    std::optional<GooString> user(passwordBytes(userPassword));
    // The core gets a pointer to this record, so the record has to stay at its address while the
    // core may call back.
    const std::function<void()> notify = [this] { onXRefReconstructed(); };
    std::unique_ptr<PDFDoc> core;
    if (!fileContents.isEmpty()) {
        auto *stream = new MemStream(fileContents.constData(), 0, fileContents.size(), Object(objNull));
        core = std::make_unique<PDFDoc>(stream, owner, user, notify);
    } else if (device) {
        const char *reason = nullptr;
        if (!QIODeviceInStream::isUsable(device, &reason)) {
            qWarning("Veldrin::Document::load: cannot read a document from the device: %s", reason);
        } else {
            auto *stream = new QIODeviceInStream(device, 0, false, device->size(), Object(objNull));
            core = std::make_unique<PDFDoc>(stream, owner, user, notify);
        }
    } else if (!filePath.isEmpty()) {
        core = std::make_unique<PDFDoc>(std::make_unique<GooString>(filePath.toLocal8Bit().toStdString()), owner, user, notify);
    }
    wipeSecret(owner->data(), owner->size());
    wipeSecret(user->data(), user->size());
    return core;
}

bool DocumentData::reopen(const QByteArray &ownerPassword, const QByteArray &userPassword)
{
    const bool previousReconstructed = xrefReconstructed;
    // The current document stays in place until the new one has opened, so wrong passwords leave
    // it usable as before.
    std::unique_ptr<PDFDoc> replacement = openCore(ownerPassword, userPassword);
    if (!replacement || !replacement->isOk()) {
        xrefReconstructed = previousReconstructed;
        return false;
    }
    clearEmbeddedFiles();
    delete optContentModel.data();
    doc = std::move(replacement);
    // applyDefaults() clears the flag, so its value is carried across the call.
    const bool reconstructed = xrefReconstructed;
    applyDefaults();
    xrefReconstructed = reconstructed;
    locked = false;
    // Has to follow the swap and the unlock: catalog() answers null while locked is set.
    collectEmbeddedFiles();
    return true;
}

void DocumentData::clearEmbeddedFiles()
{
    qDeleteAll(embeddedFiles);
    embeddedFiles.clear();
}

// Appends without clearing, so a second call needs clearEmbeddedFiles() first. Null specifications
// are skipped, which can make the list shorter than the core's count.
void DocumentData::collectEmbeddedFiles()
{
    Catalog *cat = catalog();
    if (!cat) {
        return;
    }
    const int n = cat->numEmbeddedFiles();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<FileSpec> spec = cat->embeddedFile(i);
        if (spec) {
            embeddedFiles.append(new EmbeddedFile(*new EmbeddedFileData(std::move(spec))));
        }
    }
}

void DocumentData::onXRefReconstructed()
{
    // Set before the callback runs, so the callback already sees it.
    xrefReconstructed = true;
    if (xrefReconstructedCallback) {
        xrefReconstructedCallback();
    }
}

Catalog *DocumentData::catalog() const
{
    if (!doc || locked) {
        return nullptr;
    }
    Catalog *cat = doc->getCatalog();
    return cat && cat->isOk() ? cat : nullptr;
}

Form *DocumentData::formWithWidgetIds() const
{
    Catalog *cat = catalog();
    Form *form = cat ? cat->getForm() : nullptr;
    if (!form) {
        return nullptr;
    }
    // Core pages count from 1. The returned widgets are dropped; the call is made for the IDs it
    // gives out.
    for (int i = 1; i <= doc->getNumPages(); ++i) {
        if (::Page *page = doc->getPage(i)) {
            page->getFormWidgets();
        }
    }
    return form;
}

}
