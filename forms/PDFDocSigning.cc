/*
 * Signs a document by saving it with a gap for the signature and filling that gap afterwards.
 * signDocument attaches a signature value with placeholder Contents and ByteRange, saves to a
 * temporary file, and reopens that file to find where the value's object lies. updateOffsets then
 * writes the real ByteRange, the bytes on both sides of the gap are hashed, and updateSignature
 * puts the hex signature into the gap. No step after the save may change the file's length or move
 * a byte, since the offsets are part of what is signed. The target is replaced only at the end, by
 * a rename.
 */
#include "forms/PDFDocSigning.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotWidget.h"
#include "annotations/DefaultAppearance.h"
#include "base/DateInfo.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "interpreter/GfxResources.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Room for the signature in bytes. As a hex string it takes two digits per byte plus the brackets,
// so the gap is 20002 characters wide.
constexpr int placeholderBytes = 10000;
// Ten digits wide, so a real offset of up to ten digits can be written over it without changing
// the length.
constexpr long long placeholderOffset = 9999999999LL;
constexpr size_t hashChunk = 65536;
// Bounds the recursion of skipValue, so deeply nested text fails instead of using up the stack.
constexpr int maxNesting = 64;

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

// strchr also matches the terminating null of its string, so '\0' counts as a delimiter too.
// Scanning code tests for white space first or stops at either kind.
bool isDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

// A small scanner over one object's text, enough to find where the values of
// a dictionary's keys lie without being misled by strings that contain
// lookalike text.
class ObjectTextScanner
{
public:
    explicit ObjectTextScanner(const std::string &textA) : text(textA) { }

    // Comments count as white space and run to the end of their line, so a key inside a comment is
    // not taken for a real one.
    void skipWhite()
    {
        while (pos < text.size()) {
            if (isWhite(text[pos])) {
                ++pos;
            } else if (text[pos] == '%') {
                while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') {
                    ++pos;
                }
            } else {
                break;
            }
        }
    }

    // A regular token (number, keyword, or the body of a name).
    std::string regularToken()
    {
        // Returns an empty string, without moving, when the position is at white space, a
        // delimiter or the end.
        const size_t start = pos;
        while (pos < text.size() && !isWhite(text[pos]) && !isDelimiter(text[pos])) {
            ++pos;
        }
        return text.substr(start, pos - start);
    }

    // pos may equal the text's size, which gives false, but must not exceed it: compare throws for
    // a start past the end.
    bool at(const char *literal) const { return text.compare(pos, std::strlen(literal), literal) == 0; }

    // Skips one value; false when the text is not well formed.
    bool skipValue(int depth = 0)
    {
        if (depth > maxNesting) {
            return false;
        }
        skipWhite();
        if (pos >= text.size()) {
            return false;
        }
        const char c = text[pos];
        // Brackets nest inside a string and a backslash hides the character after it. In (a\)b(c))
        // the count goes 1, 2, 1, 0: the escaped bracket is passed over and the string ends at the
        // last one.
        if (c == '(') {
            int nesting = 0;
            for (; pos < text.size(); ++pos) {
                if (text[pos] == '\\') {
                    ++pos;
                } else if (text[pos] == '(') {
                    ++nesting;
                } else if (text[pos] == ')' && --nesting == 0) {
                    ++pos;
                    return true;
                }
            }
            return false;
        }
        // Tested before the single '<', or a dictionary would be read as a hex string.
        if (at("<<")) {
            pos += 2;
            for (;;) {
                skipWhite();
                if (at(">>")) {
                    pos += 2;
                    return true;
                }
                // Each key must be a name. This test also ends the loop when the text runs out
                // before the closing brackets.
                if (pos >= text.size() || text[pos] != '/') {
                    return false;
                }
                ++pos;
                regularToken();
                if (!skipValue(depth + 1)) {
                    return false;
                }
            }
        }
        if (c == '<') {
            const size_t close = text.find('>', pos);
            if (close == std::string::npos) {
                return false;
            }
            pos = close + 1;
            return true;
        }
        if (c == '[') {
            ++pos;
            for (;;) {
                skipWhite();
                if (pos < text.size() && text[pos] == ']') {
                    ++pos;
                    return true;
                }
                // At the end of the text skipValue fails, which ends the loop for an array that is
                // not closed.
                if (!skipValue(depth + 1)) {
                    return false;
                }
            }
        }
        if (c == '/') {
            ++pos;
            regularToken();
            return true;
        }
        if (isDelimiter(c)) {
            return false;
        }
        const std::string token = regularToken();
        // "n g R" is one value.
        if (!token.empty() && token.find_first_not_of("0123456789") == std::string::npos) {
            // A number may start a reference, so two more tokens are looked at. For "12 0 R" the
            // position ends after the R; for "0 1234 5678" no R follows, so it goes back to just
            // after the 0 and 1234 is left as the next value.
            const size_t save = pos;
            skipWhite();
            const std::string generation = regularToken();
            skipWhite();
            if (!generation.empty() && generation.find_first_not_of("0123456789") == std::string::npos && at("R")
                && (pos + 1 >= text.size() || isWhite(text[pos + 1]) || isDelimiter(text[pos + 1]))) {
                ++pos;
            } else {
                pos = save;
            }
        }
        return !token.empty();
    }

    const std::string &text;
    size_t pos = 0;
};

