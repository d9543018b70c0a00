#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

#include "base/GooString.h"
#include "qt6/Export.h"
#include "qt6/FormField.h"
#include "syntax/Object.h"

class FormWidget;
class Page;
class X509CertificateInfo;

namespace Veldrin {

class DocumentData;

// The state of a form field wrapper: only where its widget is; every value
// is read from and written to the core widget.
class FormFieldData
{
public:
    FormFieldData(DocumentData *doc, ::Page *p, ::FormWidget *w);
    ~FormFieldData();
    FormFieldData(const FormFieldData &) = delete;
    FormFieldData &operator=(const FormFieldData &) = delete;

    VELDRIN_QT6_EXPORT static ::FormWidget *getFormWidget(const FormField *field);

    DocumentData *documentData;
    ::Page *corePage;
    ::FormWidget *widget;
    QRectF widgetRect;
};

// What a push button's icon carries: a reference on the source widget's
// dictionary (so the icon outlives its document safely) and the widget's
// object, by which a button of the same document recognises it.
class FormFieldIconData
{
public:
    VELDRIN_QT6_EXPORT static FormFieldIconData *getData(const FormFieldIcon &icon);

    Object dict;
    Ref ref = Ref::INVALID();
};

class CertificateInfoPrivate
{
public:
    struct EntityInfo
    {
        QString commonName;
        QString emailAddress;
        QString organization;
        QString distinguishedName;
    };

    EntityInfo issuerInfo;
    EntityInfo subjectInfo;
    QString nickName;
    QByteArray certificateData;
    QByteArray serialNumber;
    QByteArray publicKey;
    QDateTime validityStart;
    QDateTime validityEnd;
    int publicKeyType = 0;
    int publicKeyStrength = 0;
    unsigned char keyUsageExtensions = 0;
    int version = 0;
    bool isSelfSigned = false;
    bool isNull = true;
    bool isQualified = false;
    int certificateType = 0;
    int keyLocation = 0;
};

// The frontend description of a core certificate record; null gives the
// default (null) description.
VELDRIN_QT6_EXPORT CertificateInfoPrivate *certificateInfoFromCore(const X509CertificateInfo *info);

class SignatureValidationInfoPrivate
{
public:
    explicit SignatureValidationInfoPrivate(CertificateInfo &&info) : certificateInfo(std::move(info)) { }

    int signatureStatus = 0;
    int certificateStatus = 7;
    CertificateInfo certificateInfo;
    QByteArray signature;
    QString signerName;
    QString signerSubjectDN;
    QString location;
    QString reason;
    int hashAlgorithm = 0;
    time_t signingTime = 0;
    QList<qint64> signedRangeBounds;
    qint64 fileLength = 0;
};

// Overwrites the bytes of a string or byte array that no other copy shares;
// a shared one is left alone (wiping it would only detach this copy).
void wipeUnshared(QString &s);
void wipeUnshared(QByteArray &bytes);
// Overwrites and empties a temporary copy of a secret.
void wipeSecretCopy(std::string &s);
// The UTF-8 bytes of a secret; the conversion's own buffer is wiped.
std::string secretUtf8(const QString &s);

}
