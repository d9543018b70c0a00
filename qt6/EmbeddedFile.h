/*
 * Declares the frontend's view of one attached file, which keeps the core types out of sight
 * behind a pointer to EmbeddedFileData.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "qt6/Export.h"

namespace Veldrin {

class EmbeddedFileData;

// A file attached to the document; the document owns these.
class VELDRIN_QT6_EXPORT EmbeddedFile
{
public:
    // Takes the record.
    explicit EmbeddedFile(EmbeddedFileData &data);
    ~EmbeddedFile();
    // Copying is off because the destructor deletes the record, and two copies would delete it
    // twice.
    EmbeddedFile(const EmbeddedFile &) = delete;
    EmbeddedFile &operator=(const EmbeddedFile &) = delete;

    QString name() const;
    QString description() const;
    int size() const;
    QDateTime modDate() const;
    QDateTime createDate() const;
    QByteArray checksum() const;
    QString mimeType() const;
    QByteArray data();
    bool isValid() const;

private:
    EmbeddedFileData *m_embeddedFile;
};

}