// A half-open range of positions in the object's text. npos in start means the key was not found.
struct ValueSpan
{
    size_t start = std::string::npos;
    size_t end = std::string::npos;
};

// The spans of the values of Contents and ByteRange in the text of "n g obj
// << ... >>"; false when the text is no dictionary object.
bool findSignatureValues(const std::string &text, ValueSpan *contents, ValueSpan *byteRange)
{
    // Object and generation number are stepped over without a check; only the word obj and the
    // opening of a dictionary are required.
    ObjectTextScanner scanner(text);
    scanner.skipWhite();
    scanner.regularToken();
    scanner.skipWhite();
    scanner.regularToken();
    scanner.skipWhite();
    if (scanner.regularToken() != "obj") {
        return false;
    }
    scanner.skipWhite();
    if (!scanner.at("<<")) {
        return false;
    }
    scanner.pos += 2;
    for (;;) {
        scanner.skipWhite();
        // A complete dictionary gives true even when a key is missing, so callers must test the
        // spans for npos.
        if (scanner.at(">>")) {
            return true;
        }
        if (scanner.pos >= text.size() || text[scanner.pos] != '/') {
            return false;
        }
        ++scanner.pos;
        const std::string key = scanner.regularToken();
        scanner.skipWhite();
        const size_t start = scanner.pos;
        if (!scanner.skipValue()) {
            return false;
        }
        ValueSpan *target = key == "Contents" ? contents : key == "ByteRange" ? byteRange : nullptr;
        // The first occurrence of a key wins. In "7 0 obj << /Contents <00> >>" the Contents span
        // is 21 to 25, brackets included.
        if (target && target->start == std::string::npos) {
            target->start = start;
            target->end = scanner.pos;
        }
    }
}

