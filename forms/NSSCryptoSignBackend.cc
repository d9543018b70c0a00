/*
 * Checks and creates CMS signatures with NSS and lists the certificates that have a private key to
 * sign with. One process-wide set-up, run once through setNSSDir, opens a certificate store; the
 * handlers and the listing trigger it with an empty directory, so an application that wants its
 * own store must name it before using them. Signed bytes reach either handler in pieces through
 * appendData, go into an NSSDigestContext, and are closed off by checkSignature or
 * signDetachedData. Certificate validation leaves its status in a shared PendingCheck, which a
 * worker thread publishes before it runs the done callback and on which
 * certificateValidationResult waits. Built without NSS, just the configuration functions remain.
 */
#include "forms/NSSCryptoSignBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "base/Error.h"

#if VELDRIN_HAVE_NSS
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <plstr.h>
#include <prerror.h>
#include <secder.h>
#include <secerr.h>
#include <secmod.h>
#include <secoid.h>
#endif

namespace {

// Guards the configured directory and the password callback: the settings are
// read by the set-up and by token logins on whatever thread they run.
std::mutex configurationMutex;
// With NSS this holds the store that the set-up tried last, whether or not it opened. Without NSS
// it is the first non-empty directory given to setNSSDir.
std::string configuredDir;
std::function<char *(const char *)> passwordCallback;

}

// Returns a copy made under the lock. It does not trigger the set-up, so the result is empty until
// a directory has been recorded.
std::string NSSSignatureConfiguration::getNSSDir()
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    return configuredDir;
}

// May be called before or after the set-up, because answerPassword reads the callback anew at each
// request that carries no password of its own.
void NSSSignatureConfiguration::setNSSPasswordCallback(const std::function<char *(const char *)> &callback)
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    passwordCallback = callback;
}

#if !VELDRIN_HAVE_NSS

// The first non-empty directory stays; later calls change nothing, which matches the once-only
// set-up of the NSS build.
void NSSSignatureConfiguration::setNSSDir(const GooString &dir)
{
    std::lock_guard<std::mutex> lock(configurationMutex);
    if (configuredDir.empty()) {
        configuredDir = dir.toStr();
    }
}

#else

