/*
 * Reads PDF file specifications, which name a file and may carry its contents, and builds new
 * ones. A FileSpec takes its name at construction but keeps only a reference to the embedded
 * stream; getEmbeddedFile fetches that on first use and wraps it in an EmbFile, which reads its
 * parameters at once and its bytes when saved. The platform name is likewise looked up on demand
 * and cached. newFileSpecObject goes the other way and builds the dictionary layout the
 * constructor reads.
 */
#include "document/FileSpec.h"

#include "base/Error.h"
#include "base/GooFile.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// The first string among keys of a dictionary specification.
Object firstStringEntry(const Object *fileSpec, std::initializer_list<const char *> keys)
{
    // A value of another type is passed over, not treated as an error: with a number under UF and
    // (a.pdf) under F, the result is a.pdf.
    for (const char *key : keys) {
        Object value = fileSpec->dictLookup(key);
        if (value.isString()) {
            return value;
        }
    }
    return Object();
}

std::unique_ptr<GooString> copyOfString(const Object &obj)
{
    return obj.isString() ? obj.getString()->copy() : nullptr;
}

} // namespace

Object getFileSpecName(const Object *fileSpec)
{
    if (fileSpec->isString()) {
        return fileSpec->copy();
    }
    if (fileSpec->isDict()) {
        return firstStringEntry(fileSpec, { "UF", "F", "DOS", "Mac", "Unix" });
    }
    return Object();
}

Object getFileSpecNameForPlatform(const Object *fileSpec)
{
    if (fileSpec->isString()) {
        return fileSpec->copy();
    }
    Object name;
    if (fileSpec->isDict()) {
        name = firstStringEntry(fileSpec, { "UF", "F", "Unix" });
    }
    if (!name.isString()) {
        error(syntaxError, -1, "Illegal file spec");
        return Object();
    }
    return name;
}

EmbFile::EmbFile(Object &&efStream) : m_objStr(std::move(efStream))
{
    if (!m_objStr.isStream()) {
        return;
    }
    Dict *dict = m_objStr.streamGetDict();
    Object subtype = dict->lookup("Subtype");
    if (subtype.isName()) {
        m_mimetype = std::make_unique<GooString>(subtype.getName());
    }
    Object params = dict->lookup("Params");
    if (params.isDict()) {
        m_modDate = copyOfString(params.dictLookup("ModDate"));
        m_createDate = copyOfString(params.dictLookup("CreationDate"));
        Object size = params.dictLookup("Size");
        if (size.isInt()) {
            m_size = size.getInt();
        }
        m_checksum = copyOfString(params.dictLookup("CheckSum"));
    }
}

EmbFile::~EmbFile() = default;

bool EmbFile::save(const std::string &path)
{
    FILE *f = openFile(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    // The file is closed even after a failed write, and the result of fclose counts too, because
    // buffered bytes may fail to reach the disk only then.
    const bool written = save2(f);
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

bool EmbFile::save2(FILE *f)
{
    if (!m_objStr.isStream()) {
        return false;
    }
    Stream *str = m_objStr.getStream();
    if (!str->reset()) {
        return false;
    }
    unsigned char buffer[4096];
    bool good = true;
    size_t n = 0;
    int c;
    while ((c = str->getChar()) != EOF) {
        buffer[n++] = static_cast<unsigned char>(c);
        if (n == sizeof(buffer)) {
            // After a failed write good stays false and later writes are skipped, while the loop
            // still drains the stream. 10000 bytes go out as 4096, 4096 and, after the loop, 1808.
            good = good && std::fwrite(buffer, 1, n, f) == n;
            n = 0;
        }
    }
    // With n at 0, as for an empty stream, fwrite returns 0 and the comparison holds, so having
    // nothing to write is a success.
    good = good && std::fwrite(buffer, 1, n, f) == n;
    str->close();
    return good && !std::ferror(f);
}

FileSpec::FileSpec(const Object *fileSpecA) : fileSpec(fileSpecA->copy())
{
    Object name = getFileSpecName(fileSpecA);
    if (!name.isString()) {
        error(syntaxError, -1, "Invalid FileSpec");
        ok = false;
        return;
    }
    fileName = name.getString()->copy();

    if (fileSpec.isDict()) {
        Object ef = fileSpec.dictLookup("EF");
        if (ef.isDict()) {
            // Looked up without resolving, because getEmbeddedFile needs the reference itself to
            // fetch the stream later.
            fileStream = ef.dictLookupNF("F").copy();
            if (!fileStream.isRef()) {
                ok = false;
                fileStream.setToNull();
                error(syntaxError, -1, "Invalid FileSpec: Embedded file stream is not an indirect reference");
                return;
            }
        }
        desc = copyOfString(fileSpec.dictLookup("Desc"));
    }
}

FileSpec::~FileSpec() = default;

EmbFile *FileSpec::getEmbeddedFile()
{
    if (!ok || !fileSpec.isDict()) {
        return nullptr;
    }
    if (!embFile) {
        embFile = std::make_unique<EmbFile>(fileStream.fetch(fileSpec.getDict()->getXRef()));
    }
    return embFile.get();
}

GooString *FileSpec::getFileNameForPlatform()
{
    // A missing name is not cached, so each further call searches and reports again.
    if (!platformFileName) {
        Object name = getFileSpecNameForPlatform(&fileSpec);
        if (name.isString()) {
            platformFileName = name.getString()->copy();
        }
    }
    return platformFileName.get();
}

Object FileSpec::newFileSpecObject(XRef *xref, GooFile *file, const std::string &fileName)
{
    const long long size = file->size();

    Object params(new Dict(xref));
    params.dictSet("Size", Object(size));

    Object streamDict(new Dict(xref));
    streamDict.dictSet("Length", Object(size));
    streamDict.dictSet("Params", std::move(params));

    auto *stream = new FileStream(file, 0, false, size, std::move(streamDict));
    stream->setEncryptOnWrite(true);
    // The stream is registered first because EF must hold a reference to it; the FileSpec
    // constructor refuses anything else under F.
    const Ref streamRef = xref->addIndirectObject(Object(stream));

    Object efDict(new Dict(xref));
    efDict.dictSet("F", Object(streamRef));

    Object fileSpecDict(new Dict(xref));
    fileSpecDict.dictSet("Type", Object(objName, "Filespec"));
    fileSpecDict.dictSet("UF", Object(std::string(fileName)));
    fileSpecDict.dictSet("EF", std::move(efDict));
    return fileSpecDict;
}