// The integers of an array text "[a b c d]"; false for anything else.
bool parseIntegerArray(const std::string &text, std::vector<long long> *values)
{
    ObjectTextScanner scanner(text);
    scanner.skipWhite();
    if (!scanner.at("[")) {
        return false;
    }
    ++scanner.pos;
    for (;;) {
        scanner.skipWhite();
        if (scanner.at("]")) {
            return true;
        }
        const std::string token = scanner.regularToken();
        // Eighteen digits fit in a long long, so stoll can't overflow. Signs and decimal points
        // are refused.
        if (token.empty() || token.size() > 18 || token.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        values->push_back(std::stoll(token));
    }
}

// fseeko takes an off_t, which can hold larger offsets than the long of fseek on platforms where
// long is narrower.
bool seekTo(FILE *f, long long offset)
{
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// The temporary file the signed document is written to before it replaces
// the target: created exclusively beside it, removed unless committed.
class SigningTempFile
{
public:
    explicit SigningTempFile(const std::string &target) : targetName(target)
    {
        // The name lies in the target's directory because rename can't move a file between file
        // systems.
        name = target + ".XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            name.clear();
            return;
        }
        // mkstemp's 0600 would make the signed file private.
        const mode_t mask = umask(0);
        // The mask can only be read by setting it, so it is set to zero and put back at once. With
        // a mask of 022 the file gets 0666 & ~022 = 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file = fdopen(fd, "w+b");
        // Without a stream the descriptor must be closed by hand. The name is kept, so the
        // destructor still removes the empty file.
        if (!file) {
            close(fd);
        }
    }

    ~SigningTempFile()
    {
        if (file) {
            fclose(file);
        }
        if (!name.empty()) {
            unlink(name.c_str());
        }
    }

    // A copy would close the same stream and unlink the same path a second time.
    SigningTempFile(const SigningTempFile &) = delete;
    SigningTempFile &operator=(const SigningTempFile &) = delete;

    FILE *get() const { return file; }
    const std::string &path() const { return name; }

    // Flushes, syncs and closes the file, then renames it over the target.
    bool commit()
    {
        if (!file) {
            return false;
        }
        bool ok = fflush(file) == 0 && fsync(fileno(file)) == 0;
        // fclose comes first in the expression so that the file is closed even when the flush or
        // sync failed. Its own result counts too, as closing can report a late write error.
        ok = fclose(file) == 0 && ok;
        file = nullptr;
        // On failure the name is kept, so the destructor removes the temporary file and the target
        // stays as it was.
        if (!ok || rename(name.c_str(), targetName.c_str()) != 0) {
            return false;
        }
        // An empty name tells the destructor that there is nothing left to unlink.
        name.clear();
        return true;
    }

private:
    std::string targetName;
    std::string name;
    FILE *file = nullptr;
};

}

std::string findPdfFontNameToUseForSigning(Form *form)
{
    // Each family is first looked up among the form's fonts and then added if absent, before the
    // next one is tried. Arial is therefore reached only when Helvetica can be neither found nor
    // added.
    for (const char *family : { "Helvetica", "Arial" }) {
        std::string name = form->findFontInDefaultResources(family, "");
        if (!name.empty()) {
            return name;
        }
        Form::AddFontResult added = form->addFontToDefaultResources(family, "", false);
        if (!added.fontName.empty()) {
            return added.fontName;
        }
    }
    error(internalError, -1, "Form::findPdfFontNameToUseForSigning: No suitable font found'");
    return std::string();
}

char *writePaddedOffset(char *text, long long value)
{
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%lld", value);
    // An eleventh digit would have to be dropped.
    if (length <= 0 || length > 10) {
        return nullptr;
    }
    // Finds the next placeholder from text onwards and returns the position behind it, so that
    // chained calls fill the placeholders in turn.
    char *slot = std::strstr(text, "9999999999");
    if (!slot) {
        return nullptr;
    }
    // Blanks fill the rest of the slot: 1234 becomes the four digits and six spaces. White space
    // between array elements has no meaning, so the number reads the same.
    std::memset(slot, ' ', 10);
    std::memcpy(slot, digits, static_cast<size_t>(length));
    return slot + 10;
}

bool hashFileRange(FILE *f, CryptoSign::SigningInterface *handler, long long start, long long end)
{
    // The range is half open. An empty one succeeds and feeds nothing to the handler.
    if (!handler || !f || start < 0 || end < start) {
        return false;
    }
    std::vector<unsigned char> buffer(hashChunk);
    for (long long position = start; position < end;) {
        // The last piece is shorter: a range of 150000 bytes is read as 65536, 65536 and 18928.
        const size_t want = static_cast<size_t>(std::min<long long>(static_cast<long long>(hashChunk), end - position));
        // The seek is also what C requires between writing and reading on one stream. A short read
        // counts as failure, since a hash of fewer bytes would not match the ByteRange.
        if (!seekTo(f, position) || fread(buffer.data(), 1, want, f) != want) {
            return false;
        }
        handler->appendData(buffer.data(), static_cast<int>(want));
        position += static_cast<long long>(want);
    }
    return true;
}