namespace {

// Makes setUpNss run a single time per process. A thread that arrives while another is inside the
// set-up waits for it to end, so code after setNSSDir finds NSS ready.
std::once_flag setUpOnce;

// One SigningCertificateV2 object identifier, 1.2.840.113549.1.9.16.2.47.
const unsigned char signingCertificateV2Oid[] = { 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x2F };

// What a password request made by our own code carries as NSS's window
// context; requests without one are answered by the application's callback.
struct PasswordRequest
{
    // Borrowed from the caller, so the string must outlive the NSS call that carries the request.
    const char *password;
};

// NSS calls this whenever a token needs a password, and takes ownership of the returned string.
// Null means that no password is available and makes the login fail.
char *answerPassword(PK11SlotInfo *slot, PRBool retry, void *arg)
{
    // One attempt: answering again after a wrong password would have NSS try
    // until the token locks.
    if (retry) {
        return nullptr;
    }
    if (arg) {
        // A request of our own is answered from its password alone. An empty password yields null
        // and does not fall through to the application's callback.
        const auto *request = static_cast<const PasswordRequest *>(arg);
        return request->password && *request->password ? PL_strdup(request->password) : nullptr;
    }
    // The callback is copied under the lock and called outside it, so it may take its time, or set
    // a new callback, without deadlocking on configurationMutex.
    std::function<char *(const char *)> callback;
    {
        std::lock_guard<std::mutex> lock(configurationMutex);
        callback = passwordCallback;
    }
    if (!callback || !slot) {
        return nullptr;
    }
    // The callback's answer must come from malloc, as it is wiped and released with std::free
    // below.
    char *answer = callback(PK11_GetTokenName(slot));
    if (!answer) {
        return nullptr;
    }
    // NSS frees the answer with its own allocator, so hand it a copy of ours.
    char *copy = PL_strdup(answer);
    const size_t length = std::strlen(answer);
    // Writing through a volatile pointer keeps the compiler from dropping the wipe as a dead store
    // to memory that is about to be freed.
    volatile char *wipe = answer;
    for (size_t i = 0; i < length; ++i) {
        wipe[i] = 0;
    }
    std::free(answer);
    return copy;
}

// Runs at process exit. NSS_Shutdown fails while certificates or keys are still referenced, for
// instance by a handler that outlives main, and that is just reported.
void shutdownNss()
{
    if (NSS_Shutdown() != SECSuccess) {
        error(internalError, -1, "NSS_Shutdown failed: {0:s}", PR_ErrorToString(PORT_GetError(), 0));
    }
}

// The profile directories of HOME's Firefox store whose own name contains
// "default", by name; HOME's path takes no part in the match.
std::optional<std::string> findFirefoxProfile(const char *home)
{
    namespace fs = std::filesystem;
    // The error_code overloads keep a missing or unreadable directory from throwing: the iterator
    // then equals the end, no name is collected, and the caller moves on to the next store.
    const std::string base = std::string(home) + "/.mozilla/firefox/";
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    std::vector<std::string> names;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (name.find("default") != std::string::npos && it->is_directory(typeError)) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    // Directory order is unspecified, so sorting makes the choice repeatable. With "b2.default"
    // and "a1.default-release" present, "a1.default-release" is taken.
    std::sort(names.begin(), names.end());
    return base + names.front();
}

// The empty strings are the file name prefixes of the certificate and key databases.
// NSS_INIT_READONLY keeps NSS from changing the store.
bool initReadOnly(const std::string &dir)
{
    return NSS_Initialize(dir.c_str(), "", "", SECMOD_DB, NSS_INIT_READONLY) == SECSuccess;
}

// Teaches NSS the attribute's object identifier, so that SECOID_FindOID in signDetachedData finds
// an entry for it. The OID table exists once NSS is initialised, hence the call at the end of the
// set-up.
void registerSigningCertificateV2Oid()
{
    static SECOidData data;
    data.oid.type = siDEROID;
    data.oid.data = const_cast<unsigned char *>(signingCertificateV2Oid);
    data.oid.len = sizeof(signingCertificateV2Oid);
    data.offset = SEC_OID_UNKNOWN;
    data.desc = "id-aa-signingCertificateV2";
    data.mechanism = CKM_INVALID_MECHANISM;
    data.supportedExtension = UNSUPPORTED_CERT_EXTENSION;
    SECOID_AddEntry(&data);
}

// Opens the first store that works and leaves NSS usable even if none does. With an empty dir and
// HOME=/home/u it tries a Firefox profile or, without one, the system store, and then
// /home/u/.pki/nssdb. It runs inside call_once, so it must not call setNSSDir itself.
void setUpNss(const std::string &dir)
{
    std::atexit(shutdownNss);
    std::string tried;
    bool ok = false;
    bool foreignStore = false;
    // A directory chosen by the application is tried alone. If it does not open, no other store is
    // searched and NSS starts without a database, so that certificates from an unexpected store
    // are not used silently.
    if (!dir.empty()) {
        tried = dir;
        ok = NSS_Init(dir.c_str()) == SECSuccess;
    } else {
        const char *home = std::getenv("HOME");
        std::optional<std::string> profile;
        if (home) {
            profile = findFirefoxProfile(home);
        }
        if (profile) {
            // Another application's store: opened read-only, and nothing of
            // ours is recorded in it.
            tried = *profile;
            foreignStore = true;
            ok = initReadOnly(tried);
        } else {
            tried = "sql:/etc/pki/nssdb";
            ok = NSS_Init(tried.c_str()) == SECSuccess;
        }
        // This fallback follows a failed profile as well as a failed system store. foreignStore is
        // cleared because the store under .pki is opened for writing and may record the root
        // module.
        if (!ok) {
            tried = std::string(home ? home : "") + "/.pki/nssdb";
            foreignStore = false;
            ok = NSS_Init(tried.c_str()) == SECSuccess;
        }
    }
    {
        // The lock is taken only for the assignment, after the slow opening of the store, so
        // getNSSDir is not held up in the meantime.
        std::lock_guard<std::mutex> lock(configurationMutex);
        configuredDir = tried;
    }
    if (ok) {
        if (foreignStore) {
            // The array is writable because SECMOD_LoadUserModule takes a non-const char pointer.
            // The module with the built-in root certificates is loaded for this process alone;
            // SECMOD_DestroyModule gives back our reference and does not unload it.
            char spec[] = "name=\"Root Certs\" library=\"libnssckbi.so\"";
            if (SECMODModule *module = SECMOD_LoadUserModule(spec, nullptr, PR_FALSE)) {
                SECMOD_DestroyModule(module);
            }
        } else {
            // This variant records the module in the store's own module database, which is why it
            // is kept to stores that are not another application's.
            SECMOD_AddNewModule("Root Certs", "libnssckbi.so", 0, 0);
        }
    } else {
        // The error is read before NSS_NoDB_Init, which could replace the code. Without a
        // database, hashing and CMS parsing still work, but no stored certificate or key is found.
        error(internalError, -1, "NSS_Init failed: {0:s}", PR_ErrorToString(PORT_GetError(), 0));
        NSS_NoDB_Init(nullptr);
    }
    PK11_SetPasswordFunc(answerPassword);
    registerSigningCertificateV2Oid();
}

// Algorithms without a tag here give SEC_OID_UNKNOWN, for which NSSDigestContext creates no
// context.
SECOidTag oidTagOf(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md2:
        return SEC_OID_MD2;
    case HashAlgorithm::Md5:
        return SEC_OID_MD5;
    case HashAlgorithm::Sha1:
        return SEC_OID_SHA1;
    case HashAlgorithm::Sha256:
        return SEC_OID_SHA256;
    case HashAlgorithm::Sha384:
        return SEC_OID_SHA384;
    case HashAlgorithm::Sha512:
        return SEC_OID_SHA512;
    case HashAlgorithm::Sha224:
        return SEC_OID_SHA224;
    default:
        return SEC_OID_UNKNOWN;
    }
}

// The cast relies on HashAlgorithm numbering its values 1 to 7 as NSS's HASH_HashType does, where
// SHA-256 is 4. Reordering the enumeration would silently swap algorithms. Anything outside that
// range, such as HASH_AlgNULL with value 0, becomes Unknown.
HashAlgorithm hashAlgorithmOf(SECOidTag tag)
{
    const int value = static_cast<int>(HASH_GetHashTypeByOidTag(tag));
    return value >= 1 && value <= 7 ? static_cast<HashAlgorithm>(value) : HashAlgorithm::Unknown;
}

// Takes ownership of a string that NSS allocated: it is copied, then released with NSS's own
// allocator. Null, which NSS returns for an absent name part, becomes an empty string. Do not pass
// strings that belong to a certificate.
std::string takeNssString(char *text)
{
    if (!text) {
        return std::string();
    }
    std::string result(text);
    PORT_Free(text);
    return result;
}

X509CertificateInfo::EntityInfo makeEntityInfo(CERTName *name)
{
    X509CertificateInfo::EntityInfo info;
    if (!name) {
        return info;
    }
    info.distinguishedName = takeNssString(CERT_NameToAscii(name));
    info.commonName = takeNssString(CERT_GetCommonName(name));
    info.email = takeNssString(CERT_GetCertEmailAddress(name));
    info.organization = takeNssString(CERT_GetOrgName(name));
    return info;
}

