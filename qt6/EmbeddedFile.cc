/*
 * Answers questions about one attached file by reading the core specification held in its
 * EmbeddedFileData. Name and description need only a valid specification, while the size, the
 * dates, the MIME type and the contents go through embFile() and need the embedded stream as well.
 * Whatever is lacking comes back as an empty value, or as -1 for the size.
 */
#include "qt6/EmbeddedFile.h"

#include "qt6/Conversions.h"
#include "qt6/EmbeddedFilePrivate.h"
#include "syntax/Stream.h"

namespace Veldrin {

EmbeddedFile::EmbeddedFile(EmbeddedFileData &data) : m_embeddedFile(&data) { }

// The wrapper owns the record and the record owns the core specification, so both go here.
EmbeddedFile::~EmbeddedFile()
{
    delete m_embeddedFile;
}

bool EmbeddedFile::isValid() const
{
    return m_embeddedFile->fileSpec && m_embeddedFile->fileSpec->isOk();
}

QString EmbeddedFile::name() const
{
    return isValid() ? UnicodeParsedString(m_embeddedFile->fileSpec->getFileName()) : QString();
}

QString EmbeddedFile::description() const
{
    return isValid() ? UnicodeParsedString(m_embeddedFile->fileSpec->getDescription()) : QString();
}

int EmbeddedFile::size() const
{
    EmbFile *ef = m_embeddedFile->embFile();
    return ef ? ef->size() : -1;
}

QDateTime EmbeddedFile::modDate() const
{
    EmbFile *ef = m_embeddedFile->embFile();
    return ef && ef->modDate() ? convertDate(ef->modDate()->c_str()) : QDateTime();
}

QDateTime EmbeddedFile::createDate() const
{
    EmbFile *ef = m_embeddedFile->embFile();
    return ef && ef->createDate() ? convertDate(ef->createDate()->c_str()) : QDateTime();
}

QByteArray EmbeddedFile::checksum() const
{
    EmbFile *ef = m_embeddedFile->embFile();
    if (!ef || !ef->checksum()) {
        return QByteArray();
    }
    return QByteArray::fromRawData(ef->checksum()->data(), static_cast<qsizetype>(ef->checksum()->size()));
}

QString EmbeddedFile::mimeType() const
{
    EmbFile *ef = m_embeddedFile->embFile();
    return ef && ef->mimeType() ? QString::fromUtf8(ef->mimeType()->c_str()) : QString();
}

QByteArray EmbeddedFile::data()
{
    EmbFile *ef = m_embeddedFile->embFile();
    if (!ef) {
        return QByteArray();
    }
    Object *obj = ef->streamObject();
    if (!obj->isStream()) {
        return QByteArray();
    }
    // Each call reads the stream again and returns bytes of its own, so the result can outlive
    // this object.
    std::vector<unsigned char> bytes = obj->getStream()->toUnsignedChars(4096, 4096);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}