bool FormWidgetSignature::createSignature(Object &vObj, Ref vRef, const GooString &name, int placeholderLength,
                                          const GooString *reason, const GooString *location, CryptoSign::SignatureType type)
{
    vObj.dictSet("Type", Object(objName, "Sig"));
    vObj.dictSet("Filter", Object(objName, "Adobe.PPKLite"));
    vObj.dictSet("SubFilter", Object(objName, CryptoSign::subFilterName(type)));
    vObj.dictSet("Name", Object(std::make_unique<GooString>(name)));
    vObj.dictSet("M", Object(timeToDateString(nullptr)));
    if (reason && !reason->empty()) {
        vObj.dictSet("Reason", Object(std::make_unique<GooString>(*reason)));
    }
    if (location && !location->empty()) {
        vObj.dictSet("Location", Object(std::make_unique<GooString>(*location)));
    }
    // The zero bytes only reserve space. Their hex form has the exact width that updateSignature
    // later overwrites.
    vObj.dictSet("Contents",
                 Object(objHexString, std::make_unique<GooString>(std::string(static_cast<size_t>(std::max(0, placeholderLength)), '\0'))));
    // The leading 0 is already final, because the first signed range starts at the beginning of
    // the file. The other three numbers are known only after saving.
    auto *range = new Array(xref);
    range->add(Object(0LL));
    range->add(Object(placeholderOffset));
    range->add(Object(placeholderOffset));
    range->add(Object(placeholderOffset));
    vObj.dictSet("ByteRange", Object(range));

    // The value belongs to the field; for a field that is its own widget the
    // two dictionaries are one.
    Object *target = field ? field->getObj() : &obj;
    const Ref targetRef = field ? field->getRef() : ref;
    if (target->isDict()) {
        // The field points to the value by reference and is marked modified, so that an
        // incremental save writes it out with its new V entry.
        target->dictSet("V", Object(vRef));
        xref->setModifiedObject(target, targetRef);
    }
    return true;
}

bool FormWidgetSignature::getObjectStartEnd(const GooString &filename, int objectNumber, long long *objStart,
                                            long long *objEnd, const std::optional<GooString> &ownerPassword,
                                            const std::optional<GooString> &userPassword)
{
    // The saved file is parsed afresh because only its own cross-reference table knows where the
    // object was written. The passwords are needed if that file is encrypted.
    PDFDoc newDoc(std::make_unique<GooString>(filename), ownerPassword, userPassword);
    if (!newDoc.isOk() || !newDoc.getXRef()) {
        return false;
    }
    XRef *table = newDoc.getXRef();
    XRefEntry *entry = table->getEntry(objectNumber, false);
    // An object inside an object stream has no text of its own in the file, so there would be
    // nothing to patch.
    if (!entry || entry->type != xrefEntryUncompressed) {
        return false;
    }
    *objStart = entry->offset;
    long long end = -1;
    Object fetched = table->fetch(objectNumber, entry->gen, 0, &end);
    if (!fetched.isDict() || end <= *objStart) {
        return false;
    }
    *objEnd = end;
    return true;
}