// Certificate times are microseconds in 64 bits; a 32-bit time_t stops at
// its limits rather than wrapping.
time_t saturatingTime(PRTime microseconds)
{
    // The division drops fractions towards zero: 1,500,000 microseconds give 1 second, and
    // -1,500,000 give -1.
    const long long seconds = microseconds / PR_USEC_PER_SEC;
    if (seconds > static_cast<long long>(std::numeric_limits<time_t>::max())) {
        return std::numeric_limits<time_t>::max();
    }
    if (seconds < static_cast<long long>(std::numeric_limits<time_t>::min())) {
        return std::numeric_limits<time_t>::min();
    }
    return static_cast<time_t>(seconds);
}

// The length is passed explicitly because the bytes are binary, as in serial numbers and keys, and
// may contain zeros.
GooString itemBytes(const SECItem &item)
{
    return item.data ? GooString(reinterpret_cast<const char *>(item.data), item.len) : GooString();
}

// Writes a DER length. Below 128 it is a single byte; otherwise a byte 0x80 plus the count of
// length bytes comes first, then those bytes, highest first. For 300, which is 0x012C, the loop
// collects 2C and 01, and the output is 82 01 2C.
void appendDerLength(std::vector<unsigned char> &out, size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char bytes[sizeof(size_t)];
    int count = 0;
    for (size_t rest = length; rest; rest >>= 8) {
        bytes[count++] = static_cast<unsigned char>(rest & 0xFF);
    }
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) {
        out.push_back(bytes[--count]);
    }
}

// Wraps content as tag, length and value. Nested structures are built from the inside out, since
// an element's length is known only when its content is complete.
std::vector<unsigned char> derElement(unsigned char tag, const unsigned char *content, size_t length)
{
    std::vector<unsigned char> out;
    out.reserve(length + 8);
    out.push_back(tag);
    appendDerLength(out, length);
    out.insert(out.end(), content, content + length);
    return out;
}

std::vector<unsigned char> derElement(unsigned char tag, const std::vector<unsigned char> &content)
{
    return derElement(tag, content.data(), content.size());
}

std::vector<unsigned char> concat(std::initializer_list<const std::vector<unsigned char> *> parts)
{
    std::vector<unsigned char> out;
    for (const auto *part : parts) {
        out.insert(out.end(), part->begin(), part->end());
    }
    return out;
}

// Expects the code of the failure just seen, read before another NSS call can overwrite it. Codes
// without a case of their own, zero included, count as a generic error and never as trusted.
CertificateValidationStatus certificateStatusFromError(int code)
{
    switch (code) {
    case SEC_ERROR_UNTRUSTED_ISSUER:
        return CERTIFICATE_UNTRUSTED_ISSUER;
    case SEC_ERROR_UNKNOWN_ISSUER:
        return CERTIFICATE_UNKNOWN_ISSUER;
    case SEC_ERROR_REVOKED_CERTIFICATE:
        return CERTIFICATE_REVOKED;
    case SEC_ERROR_EXPIRED_CERTIFICATE:
        return CERTIFICATE_EXPIRED;
    default:
        return CERTIFICATE_GENERIC_ERROR;
    }
}

// States not listed, such as NSSCMSVS_SigningCertNotFound, which checkSignature may set, end up as
// SIGNATURE_GENERIC_ERROR.
SignatureValidationStatus signatureStatusFromVerification(NSSCMSVerificationStatus status)
{
    switch (status) {
    case NSSCMSVS_GoodSignature:
        return SIGNATURE_VALID;
    case NSSCMSVS_BadSignature:
        return SIGNATURE_INVALID;
    case NSSCMSVS_DigestMismatch:
        return SIGNATURE_DIGEST_MISMATCH;
    case NSSCMSVS_ProcessingError:
        return SIGNATURE_DECODING_ERROR;
    default:
        return SIGNATURE_GENERIC_ERROR;
    }
}

// Thread entry, also called directly when no thread can be started. It owns the heap-allocated
// shared_ptr behind arg and keeps its own reference to the PendingCheck, so the state survives
// even if the callback destroys the handler. The handler itself is not touched here.
void *runCertificateWorker(void *arg)
{
    auto *owned = static_cast<std::shared_ptr<NSSSignatureVerification::PendingCheck> *>(arg);
    std::shared_ptr<NSSSignatureVerification::PendingCheck> pending = std::move(*owned);
    delete owned;
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->ready = true;
        // Moved out under the lock so that the callback runs unlocked: it may call
        // certificateValidationResult, which takes the same mutex.
        callback = std::move(pending->doneCallback);
    }
    pending->published.notify_all();
    // Published first, so a callback may read the result.
    if (callback) {
        callback();
    }
    return nullptr;
}

}

// A named directory is refused once NSS is running, since the open store is not exchanged. An
// empty one means "make sure that NSS is set up" and is harmless to repeat: call_once does nothing
// after the first time.
void NSSSignatureConfiguration::setNSSDir(const GooString &dir)
{
    if (NSS_IsInitialized() && !dir.empty()) {
        error(internalError, 0, "You need to call setNSSDir before signature validation related operations happen");
        return;
    }
    std::call_once(setUpOnce, setUpNss, dir.toStr());
}

// For an algorithm unknown to NSS, context stays null; update then ignores its data and finish
// returns an empty digest.
NSSDigestContext::NSSDigestContext(HashAlgorithm digestAlgorithm) : algorithm(digestAlgorithm)
{
    const HASH_HashType type = HASH_GetHashTypeByOidTag(oidTagOf(digestAlgorithm));
    if (type != HASH_AlgNULL) {
        context = HASH_Create(type);
        if (context) {
            HASH_Begin(context);
        }
    }
}

NSSDigestContext::~NSSDigestContext()
{
    if (context) {
        HASH_Destroy(context);
    }
}

// Empty or negative lengths and data arriving after finish are ignored, so a finished digest
// cannot change.
void NSSDigestContext::update(const unsigned char *data, int length)
{
    if (context && !finished && data && length > 0) {
        HASH_Update(context, data, static_cast<unsigned int>(length));
    }
}

