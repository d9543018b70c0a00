#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Document.h"
#include "qt6/Export.h"

class Form;
class QIODevice;

namespace Veldrin {

class EmbeddedFile;
class OptContentModel;

// The state of one Document. Other frontend objects keep a raw pointer to it;
// an unlock therefore replaces its contents, never the record itself.
class DocumentData : public GlobalParamsIniter
{
public:
    DocumentData(const QString &filePath, const QByteArray &ownerPassword, const QByteArray &userPassword);
    DocumentData(QIODevice *device, const QByteArray &ownerPassword, const QByteArray &userPassword);
    DocumentData(const QByteArray &fileContents, const QByteArray &ownerPassword, const QByteArray &userPassword);
    ~DocumentData();
    DocumentData(const DocumentData &) = delete;
    DocumentData &operator=(const DocumentData &) = delete;

    // Opens the core document again from the same source with other
    // passwords; on success the record takes it over with default settings.
    bool reopen(const QByteArray &ownerPassword, const QByteArray &userPassword);

    void collectEmbeddedFiles();
    void onXRefReconstructed();
    // The catalog when the document is open and unlocked.
    Catalog *catalog() const;
    // The interactive form, with every widget's ID given: a widget gets its
    // ID only when the widgets of its page are collected, and answers 0
    // before. Null without a form.
    Form *formWithWidgetIds() const;

    // The folder whose fonts every load copies into the font directory,
    // "assets:/share/fonts" unless a test swaps in a tree of its own.
    VELDRIN_QT6_EXPORT static void setFontAssetRoot(const QString &root);
    VELDRIN_QT6_EXPORT static QString fontAssetRoot();

    std::unique_ptr<PDFDoc> doc;
    QString filePath;
    QIODevice *device = nullptr;
    QByteArray fileContents;
    bool locked = false;
    int renderBackend = 0;
    QList<EmbeddedFile *> embeddedFiles;
    QPointer<OptContentModel> optContentModel;
    QColor paperColor = Qt::white;
    int hints = 0;
    bool xrefReconstructed = false;
    std::function<void()> xrefReconstructedCallback;

private:
    void applyDefaults();
    std::unique_ptr<PDFDoc> openCore(const QByteArray &ownerPassword, const QByteArray &userPassword);
    void clearEmbeddedFiles();
};

// Copies the asset fonts into the application-data font directory and tells
// the core where it is; exposed for the tests.
VELDRIN_QT6_EXPORT void setUpFontDirectory();

}