bool FormWidgetSignature::updateOffsets(FILE *f, long long objStart, long long objEnd, long long *sigStart, long long *sigEnd,
                                        long long *fileSize)
{
    if (!f || fseeko(f, 0, SEEK_END) != 0) {
        return false;
    }
    const long long size = ftello(f);
    if (size < 0) {
        return false;
    }
    *fileSize = size;
    // The end is cut to the file size, and the length is bounded before it is used to allocate the
    // buffer.
    objEnd = std::min(objEnd, size);
    if (objStart < 0 || objStart >= objEnd || objEnd - objStart > 0x7FFFFFFE) {
        return false;
    }
    std::string text(static_cast<size_t>(objEnd - objStart), '\0');
    if (!seekTo(f, objStart) || fread(text.data(), 1, text.size(), f) != text.size()) {
        return false;
    }
    ValueSpan contents;
    ValueSpan byteRange;
    // Contents must be a hex string, so a '<' that is not the start of a dictionary. The gap is
    // the whole string with its brackets.
    if (!findSignatureValues(text, &contents, &byteRange) || contents.start == std::string::npos
        || byteRange.start == std::string::npos || text[contents.start] != '<' || text.compare(contents.start, 2, "<<") == 0) {
        return false;
    }
    *sigStart = objStart + static_cast<long long>(contents.start);
    *sigEnd = objStart + static_cast<long long>(contents.end);
    std::string range = text.substr(byteRange.start, byteRange.end - byteRange.start);
    char *cursor = range.data();
    // With the gap from 1000 to 21002 in a file of 30000 bytes, the array becomes 0, 1000, 21002
    // and 8998. A null cursor carries a failed write through the remaining rounds to the check
    // below.
    for (long long value : { *sigStart, *sigEnd, size - *sigEnd }) {
        cursor = cursor ? writePaddedOffset(cursor, value) : nullptr;
    }
    std::vector<long long> values;
    // Read back what was written: the gap must be exactly the string and the
    // second range must end at the end of the file.
    if (!cursor || !parseIntegerArray(range, &values) || values.size() != 4 || values[0] != 0 || values[1] != *sigStart
        || values[2] != *sigEnd || values[2] + values[3] != size) {
        return false;
    }
    // The new array text is as long as the old one, so the object is written back over itself and
    // nothing behind it moves.
    text.replace(byteRange.start, range.size(), range);
    return seekTo(f, objStart) && fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0;
}