// Ends the hash once and keeps the result, so later calls return the same bytes instead of ending
// the NSS context again. An empty vector means that there is no digest.
std::vector<unsigned char> NSSDigestContext::finish()
{
    if (!context) {
        return {};
    }
    if (finished) {
        return *finished;
    }
    unsigned int size = 0;
    switch (algorithm) {
    case HashAlgorithm::Sha1:
        size = 20;
        break;
    case HashAlgorithm::Sha256:
        size = 32;
        break;
    case HashAlgorithm::Sha384:
        size = 48;
        break;
    case HashAlgorithm::Sha512:
        size = 64;
        break;
    default:
        error(internalError, -1, "ERROR: Unrecognized Hash ID");
        // Storing an empty result marks the context as finished: further data is ignored, and the
        // next call returns empty without reporting the error again.
        finished.emplace();
        return {};
    }
    std::vector<unsigned char> result(HASH_LENGTH_MAX);
    unsigned int produced = 0;
    HASH_End(context, result.data(), &produced, static_cast<unsigned int>(result.size()));
    result.resize(std::min(produced, size));
    finished = result;
    return result;
}

// Parses the signature and prepares the digest before any document data arrives. A failure cannot
// be returned from here; it leaves signedData, signerInfo or digest unset, and checkSignature
// turns that into SIGNATURE_GENERIC_ERROR.
NSSSignatureVerification::NSSSignatureVerification(std::vector<unsigned char> bytes) : signature(std::move(bytes))
{
    NSSSignatureConfiguration::setNSSDir(GooString());
    signatureItem.type = siBuffer;
    // signatureItem borrows the bytes of signature, so the vector must not be resized while the
    // item is in use.
    signatureItem.data = signature.data();
    signatureItem.len = static_cast<unsigned int>(std::min<size_t>(signature.size(), std::numeric_limits<unsigned int>::max()));
    if (!signature.empty()) {
        cmsMessage = NSS_CMSMessage_CreateFromDER(&signatureItem, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (!cmsMessage || !NSS_CMSMessage_IsSigned(cmsMessage)) {
        error(internalError, 0, "Input couldn't be parsed as a CMS signature");
        return;
    }
    NSSCMSContentInfo *contentInfo = NSS_CMSMessage_ContentLevel(cmsMessage, 0);
    if (!contentInfo) {
        error(internalError, 0, "Error in NSS_CMSMessage_ContentLevel");
        return;
    }
    auto *data = static_cast<NSSCMSSignedData *>(NSS_CMSContentInfo_GetContent(contentInfo));
    if (!data) {
        error(internalError, 0, "CError in NSS_CMSContentInfo_GetContent()");
        return;
    }
    // Without embedded certificates nothing more is prepared, and checkSignature reports a generic
    // error.
    if (!data->rawCerts) {
        return;
    }
    // The embedded certificates enter NSS as temporary ones, not written to the store, so that
    // lookups of the signing certificate can find them. The references are held until the
    // destructor.
    for (SECItem **raw = data->rawCerts; *raw; ++raw) {
        if (CERTCertificate *certificate = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), *raw, nullptr, PR_FALSE, PR_TRUE)) {
            tempCertificates.push_back(certificate);
        }
    }
    signedData = data;
    // Only the first signer is looked at. Both signedData and signerInfo belong to cmsMessage and
    // end with it.
    signerInfo = NSS_CMSSignedData_GetSignerInfo(signedData, 0);
    if (!signerInfo) {
        error(internalError, -1, "Error in NSS_CMSSignedData_GetSignerInfo()");
    }
    if (SECAlgorithmID **algorithms = NSS_CMSSignedData_GetDigestAlgs(signedData)) {
        // Takes the first listed algorithm for which NSS can create a hash. The document is hashed
        // as it streams in, so the choice has to be made before appendData.
        for (SECAlgorithmID **algorithm = algorithms; *algorithm; ++algorithm) {
            auto context = std::make_unique<NSSDigestContext>(hashAlgorithmOf(SECOID_FindOIDTag(&(*algorithm)->algorithm)));
            if (context->isValid()) {
                digest = std::move(context);
                break;
            }
        }
    }
}

// The worker is joined first, so a done callback still running on it ends before the message and
// the certificates it might ask about are released.
NSSSignatureVerification::~NSSSignatureVerification()
{
    joinWorker();
    if (cmsMessage) {
        NSS_CMSMessage_Destroy(cmsMessage);
    }
    for (CERTCertificate *certificate : tempCertificates) {
        CERT_DestroyCertificate(certificate);
    }
}

void NSSSignatureVerification::appendData(const unsigned char *data, int length)
{
    if (digest) {
        digest->update(data, length);
    }
}

// Finishes the digest, so appendData has no effect from here on. The signer's certificate is
// looked up first because NSS_CMSSignerInfo_Verify takes no database and needs the certificate
// already attached to signerInfo. This checks the signature alone; trust in the certificate is the
// task of validateCertificateAsync.
SignatureValidationStatus NSSSignatureVerification::checkSignature()
{
    if (!signedData || !signerInfo || !NSS_IsInitialized() || !digest) {
        return SIGNATURE_GENERIC_ERROR;
    }
    std::vector<unsigned char> digestBytes = digest->finish();
    if (!NSS_CMSSignerInfo_GetSigningCertificate(signerInfo, CERT_GetDefaultCertDB())) {
        signerInfo->verificationStatus = NSSCMSVS_SigningCertNotFound;
    }
    NSSCMSContentInfo *contentInfo = NSS_CMSSignedData_GetContentInfo(signedData);
    if (contentInfo && NSS_CMSContentInfo_GetContentTypeTag(contentInfo) == SEC_OID_PKCS7_DATA) {
        const auto *content = static_cast<const SECItem *>(NSS_CMSContentInfo_GetContent(contentInfo));
        // A message with content carries the document's digest inside, and the signature covers
        // that content. So the content is compared with our digest and then hashed itself: with
        // SHA-1, the 20 embedded bytes must match, and the SHA-1 of those 20 bytes is verified. A
        // detached message has no content and is verified against the document digest directly.
        if (content && content->data && content->len > 0) {
            // The lengths are compared first, so memcmp cannot read past the end of a shorter
            // digest.
            if (content->len != digestBytes.size() || std::memcmp(content->data, digestBytes.data(), content->len) != 0) {
                return SIGNATURE_DIGEST_MISMATCH;
            }
            NSSDigestContext contentDigest(digest->getHashAlgorithm());
            contentDigest.update(content->data, static_cast<int>(content->len));
            digestBytes = contentDigest.finish();
        }
    }
    SECItem digestItem { siBuffer, digestBytes.data(), static_cast<unsigned int>(digestBytes.size()) };
    if (NSS_CMSSignerInfo_Verify(signerInfo, &digestItem, nullptr) == SECSuccess) {
        return SIGNATURE_VALID;
    }
    return signatureStatusFromVerification(signerInfo->verificationStatus);
}

