#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class GooFile;
class XRef;

// An embedded file stream with the parameters its dictionary gives. The file
// name it came with is the caller's data; nothing here opens or runs it.
class VELDRIN_EXPORT EmbFile
{
public:
    // Takes over the stream object (anything else gives a file that is not ok).
    explicit EmbFile(Object &&efStream);
    ~EmbFile();
    EmbFile(const EmbFile &) = delete;
    EmbFile &operator=(const EmbFile &) = delete;

    // Params Size; -1 when absent.
    int size() const { return m_size; }
    const GooString *modDate() const { return m_modDate.get(); }
    const GooString *createDate() const { return m_createDate.get(); }
    const GooString *checksum() const { return m_checksum.get(); }
    const GooString *mimeType() const { return m_mimetype.get(); }
    Object *streamObject() { return &m_objStr; }
    Stream *stream() { return isOk() ? m_objStr.getStream() : nullptr; }
    bool isOk() const { return m_objStr.isStream(); }

    // Writes the decoded bytes to a new file at path. False when the file
    // cannot be opened, the stream cannot be read or a write fails.
    bool save(const std::string &path);
    // The same to an open file, which is neither flushed nor closed.
    bool save2(FILE *f);

private:
    int m_size = -1;
    std::unique_ptr<GooString> m_createDate;
    std::unique_ptr<GooString> m_modDate;
    std::unique_ptr<GooString> m_checksum;
    std::unique_ptr<GooString> m_mimetype;
    Object m_objStr;
};

// A file specification: a file name, and possibly the file itself embedded.
class VELDRIN_EXPORT FileSpec
{
public:
    explicit FileSpec(const Object *fileSpecA);
    ~FileSpec();
    FileSpec(const FileSpec &) = delete;
    FileSpec &operator=(const FileSpec &) = delete;

    bool isOk() const { return ok; }
    const GooString *getFileName() const { return fileName.get(); }
    const GooString *getDescription() const { return desc.get(); }
    const Object *getFileSpecObject() const { return &fileSpec; }

    // Owned by the FileSpec; null when not ok or not a dictionary.
    EmbFile *getEmbeddedFile();
    // The name for this platform (UF, F or Unix), as stored; null when none.
    GooString *getFileNameForPlatform();

    // A Filespec dictionary embedding file under fileName; the stream reads
    // from file when the document is written, so file must outlive that.
    static Object newFileSpecObject(XRef *xref, GooFile *file, const std::string &fileName);

private:
    bool ok = true;
    Object fileSpec;
    std::unique_ptr<GooString> fileName;
    std::unique_ptr<GooString> platformFileName;
    Object fileStream;
    std::unique_ptr<EmbFile> embFile;
    std::unique_ptr<GooString> desc;
};

// The name of a file specification (a string, or UF, F, DOS, Mac or Unix of a
// dictionary) as a string object, or none.
VELDRIN_EXPORT Object getFileSpecName(const Object *fileSpec);
// The same for this platform (UF, F or Unix); reports anything else.
VELDRIN_EXPORT Object getFileSpecNameForPlatform(const Object *fileSpec);