bool FormWidgetSignature::updateSignature(FILE *f, long long sigStart, long long sigEnd, const std::vector<unsigned char> &signature)
{
    // The hex string must fill the gap exactly: 10000 bytes give 20002 characters. A shorter one
    // would leave old digits behind and a longer one would overwrite signed bytes.
    if (!f || static_cast<long long>(signature.size()) * 2 + 2 != sigEnd - sigStart) {
        return false;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(signature.size() * 2 + 2);
    text.push_back('<');
    for (unsigned char byte : signature) {
        // The high half of the byte comes first, so 0x3f is written as 3f.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    text.push_back('>');
    return seekTo(f, sigStart) && fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0;
}

std::optional<int> FormWidgetSignature::signDocument(const std::string &saveFilename, const std::string &certNickname,
                                                     const std::string &password, const GooString *reason,
                                                     const GooString *location, const std::optional<GooString> &ownerPassword,
                                                     const std::optional<GooString> &userPassword)
{
    using CryptoSign::SigningError;
    // Failures are returned as the int value of the error; an empty optional means that the
    // document was signed.
    auto code = [](SigningError e) { return std::optional<int>(static_cast<int>(e)); };
    std::unique_ptr<CryptoSign::Backend> backend = CryptoSign::Factory::createActive();
    if (!backend) {
        return code(SigningError::InternalError);
    }
    if (certNickname.empty()) {
        error(internalError, -1, "signDocument: Empty nickname");
        return code(SigningError::KeyMissing);
    }
    std::unique_ptr<CryptoSign::SigningInterface> handler = backend->makeSigningHandler(certNickname, HashAlgorithm::Sha256);
    std::unique_ptr<X509CertificateInfo> certificate = handler ? handler->signerCertificateInfo() : nullptr;
    if (!certificate) {
        error(internalError, -1, "signDocument: error getting signature info");
        return code(SigningError::KeyMissing);
    }
    const GooString signerName(certificate->getSubjectInfo().commonName);
    FormFieldSignature *signatureField = parent();
    // The field gets the certificate before the widget's appearance is updated, and both happen
    // before the save, so the file holds the updated look.
    signatureField->setCertificateInfo(certificate);
    updateWidgetAppearance();

    Object vObj(new Dict(xref));
    // The value needs its reference first, because createSignature stores that in the field.
    const Ref vRef = xref->addIndirectObject(vObj);
    createSignature(vObj, vRef, signerName, placeholderBytes, reason, location, handler->producedSignatureType());

    // Everything is written to a file of our own beside the target, which
    // replaces the target only once it holds the complete signed document.
    SigningTempFile temp(saveFilename);
    if (!temp.get()) {
        error(ioError, -1, "signDocument: error saving to file \"{0:s}\"", saveFilename.c_str());
        return code(SigningError::WriteFailed);
    }
    {
        // The flush matters beyond error checking: getObjectStartEnd opens the file by its path
        // and would not see bytes still held in this stream's buffer. From here on, an early
        // return lets temp delete its file and leaves the target untouched.
        FileOutStream out(temp.get(), 0);
        if (doc->saveAs(&out, forcedIncremental) != 0 || fflush(temp.get()) != 0 || ferror(temp.get())) {
            error(ioError, -1, "signDocument: error saving to file \"{0:s}\"", saveFilename.c_str());
            return code(SigningError::WriteFailed);
        }
    }
    long long objStart = 0;
    long long objEnd = 0;
    if (!getObjectStartEnd(GooString(temp.path()), vRef.num, &objStart, &objEnd, ownerPassword, userPassword)) {
        error(ioError, -1, "signDocument: unable to get signature object offsets");
        return code(SigningError::InternalError);
    }
    long long sigStart = 0;
    long long sigEnd = 0;
    long long fileSize = 0;
    // Must come before hashing, because the ByteRange lies inside the hashed bytes.
    if (!updateOffsets(temp.get(), objStart, objEnd, &sigStart, &sigEnd, &fileSize)) {
        error(ioError, -1, "signDocument: unable update byte range");
        return code(SigningError::WriteFailed);
    }
    // Covers the file from its start to the gap and from behind the gap to its end. Only the
    // Contents string is left out, since it can't be part of its own signature.
    if (!hashFileRange(temp.get(), handler.get(), 0, sigStart) || !hashFileRange(temp.get(), handler.get(), sigEnd, fileSize)) {
        return code(SigningError::InternalError);
    }
    auto result = handler->signDetachedData(password);
    if (std::holds_alternative<SigningError>(result)) {
        return code(std::get<SigningError>(result));
    }
    std::vector<unsigned char> signature = std::move(std::get<std::vector<unsigned char>>(result));
    // The gap can't grow any more, because its position and width are already signed.
    if (signature.size() > static_cast<size_t>(placeholderBytes)) {
        error(internalError, -1, "signature too large");
        return code(SigningError::InternalError);
    }
    // Zero bytes fill the signature up to the reserved size, as updateSignature accepts only an
    // exact fit.
    signature.resize(placeholderBytes, 0);
    if (!updateSignature(temp.get(), sigStart, sigEnd, signature)) {
        error(ioError, -1, "signDocument: unable update signature");
        return code(SigningError::WriteFailed);
    }
    if (!temp.commit()) {
        error(ioError, -1, "signDocument: error saving to file \"{0:s}\"", saveFilename.c_str());
        return code(SigningError::WriteFailed);
    }
    signatureField->setSignature(std::move(signature));
    return std::nullopt;
}

std::optional<int> FormWidgetSignature::signDocumentWithAppearance(
    const std::string &saveFilename, const std::string &certNickname, const std::string &password, const GooString *reason,
    const GooString *location, const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
    const GooString &signatureText, const GooString &signatureTextLeft, double fontSize, double leftFontSize,
    std::unique_ptr<AnnotColor> &&fontColor, double borderWidth, std::unique_ptr<AnnotColor> &&borderColor,
    std::unique_ptr<AnnotColor> &&backgroundColor)
{
    const auto failed = std::optional<int>(static_cast<int>(CryptoSign::SigningError::InternalError));
    FormFieldSignature *signatureField = parent();
    if (!widget || !signatureField) {
        return failed;
    }
    // The current look is kept so that it can be put back after signing; an empty string stands
    // for no default appearance.
    const std::string previousAppearance =
        signatureField->getDefaultAppearance() ? signatureField->getDefaultAppearance()->toStr() : std::string();
    std::unique_ptr<AnnotAppearanceCharacs> previousCharacs =
        widget->getAppearCharacs() ? widget->getAppearCharacs()->copy() : nullptr;
    std::unique_ptr<AnnotBorder> previousBorder = widget->getBorder() ? widget->getBorder()->copy() : nullptr;
    // Fetched before the widget is touched, so this failure needs nothing restored.
    Form *form = doc->getCatalog()->getCreateForm();
    if (!form) {
        return failed;
    }

    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    getRect(&x1, &y1, &x2, &y2);
    const int rotation = widget->getAppearCharacs() ? widget->getAppearCharacs()->getRotation() : 0;
    // Turned by a quarter, the text runs along the other side: a rectangle 200 wide and 50 high is
    // laid out as 50 by 200.
    const bool turned = rotation == 90 || rotation == 270;
    const double width = turned ? y2 - y1 : x2 - x1;
    const double height = turned ? x2 - x1 : y2 - y1;

    auto border = std::make_unique<AnnotBorderArray>();
    border->assignWidth(borderWidth);
    widget->setBorder(std::move(border));

    if (!signatureText.empty() || !signatureTextLeft.empty()) {
        const std::string fontName = findPdfFontNameToUseForSigning(form);
        if (fontName.empty()) {
            // Only the border has been replaced on the widget by this point, so it alone is put
            // back.
            widget->setBorder(previousBorder ? previousBorder->copy() : nullptr);
            return failed;
        }
        GfxResources *resources = form->getDefaultResources();
        std::shared_ptr<GfxFont> font = resources ? resources->lookupFont(fontName.c_str()) : nullptr;
        // A size of 0 asks for one that fits. Each text gets half the width: with width 200,
        // height 50 and border 2 that is (200 - 4 - 4) / 2 = 96 by 46.
        if (fontSize == 0) {
            fontSize = Annot::calculateFontSize(form, font.get(), &signatureText, (width - 2 * borderWidth - 4) / 2,
                                                height - 2 * borderWidth, false);
        }
        if (leftFontSize == 0) {
            leftFontSize = Annot::calculateFontSize(form, font.get(), &signatureTextLeft, (width - 2 * borderWidth - 4) / 2,
                                                    height - 2 * borderWidth, false);
        }
        const DefaultAppearance appearance(Object(objName, fontName.c_str()), fontSize, std::move(fontColor));
        signatureField->setDefaultAppearance(appearance.toAppearanceString()->toStr());
        form->ensureFontsForAllCharacters(&signatureText, fontName);
        form->ensureFontsForAllCharacters(&signatureTextLeft, fontName);
    }

    Object emptyDict(new Dict(xref));
    auto characs = std::make_unique<AnnotAppearanceCharacs>(emptyDict.getDict());
    characs->setBorderColor(std::move(borderColor));
    characs->setBackColor(std::move(backgroundColor));
    widget->setAppearCharacs(std::move(characs));
    // Texts and left font size must be on the field before the appearance is generated, which in
    // turn must happen before signDocument saves the file.
    signatureField->setCustomAppearanceContent(signatureText);
    signatureField->setCustomAppearanceLeftContent(signatureTextLeft);
    signatureField->setCustomAppearanceLeftFontSize(leftFontSize);
    widget->generateFieldAppearance();
    widget->updateAppearanceStream();

    // SigFlags go into the saved file, so the AcroForm is marked changed.
    Object *acroForm = doc->getCatalog()->getAcroForm();
    if (acroForm->isDict()) {
        acroForm->dictSet("SigFlags", Object(3));
        doc->getCatalog()->setAcroFormModified();
    }

    // The result is held back so that the clean-up below runs after failure as well as success.
    const std::optional<int> result =
        signDocument(saveFilename, certNickname, password, reason, location, ownerPassword, userPassword);

    // Default appearance, colours and border return to the saved values and the custom texts are
    // emptied. The appearance is rebuilt last, so it shows the restored settings in the open
    // document; the signed file is already written and is not affected.
    signatureField->setDefaultAppearance(previousAppearance);
    signatureField->setCustomAppearanceContent(GooString());
    signatureField->setCustomAppearanceLeftContent(GooString());
    widget->setAppearCharacs(std::move(previousCharacs));
    widget->setBorder(std::move(previousBorder));
    widget->generateFieldAppearance();
    widget->updateAppearanceStream();
    return result;
}