// Reads the time that the signer put into the message, cut to whole seconds; it is the signer's
// own statement. Without one the result is the clock's epoch.
std::chrono::system_clock::time_point NSSSignatureVerification::signingTimeValue() const
{
    PRTime time = 0;
    if (!signerInfo || NSS_CMSSignerInfo_GetSigningTime(signerInfo, &time) != SECSuccess) {
        return {};
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(time / PR_USEC_PER_SEC));
}

std::string NSSSignatureVerification::signerCommonName() const
{
    if (!NSS_IsInitialized() || !signerInfo) {
        return std::string();
    }
    // The certificate is borrowed from signerInfo, so it is not destroyed here. The common name,
    // by contrast, is a fresh allocation that takeNssString releases.
    CERTCertificate *certificate = NSS_CMSSignerInfo_GetSigningCertificate(signerInfo, CERT_GetDefaultCertDB());
    return certificate ? takeNssString(CERT_GetCommonName(&certificate->subject)) : std::string();
}

std::string NSSSignatureVerification::signerSubjectDN() const
{
    if (!signerInfo) {
        return std::string();
    }
    CERTCertificate *certificate = NSS_CMSSignerInfo_GetSigningCertificate(signerInfo, CERT_GetDefaultCertDB());
    // subjectName belongs to the certificate and is copied, not freed.
    return certificate && certificate->subjectName ? std::string(certificate->subjectName) : std::string();
}

HashAlgorithm NSSSignatureVerification::digestAlgorithm() const
{
    return digest ? digest->getHashAlgorithm() : HashAlgorithm::Unknown;
}

std::unique_ptr<X509CertificateInfo> NSSSignatureVerification::signerCertificateInfo() const
{
    if (!signerInfo) {
        return nullptr;
    }
    return makeCertificateInfo(NSS_CMSSignerInfo_GetSigningCertificate(signerInfo, CERT_GetDefaultCertDB()));
}

// Starts a new validation and discards the previous result. The chain is checked in the calling
// thread, including any network access for OCSP or issuer certificates; the worker then publishes
// the status and runs doneCallback.
void NSSSignatureVerification::validateCertificateAsync(std::chrono::system_clock::time_point validationTime,
                                                        bool ocspRevocationCheck, bool useAIACertFetch,
                                                        const std::function<void()> &doneCallback)
{
    // An earlier worker must have ended before pending and worker are reused. This waits for its
    // callback, if that is still running.
    joinWorker();
    cached = false;
    pending.reset();
    CERTCertificate *certificate =
        signerInfo ? NSS_CMSSignerInfo_GetSigningCertificate(signerInfo, CERT_GetDefaultCertDB()) : nullptr;
    if (!certificate) {
        if (signerInfo) {
            signerInfo->verificationStatus = NSSCMSVS_SigningCertNotFound;
        }
        // The result takes the usual path even here, so the callback runs and a waiting caller is
        // released.
        startWorker(CERTIFICATE_GENERIC_ERROR, doneCallback);
        return;
    }
    // The time is turned into microseconds only if that cannot overflow 64 bits, which limits
    // seconds to about 9.2 trillion. For example, 1,700,000,000 becomes 1,700,000,000,000,000,
    // while zero, negative and oversized values mean the current time.
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(validationTime.time_since_epoch()).count();
    // No time given means now.
    const PRTime when = seconds > 0 && seconds < std::numeric_limits<long long>::max() / PR_USEC_PER_SEC
        ? static_cast<PRTime>(seconds) * PR_USEC_PER_SEC
        : PR_Now();
    // Room for three parameters and the cert_pi_end terminator. With useAIACertFetch the
    // terminator lands at index 3, otherwise at index 2; a further parameter needs a larger array.
    CERTValInParam in[4];
    int count = 0;
    in[count].type = cert_pi_revocationFlags;
    // With soft failure, an OCSP responder that cannot be reached does not by itself fail the
    // validation. Without ocspRevocationCheck no OCSP request is made.
    in[count].value.pointer.revocation =
        ocspRevocationCheck ? CERT_GetClassicOCSPEnabledSoftFailurePolicy() : CERT_GetClassicOCSPDisabledPolicy();
    ++count;
    in[count].type = cert_pi_date;
    in[count].value.scalar.time = when;
    ++count;
    if (useAIACertFetch) {
        in[count].type = cert_pi_useAIACertFetch;
        in[count].value.scalar.b = PR_TRUE;
        ++count;
    }
    in[count].type = cert_pi_end;
    CERTValOutParam out[1];
    out[0].type = cert_po_end;
    // No output is requested, so the out list consists of its terminator. The error code is per
    // thread and has to be read right after this call, before another NSS call changes it.
    const SECStatus verified = CERT_PKIXVerifyCert(certificate, certificateUsageEmailSigner, in, out, nullptr);
    // The return value decides: a failure without an error code is no trust.
    const CertificateValidationStatus status =
        verified == SECSuccess ? CERTIFICATE_TRUSTED : certificateStatusFromError(PORT_GetError());
    startWorker(status, doneCallback);
}

