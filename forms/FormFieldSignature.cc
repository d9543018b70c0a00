/*
 * Reads signature fields and validates them with the active crypto backend. Validation checks the
 * byte ranges, hashes them into a handler, lets the handler judge the signature and, on request,
 * starts the certificate check, whose result is fetched later from the same handler. Findings
 * gather in one info object owned by the field, and its status also serves as a cache between
 * calls. A separate path pulls the signature's hex text out of the gap between the two signed
 * ranges and checks its form. Widgets forward to their field.
 */
#include <chrono>
#include <cstdio>
#include <limits>

#include "annotations/AnnotWidget.h"
#include "base/DateInfo.h"
#include "base/Error.h"
#include "document/PDFDoc.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "forms/SignatureInfo.h"
#include "syntax/Stream.h"

namespace {

// The largest single read while hashing; a buffer of this size lies on the stack, so memory use
// does not grow with the file.
constexpr int hashBlockSize = 4096;

// The bytes [start, start + length) of the stream, or nothing when they are
// not all there.
std::optional<std::string> readRange(BaseStream *stream, long long start, long long length)
{
    // The upper limit is that of int, because readBlock takes its size as one. A negative start or
    // length is refused before the string is allocated.
    if (start < 0 || length < 0 || length > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    stream->setPos(start);
    if (stream->readBlock(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(length)) != length) {
        return std::nullopt;
    }
    return bytes;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit accepts. Setting bit 0x20 turns capitals into small letters,
// so B and b both give 11.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Clamps to the limits of time_t, so a time too large for a narrow type becomes the nearest value
// it can hold instead of wrapping.
time_t toTimeT(long long seconds)
{
    if (seconds > static_cast<long long>(std::numeric_limits<time_t>::max())) {
        return std::numeric_limits<time_t>::max();
    }
    if (seconds < static_cast<long long>(std::numeric_limits<time_t>::min())) {
        return std::numeric_limits<time_t>::min();
    }
    return static_cast<time_t>(seconds);
}

}

FormFieldSignature::FormFieldSignature(PDFDoc *docA, Object &&dict, const Ref refA, FormField *parentA, std::set<int> *usedParents)
    : FormField(docA, std::move(dict), refA, parentA, usedParents, formSignature),
      signatureType(CryptoSign::SignatureType::unsigned_signature_field),
      signatureInfo(std::make_unique<SignatureInfo>())
{
    parseInfo();
}

FormFieldSignature::~FormFieldSignature() = default;

void FormFieldSignature::print(int indent)
{
    printf("%*s- (%d %d): [signature] terminal: %s children: %zu\n", indent, "", ref.num, ref.gen, terminal ? "Yes" : "No",
           terminal ? widgets.size() : children.size());
}

// Fills the field from its V dictionary. Without one the field counts as unsigned: the type stays
// as the constructor set it and hasSignatureDict is not set here.
void FormFieldSignature::parseInfo()
{
    if (!obj.isDict()) {
        return;
    }
    Object v = obj.dictLookup("V");
    if (!v.isDict()) {
        return;
    }
    hasSignatureDict = true;
    Object contents = v.dictLookup("Contents");
    if (contents.isString()) {
        const GooString *bytes = contents.getString();
        // The copy runs from begin to end and not up to a terminator, because the signature is
        // binary and may contain zero bytes.
        signature.assign(bytes->begin(), bytes->end());
    }
    byteRange = v.dictLookup("ByteRange");
    Object location = v.dictLookup("Location");
    if (location.isString()) {
        signatureInfo->setLocation(location.getString());
    }
    Object reason = v.dictLookup("Reason");
    if (reason.isString()) {
        signatureInfo->setReason(reason.getString());
    }
    Object time = v.dictLookup("M");
    if (time.isString()) {
        const time_t seconds = dateStringToTime(time.getString());
        // A result of -1 means the date could not be read, so no signing time is set from it. A
        // time found here can still be replaced by the one the handler reports during validation.
        if (seconds != static_cast<time_t>(-1)) {
            signatureInfo->setSigningTime(seconds);
        }
    }
    Object subFilter = v.dictLookup("SubFilter");
    if (subFilter.isName()) {
        signatureType = CryptoSign::signatureTypeFromSubFilter(subFilter.getName());
        const int value = static_cast<int>(signatureType);
        if (value >= 0 && value <= 3) {
            signatureInfo->setSubFilterSupport(true);
        }
    }
}

// Replaces only the bytes. Once a status has been stored, they are checked on the next validation
// only if forceRevalidation is set.
void FormFieldSignature::setSignature(std::vector<unsigned char> &&sig)
{
    signature = std::move(sig);
}

// The two owners swap, so afterwards the caller's pointer holds the previous certificate info.
void FormFieldSignature::setCertificateInfo(std::unique_ptr<X509CertificateInfo> &info)
{
    certificateInfo.swap(info);
}

// Shared exit for bad input. The status becomes a decoding error only if there was a signature
// dictionary, so an unsigned field keeps its old status. The callback still runs, which spares
// callers from waiting for it.
SignatureInfo *FormFieldSignature::failValidation(const char *message, const std::function<void()> &doneCallback)
{
    error(syntaxError, 0, message);
    if (hasSignatureDict) {
        signatureInfo->setSignatureValStatus(SIGNATURE_DECODING_ERROR);
    }
    if (doneCallback) {
        doneCallback();
    }
    return signatureInfo.get();
}

// The returned pointer belongs to the field. On all paths but the last the callback, if given,
// runs before this returns; on the last it is handed to the handler along with the certificate
// check.
SignatureInfo *FormFieldSignature::validateSignatureAsync(bool doVerifyCert, bool forceRevalidation, time_t validationTime,
                                                          bool ocspRevocationCheck, bool enableAIA,
                                                          const std::function<void()> &doneCallback)
{
    auto finish = [&] {
        if (doneCallback) {
            doneCallback();
        }
        return signatureInfo.get();
    };
    std::unique_ptr<CryptoSign::Backend> backend = CryptoSign::Factory::createActive();
    if (!backend) {
        return finish();
    }
    // A stored status is reused unless the caller forces a new check. The handler of the earlier
    // run stays in place, so its certificate result can still be queried.
    if (signatureInfo->getSignatureValStatus() != SIGNATURE_NOT_VERIFIED && !forceRevalidation) {
        return finish();
    }
    if (signature.empty()) {
        return failValidation("Invalid or missing Signature string", doneCallback);
    }
    if (!byteRange.isArray()) {
        return failValidation("Invalid or missing ByteRange array", doneCallback);
    }
    const int elements = byteRange.arrayGetLength();
    if (elements < 2) {
        return failValidation("Too few elements in ByteRange array", doneCallback);
    }

    // The handler must exist before hashing, as the signed bytes are fed into it. It is kept as a
    // member because validateSignatureResult asks it later.
    signatureHandler = backend->makeVerificationHandler(signature, signatureType);
    if (!signatureHandler) {
        return finish();
    }

    BaseStream *stream = doc ? doc->getBaseStream() : nullptr;
    if (!stream) {
        return failValidation("Illegal values in ByteRange array", doneCallback);
    }
    const long long fileLength = stream->getDataLength();
    // Every range is checked before any is hashed: they must lie in the file,
    // ascend and not overlap.
    std::vector<std::pair<long long, long long>> ranges;
    long long previousEnd = 0;
    // The array is read in pairs of offset and length, so [0 100 300 50] means bytes 0 to 99 and
    // 300 to 349.
    for (int k = 0; k + 1 < elements; k += 2) {
        Object offsetObj = byteRange.arrayGet(k);
        Object lengthObj = byteRange.arrayGet(k + 1);
        if (!offsetObj.isIntOrInt64() || !lengthObj.isIntOrInt64()) {
            return failValidation("Illegal values in ByteRange array", doneCallback);
        }
        const long long offset = offsetObj.getIntOrInt64();
        const long long length = lengthObj.getIntOrInt64();
        // The end is tested by subtraction, so that large values cannot overflow in offset +
        // length. For a file of 350 bytes the range 300, 50 just fits, while 300, 51 is refused. A
        // range may start exactly where the previous one ended.
        if (offset < 0 || offset >= fileLength || length < 0 || length > fileLength || length > fileLength - offset
            || offset < previousEnd) {
            return failValidation("Illegal values in ByteRange array", doneCallback);
        }
        previousEnd = offset + length;
        ranges.emplace_back(offset, length);
    }
    for (const auto &[offset, length] : ranges) {
        // hashSignedDataBlock reads from the current position, so each range has to be sought
        // first.
        stream->setPos(offset);
        if (!hashSignedDataBlock(signatureHandler.get(), length)) {
            return failValidation("Illegal values in ByteRange array", doneCallback);
        }
    }

    // An unsupported SubFilter ends here before the handler is asked for a verdict, and the stored
    // status stays as it was.
    if (!signatureInfo->isSubfilterSupported()) {
        error(unimplementedFeature, 0, "Unable to validate this type of signature");
        return finish();
    }

    const SignatureValidationStatus status = signatureHandler->checkSignature();
    signatureInfo->setSignatureValStatus(status);
    signatureInfo->setSignerName(signatureHandler->signerCommonName());
    signatureInfo->setSubjectDN(signatureHandler->signerSubjectDN());
    signatureInfo->setHashAlgorithm(signatureHandler->digestAlgorithm());
    const auto signingTime = signatureHandler->signingTimeValue();
    // A zero time means the handler has none to report, so the time read from the dictionary is
    // kept.
    if (signingTime.time_since_epoch().count() != 0) {
        signatureInfo->setSigningTime(
            toTimeT(std::chrono::duration_cast<std::chrono::seconds>(signingTime.time_since_epoch()).count()));
    }
    signatureInfo->setCertificateInfo(signatureHandler->signerCertificateInfo());

    // The certificate check is started only for a valid signature and only on request.
    if (status != SIGNATURE_VALID || !doVerifyCert) {
        return finish();
    }
    const std::chrono::system_clock::time_point when(std::chrono::seconds(static_cast<long long>(validationTime)));
    signatureHandler->validateCertificateAsync(when, ocspRevocationCheck, enableAIA, doneCallback);
    return signatureInfo.get();
}

// Needs a handler from an earlier validation. Before the first one, or if the backend gave none,
// the answer is the generic error.
CertificateValidationStatus FormFieldSignature::validateSignatureResult()
{
    if (!signatureHandler) {
        return CERTIFICATE_GENERIC_ERROR;
    }
    return signatureHandler->certificateValidationResult();
}

// Feeds length bytes to the handler in blocks: 10000 bytes go as 4096, 4096 and 1808. An empty
// range counts as success, since there is nothing to hash.
bool FormFieldSignature::hashSignedDataBlock(CryptoSign::VerificationInterface *handler, long long length)
{
    if (!handler || length <= 0) {
        return true;
    }
    BaseStream *stream = doc ? doc->getBaseStream() : nullptr;
    if (!stream) {
        return false;
    }
    unsigned char buffer[hashBlockSize];
    long long remaining = length;
    while (remaining > 0) {
        const int want = remaining >= hashBlockSize ? hashBlockSize : static_cast<int>(remaining);
        const int got = stream->readBlock(buffer, want);
        if (got > 0) {
            handler->appendData(buffer, got);
        }
        // A short read means the file ends too early. The bytes that did arrive have already been
        // hashed, so the caller must give up this handler's result.
        if (got < want) {
            return false;
        }
        remaining -= got;
    }
    return true;
}

// Returns start and end of both ranges, so [0 100 300 50] becomes 0, 100, 300, 350. An unusable
// pair is left out, and callers must therefore check for four values before they rely on
// positions.
std::vector<long long> FormFieldSignature::getSignedRangeBounds() const
{
    std::vector<long long> bounds;
    if (!byteRange.isArray() || byteRange.arrayGetLength() != 4) {
        return bounds;
    }
    for (int k = 0; k < 4; k += 2) {
        Object offsetObj = byteRange.arrayGet(k);
        Object lengthObj = byteRange.arrayGet(k + 1);
        if (!offsetObj.isIntOrInt64() || !lengthObj.isIntOrInt64()) {
            continue;
        }
        const long long offset = offsetObj.getIntOrInt64();
        const long long length = lengthObj.getIntOrInt64();
        // The last test keeps offset + length below from overflowing. The file length plays no
        // part here.
        if (offset < 0 || length < 0 || length > std::numeric_limits<long long>::max() - offset) {
            continue;
        }
        bounds.push_back(offset);
        bounds.push_back(offset + length);
    }
    return bounds;
}

// Returns the hex digits found between the signed ranges, or nothing if a check fails.
// checkedFileSize may be null; otherwise it is set as soon as the length is known, even if a later
// check fails.
std::optional<GooString> FormFieldSignature::getCheckedSignature(long long *checkedFileSize)
{
    const std::vector<long long> bounds = getSignedRangeBounds();
    if (bounds.size() != 4) {
        return std::nullopt;
    }
    const long long gapStart = bounds[1];
    const long long gapEnd = bounds[2];
    // Six characters are the least that can hold both angle brackets and four hex digits.
    if (gapEnd < gapStart || gapEnd - gapStart < 6) {
        return std::nullopt;
    }
    BaseStream *stream = doc ? doc->getBaseStream() : nullptr;
    if (!stream) {
        return std::nullopt;
    }
    const long long fileLength = stream->getDataLength();
    if (checkedFileSize) {
        *checkedFileSize = fileLength;
    }
    // The size limit keeps the text within what readRange can deliver, and the second range has to
    // begin inside the file.
    if (gapEnd - gapStart > 0x7FFFFFFF || gapEnd >= fileLength) {
        return std::nullopt;
    }
    const auto opening = readRange(stream, gapStart, 1);
    const auto closing = readRange(stream, gapEnd - 1, 1);
    if (!opening || !closing || (*opening)[0] != '<' || (*closing)[0] != '>') {
        return std::nullopt;
    }
    // The brackets are left out: for a gap from 100 to 300 this reads 198 characters starting at
    // 101.
    const auto text = readRange(stream, gapStart + 1, gapEnd - gapStart - 2);
    if (!text) {
        return std::nullopt;
    }
    std::string t = *text;
    // The tests on the leading bytes are skipped for this one type; its text only has to consist
    // of hex digits.
    if (signatureType != CryptoSign::SignatureType::g10c_pgp_signature_detached) {
        if (t.size() < 2 || t[0] != '3' || t[1] != '0') {
            return std::nullopt;
        }
        if (t.size() >= 4 && t[2] == '8' && t[3] == '0') {
            // Indefinite length: the zero padding after it is dropped.
            size_t length = t.size();
            int removed = 0;
            // Two digits are removed at a time, so the zero of a last byte such as A0 survives.
            while (length >= 2 && t[length - 1] == '0' && t[length - 2] == '0') {
                length -= 2;
                ++removed;
            }
            if (removed < 2 || length % 2 != 0) {
                return std::nullopt;
            }
            t.resize(length);
        } else if (t.size() >= 4 && t[2] == '8' && t[3] >= '1' && t[3] <= '4') {
            // The digit after the 8 says how many bytes hold the length, and each byte takes two
            // characters. With at most four bytes the value fits easily in m.
            const size_t n = static_cast<size_t>(t[3] - '0');
            if (t.size() < 4 + 2 * n) {
                return std::nullopt;
            }
            unsigned long long m = 0;
            for (size_t i = 0; i < 2 * n; ++i) {
                const char c = t[4 + i];
                if (!isHexDigit(c)) {
                    return std::nullopt;
                }
                m = m * 16 + static_cast<unsigned long long>(hexValue(c));
            }
            if (m == 0) {
                return std::nullopt;
            }
            // The total in characters: four for the first two bytes, then two for each length byte
            // and content byte. For 30820010, n is 2 and m is 16, so the end is 2 * (16 + 2) + 4 =
            // 40.
            const unsigned long long end = 2 * (m + n) + 4;
            if (end > t.size()) {
                return std::nullopt;
            }
            // Whatever follows the declared end must be zero padding. It is checked but stays part
            // of the returned text.
            for (size_t i = static_cast<size_t>(end); i < t.size(); ++i) {
                if (t[i] != '0') {
                    return std::nullopt;
                }
            }
        }
    }
    if (t.empty()) {
        return std::nullopt;
    }
    for (char c : t) {
        if (!isHexDigit(c)) {
            return std::nullopt;
        }
    }
    return GooString(std::move(t));
}

// Returns the first widget if the field has one. Otherwise it builds one from the field's own
// dictionary and gives it an annotation unless it already has one. The field keeps ownership.
FormWidget *FormFieldSignature::getCreateWidget()
{
    if (terminal && !widgets.empty()) {
        return widgets.front().get();
    }
    error(syntaxError, 0, "FormFieldSignature: was asked for widget and didn't had one, creating it");
    _createWidget(&obj, ref);
    FormWidget *widget = widgets.back().get();
    if (!widget->getWidgetAnnotation()) {
        widget->createWidgetAnnotation();
    }
    return widget;
}

FormWidgetSignature::FormWidgetSignature(PDFDoc *docA, Object *dictObj, unsigned num, Ref refA, FormField *p)
    : FormWidget(docA, dictObj, num, refA, p)
{
    type = formSignature;
}

FormFieldSignature *FormWidgetSignature::parent() const
{
    // The cast is unchecked, so the widget must be created with a FormFieldSignature as its field.
    return static_cast<FormFieldSignature *>(field);
}

const std::vector<unsigned char> &FormWidgetSignature::getSignature() const
{
    return parent()->getSignature();
}

CryptoSign::SignatureType FormWidgetSignature::signatureType() const
{
    return parent()->getSignatureType();
}

void FormWidgetSignature::setSignatureType(CryptoSign::SignatureType type)
{
    parent()->setSignatureType(type);
}

// Validation state is kept in the field, so widgets that share a field also share its status and
// its handler.
SignatureInfo *FormWidgetSignature::validateSignatureAsync(bool doVerifyCert, bool forceRevalidation, time_t validationTime,
                                                           bool ocspRevocationCheck, bool enableAIA,
                                                           const std::function<void()> &doneCallback)
{
    return parent()->validateSignatureAsync(doVerifyCert, forceRevalidation, validationTime, ocspRevocationCheck, enableAIA,
                                            doneCallback);
}

CertificateValidationStatus FormWidgetSignature::validateSignatureResult()
{
    return parent()->validateSignatureResult();
}

std::vector<long long> FormWidgetSignature::getSignedRangeBounds() const
{
    return parent()->getSignedRangeBounds();
}

std::optional<GooString> FormWidgetSignature::getCheckedSignature(long long *checkedFileSize)
{
    return parent()->getCheckedSignature(checkedFileSize);
}