// Status and callback are filled in before the thread exists, so they need no lock. The thread
// receives its own shared_ptr on the heap, because pthread_create passes only a raw pointer;
// runCertificateWorker deletes it. If no thread starts, the callback runs in the calling thread
// before this returns.
void NSSSignatureVerification::startWorker(CertificateValidationStatus status, const std::function<void()> &doneCallback)
{
    pending = std::make_shared<PendingCheck>();
    pending->status = status;
    pending->doneCallback = doneCallback;
    auto *argument = new std::shared_ptr<PendingCheck>(pending);
    if (pthread_create(&worker, nullptr, runCertificateWorker, argument) == 0) {
        workerRunning = true;
        return;
    }
    // No thread could start: finish here.
    runCertificateWorker(argument);
}

// Waits for the worker, or detaches it when called from the worker itself, because a thread cannot
// join itself. Clearing workerRunning first makes a repeated call harmless: a thread may be joined
// or detached only once.
void NSSSignatureVerification::joinWorker()
{
    if (!workerRunning) {
        return;
    }
    workerRunning = false;
    if (pthread_equal(worker, pthread_self())) {
        // The done callback itself dropped the handler.
        pthread_detach(worker);
        return;
    }
    pthread_join(worker, nullptr);
}

// Blocks until the worker has published, without a time limit, and then remembers the status until
// the next validation. If none was started it returns CERTIFICATE_NOT_VERIFIED at once.
CertificateValidationStatus NSSSignatureVerification::certificateValidationResult()
{
    if (cached) {
        return cachedResult;
    }
    if (!pending) {
        return CERTIFICATE_NOT_VERIFIED;
    }
    {
        std::unique_lock<std::mutex> lock(pending->mutex);
        // The predicate covers a worker that published before the wait began, as well as spurious
        // wake-ups.
        pending->published.wait(lock, [this] { return pending->ready; });
        cachedResult = pending->status;
    }
    cached = true;
    return cachedResult;
}

// Problems are kept for signDetachedData: an algorithm not accepted leaves digest null and gives
// InternalError there, and an unknown nickname leaves signingCert null and gives GenericError.
NSSSignatureCreation::NSSSignatureCreation(const std::string &certNickname, HashAlgorithm digestAlgorithm)
{
    // The handler declares the digest it used, so only the algorithms a
    // verifier accepts for a new signature are taken.
    if (digestAlgorithm == HashAlgorithm::Sha256 || digestAlgorithm == HashAlgorithm::Sha384
        || digestAlgorithm == HashAlgorithm::Sha512) {
        digest = std::make_unique<NSSDigestContext>(digestAlgorithm);
        if (!digest->isValid()) {
            digest.reset();
        }
    }
    NSSSignatureConfiguration::setNSSDir(GooString());
    signingCert = CERT_FindCertByNickname(CERT_GetDefaultCertDB(), certNickname.c_str());
}

NSSSignatureCreation::~NSSSignatureCreation()
{
    if (signingCert) {
        CERT_DestroyCertificate(signingCert);
    }
}

void NSSSignatureCreation::appendData(const unsigned char *data, int length)
{
    if (digest) {
        digest->update(data, length);
    }
}

CryptoSign::SignatureType NSSSignatureCreation::producedSignatureType() const
{
    return CryptoSign::SignatureType::adbe_pkcs7_detached;
}

std::unique_ptr<X509CertificateInfo> NSSSignatureCreation::signerCertificateInfo() const
{
    return makeCertificateInfo(signingCert);
}

// Builds the message, adds the signed attribute and encodes, in that order, since encoding
// computes the signature over the attributes. It works once per handler: the digest is consumed,
// so a second call returns InternalError.
std::variant<std::vector<unsigned char>, CryptoSign::SigningError>
NSSSignatureCreation::signDetachedData(const std::string &password)
{
    using CryptoSign::SigningError;
    if (!digest) {
        return SigningError::InternalError;
    }
    std::vector<unsigned char> digestBytes = digest->finish();
    const HashAlgorithm algorithm = digest->getHashAlgorithm();
    digest.reset();
    if (digestBytes.empty()) {
        return SigningError::InternalError;
    }
    if (!signingCert) {
        return SigningError::GenericError;
    }
    const SECOidTag hashTag = oidTagOf(algorithm);

    NSSCMSMessage *message = NSS_CMSMessage_Create(nullptr);
    if (!message) {
        return SigningError::GenericError;
    }
    // Starts as null and is captured by reference, so fail frees the arena only in those steps
    // that come after its creation.
    PLArenaPool *arena = nullptr;
    auto fail = [&] {
        if (arena) {
            PORT_FreeArena(arena, PR_FALSE);
        }
        NSS_CMSMessage_Destroy(message);
        return SigningError::GenericError;
    };

    NSSCMSSignedData *data = NSS_CMSSignedData_Create(message);
    if (!data) {
        return fail();
    }
    if (NSS_CMSContentInfo_SetContent_SignedData(message, NSS_CMSMessage_GetContentInfo(message), data) != SECSuccess) {
        // Attaching failed, so the message does not own data yet and destroying the message would
        // not release it. Later failures leave this to fail.
        NSS_CMSSignedData_Destroy(data);
        return fail();
    }
    // The null data and the final PR_TRUE make the signature detached: the document's bytes are
    // not embedded, and the digest is supplied separately below.
    if (NSS_CMSContentInfo_SetContent_Data(message, NSS_CMSSignedData_GetContentInfo(data), nullptr, PR_TRUE) != SECSuccess) {
        return fail();
    }
    NSSCMSSignerInfo *signer = NSS_CMSSignerInfo_Create(message, signingCert, hashTag);
    if (!signer) {
        return fail();
    }
    // The certificate chain travels with the signature, so a verifier can find the signer and its
    // issuers without having them installed.
    if (NSS_CMSSignerInfo_IncludeCerts(signer, NSSCMSCM_CertChain, certUsageEmailSigner) != SECSuccess
        || NSS_CMSSignedData_AddCertificate(data, signingCert) != SECSuccess
        || NSS_CMSSignedData_AddSignerInfo(data, signer) != SECSuccess) {
        return fail();
    }
    // Stands in for hashing the content, since the encoder below is given no document bytes.
    SECItem digestItem { siBuffer, digestBytes.data(), static_cast<unsigned int>(digestBytes.size()) };
    if (NSS_CMSSignedData_SetDigestValue(data, hashTag, &digestItem) != SECSuccess) {
        return fail();
    }

    const std::vector<unsigned char> attributeValue = encodeSigningCertificateV2(signingCert);
    if (attributeValue.empty()) {
        return fail();
    }
    PLArenaPool *pool = message->poolp;
    size_t attributeCount = 0;
    if (signer->authAttr) {
        // Counts the present attributes for the array built below and refuses a message that
        // already has this one, as it must not occur twice.
        for (NSSCMSAttribute **existing = signer->authAttr; *existing; ++existing, ++attributeCount) {
            if ((*existing)->type.len == sizeof(signingCertificateV2Oid)
                && std::memcmp((*existing)->type.data, signingCertificateV2Oid, sizeof(signingCertificateV2Oid)) == 0) {
                return fail();
            }
        }
    }
    // These allocations come from the message's pool because the message refers to them until it
    // is destroyed; they are released with it. values has two entries: the single value and the
    // terminating null.
    auto *attribute = PORT_ArenaZNew(pool, NSSCMSAttribute);
    auto **values = PORT_ArenaZNewArray(pool, SECItem *, 2);
    auto *typeBytes = static_cast<unsigned char *>(PORT_ArenaAlloc(pool, sizeof(signingCertificateV2Oid)));
    SECItem valueItem { siBuffer, const_cast<unsigned char *>(attributeValue.data()),
                        static_cast<unsigned int>(attributeValue.size()) };
    if (!attribute || !values || !typeBytes || !(values[0] = SECITEM_ArenaDupItem(pool, &valueItem))) {
        return fail();
    }
    std::memcpy(typeBytes, signingCertificateV2Oid, sizeof(signingCertificateV2Oid));
    attribute->type = { siDEROID, typeBytes, sizeof(signingCertificateV2Oid) };
    attribute->values = values;
    attribute->typeTag = SECOID_FindOID(&attribute->type);
    // Tells NSS that the value is finished DER, so it is written as it is rather than encoded
    // again.
    attribute->encoded = PR_TRUE;
    // The signed attributes are a null-terminated array in the message's pool.
    auto **attributes = PORT_ArenaZNewArray(pool, NSSCMSAttribute *, attributeCount + 2);
    if (!attributes) {
        return fail();
    }
    // Only pointers are copied; the attributes themselves stay in place. With two present, the new
    // array has four entries: the two, the added one and the null.
    for (size_t i = 0; i < attributeCount; ++i) {
        attributes[i] = signer->authAttr[i];
    }
    attributes[attributeCount] = attribute;
    signer->authAttr = attributes;

    arena = PORT_NewArena(10000);
    if (!arena) {
        return fail();
    }
    SECItem encoded {};
    // Goes to answerPassword as its arg, so the token login uses this password and not the
    // application's callback. It lies on the stack and must live until NSS_CMSEncoder_Finish has
    // returned.
    PasswordRequest request { password.c_str() };
    NSSCMSEncoderContext *encoder = NSS_CMSEncoder_Start(message, nullptr, nullptr, &encoded, arena, answerPassword,
                                                         &request, nullptr, nullptr, nullptr, nullptr);
    if (!encoder) {
        return fail();
    }
    if (NSS_CMSEncoder_Finish(encoder) != SECSuccess || !encoded.data) {
        return fail();
    }
    // The encoded bytes lie in arena, so they are copied out before it is freed.
    std::vector<unsigned char> result(encoded.data, encoded.data + encoded.len);
    PORT_FreeArena(arena, PR_FALSE);
    NSS_CMSMessage_Destroy(message);
    return result;
}

NSSCryptoSignBackend::~NSSCryptoSignBackend() = default;

// The type is used only to accept or refuse the signature; the handler tells embedded from
// detached content by the message itself. Unsupported types give a null pointer, which the caller
// must check.
std::unique_ptr<CryptoSign::VerificationInterface>
NSSCryptoSignBackend::makeVerificationHandler(std::vector<unsigned char> signature, CryptoSign::SignatureType type)
{
    switch (type) {
    case CryptoSign::SignatureType::adbe_pkcs7_sha1:
    case CryptoSign::SignatureType::adbe_pkcs7_detached:
    case CryptoSign::SignatureType::ETSI_CAdES_detached:
        return std::make_unique<NSSSignatureVerification>(std::move(signature));
    default:
        return nullptr;
    }
}

std::unique_ptr<CryptoSign::SigningInterface> NSSCryptoSignBackend::makeSigningHandler(const std::string &certificateNickname,
                                                                                       HashAlgorithm digestAlgorithm)
{
    return std::make_unique<NSSSignatureCreation>(certificateNickname, digestAlgorithm);
}

// Walks from tokens to private keys to certificates, so a certificate without its private key does
// not appear. The entries are copies and stay valid after the NSS objects are released. A
// certificate present on two tokens is listed twice.
std::vector<std::unique_ptr<X509CertificateInfo>> NSSCryptoSignBackend::listSigningCertificates()
{
    std::vector<std::unique_ptr<X509CertificateInfo>> certificates;
    NSSSignatureConfiguration::setNSSDir(GooString());
    PK11SlotList *slots = PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr);
    if (!slots) {
        return certificates;
    }
    for (PK11SlotListElement *element = slots->head; element; element = element->next) {
        PK11SlotInfo *slot = element->slot;
        // The null context makes answerPassword ask the application's callback. A token whose
        // login fails is skipped, except after SEC_ERROR_IO, when its keys are listed anyway.
        if (PK11_NeedLogin(slot) && PK11_Authenticate(slot, PR_TRUE, nullptr) != SECSuccess
            && PORT_GetError() != SEC_ERROR_IO) {
            continue;
        }
        SECKEYPrivateKeyList *keys = PK11_ListPrivateKeysInSlot(slot);
        if (!keys) {
            continue;
        }
        for (SECKEYPrivateKeyListNode *node = PRIVKEY_LIST_HEAD(keys); !PRIVKEY_LIST_END(node, keys);
             node = PRIVKEY_LIST_NEXT(node)) {
            if (!node->key) {
                continue;
            }
            if (CERTCertificate *certificate = PK11_GetCertFromPrivateKey(node->key)) {
                certificates.push_back(makeCertificateInfo(certificate));
                CERT_DestroyCertificate(certificate);
            }
        }
        SECKEY_DestroyPrivateKeyList(keys);
    }
    PK11_FreeSlotList(slots);
    return certificates;
}

// Copies everything out of the certificate, whose ownership stays with the caller. A null
// certificate gives a null result, so callers can pass on a failed lookup directly.
std::unique_ptr<X509CertificateInfo> makeCertificateInfo(CERTCertificate *certificate)
{
    if (!certificate) {
        return nullptr;
    }
    auto info = std::make_unique<X509CertificateInfo>();
    // X.509 encodes the version one below its usual number: version 3 is stored as 2.
    info->setVersion(static_cast<int>(DER_GetInteger(&certificate->version)) + 1);
    info->setSerialNumber(itemBytes(certificate->serialNumber));
    info->setIssuerInfo(makeEntityInfo(&certificate->issuer));
    info->setSubjectInfo(makeEntityInfo(&certificate->subject));
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(certificate, &notBefore, &notAfter) == SECSuccess) {
        info->setValidity({ saturatingTime(notBefore), saturatingTime(notAfter) });
    }
    info->setNickName(GooString(certificate->nickname));
    X509CertificateInfo::PublicKeyInfo keyInfo;
    // If the key cannot be extracted, keyInfo keeps its defaults and the other details are still
    // returned.
    if (SECKEYPublicKey *key = CERT_ExtractPublicKey(certificate)) {
        switch (key->keyType) {
        case rsaKey:
            keyInfo.publicKey = itemBytes(key->u.rsa.modulus);
            keyInfo.publicKeyType = 0;
            break;
        case dsaKey:
            keyInfo.publicKey = itemBytes(key->u.dsa.publicValue);
            keyInfo.publicKeyType = 1;
            break;
        case ecKey:
            keyInfo.publicKey = itemBytes(key->u.ec.publicValue);
            keyInfo.publicKeyType = 2;
            break;
        default: {
            // The subject key is a bit string: its length counts bits.
            SECItem bits = certificate->subjectPublicKeyInfo.subjectPublicKey;
            // Rounds up to whole bytes, so 9 bits take 2 bytes and 2160 bits take 270. bits is a
            // copy of the item, so the certificate's own length stays unchanged.
            bits.len = (bits.len + 7) / 8;
            keyInfo.publicKey = itemBytes(bits);
            keyInfo.publicKeyType = 3;
            break;
        }
        }
        keyInfo.publicKeyStrength = SECKEY_PublicKeyStrengthInBits(key);
        SECKEY_DestroyPublicKey(key);
    }
    info->setPublicKeyInfo(std::move(keyInfo));
    info->setKeyUsageExtensions(certificate->keyUsage);
    info->setCertificateDER(itemBytes(certificate->derCert));
    // Judged by equal issuer and subject names; the certificate's signature is not checked here.
    info->setIsSelfSigned(CERT_CompareName(&certificate->issuer, &certificate->subject) == SECEqual);
    return info;
}

// Builds the DER value of the attribute that ties a signature to one certificate, by the
// certificate's hash and by its issuer and serial number. An empty result means failure, on which
// signDetachedData gives up.
std::vector<unsigned char> encodeSigningCertificateV2(const CERTCertificate *certificate)
{
    if (!certificate || !certificate->derCert.data || !certificate->derIssuer.data || !certificate->serialNumber.data) {
        return {};
    }
    // SHA-256 is used here whatever digest the signature itself has, in agreement with the fixed
    // algorithm identifier below. A digest of 32 bytes becomes an element of 34: 04 20 and the
    // hash.
    std::vector<unsigned char> hash(32);
    if (PK11_HashBuf(SEC_OID_SHA256, hash.data(), certificate->derCert.data, static_cast<PRInt32>(certificate->derCert.len))
        != SECSuccess) {
        return {};
    }
    // AlgorithmIdentifier { sha256, NULL }, written although it is the default.
    static const std::vector<unsigned char> sha256Algorithm = { 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                                                0x03, 0x04, 0x02, 0x01, 0x05, 0x00 };
    const std::vector<unsigned char> certHash = derElement(0x04, hash);
    const std::vector<unsigned char> directoryName =
        derElement(0xA4, certificate->derIssuer.data, certificate->derIssuer.len);
    const std::vector<unsigned char> generalNames = derElement(0x30, directoryName);
    const std::vector<unsigned char> serial =
        derElement(0x02, certificate->serialNumber.data, certificate->serialNumber.len);
    const std::vector<unsigned char> issuerSerial = derElement(0x30, concat({ &generalNames, &serial }));
    const std::vector<unsigned char> certId = derElement(0x30, concat({ &sha256Algorithm, &certHash, &issuerSerial }));
    // Two more sequences enclose the single entry: the list of certificate identifiers and the
    // attribute value around it. Dropping either would leave a value that verifiers cannot parse.
    const std::vector<unsigned char> certs = derElement(0x30, certId);
    return derElement(0x30, certs);
}

#endif
