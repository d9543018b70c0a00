/*
 * Tests signing and verification through the NSS backend with a test certificate database, using
 * the openssl and NSS command-line tools as independent judges. The fixture's helpers create a
 * handler and feed it the data, while opensslSign supplies signatures made outside the backend.
 * Verification has two stages: checkSignature compares the signature with the data, then
 * validateCertificateAsync starts the certificate check whose outcome certificateValidationResult
 * returns. The tests are compiled only when NSS is available, and they share one database, whose
 * directory is fixed once NSS has opened it.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "forms/NSSCryptoSignBackend.h"
#include "tests/forms/SignatureTestSupport.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

#if VELDRIN_HAVE_NSS
#include <pk11pub.h>

using CryptoSign::SignatureType;
using CryptoSign::SigningError;

namespace {

class CryptoSignNSSTest : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so a database that could not be
    // made shows up as its own message and not as a series of failed signatures.
    void SetUp() override
    {
        const SignatureTestDb &db = signatureTestDb();
        if (!db.error.empty()) {
            FAIL() << db.error;
        }
    }

    static std::vector<unsigned char> bytesOf(const std::string &text) { return { text.begin(), text.end() }; }

    static std::string write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        const std::string path = tempPath(name);
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before a command is given its path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }

    // Returns either the DER bytes or an error code, so callers must check which one the variant
    // holds before they read it.
    static std::variant<std::vector<unsigned char>, SigningError> sign(const std::string &nickname, HashAlgorithm algorithm,
                                                                      const std::string &data, const std::string &password)
    {
        NSSCryptoSignBackend backend;
        auto handler = backend.makeSigningHandler(nickname, algorithm);
        handler->appendData(reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
        return handler->signDetachedData(password);
    }

    static std::unique_ptr<CryptoSign::VerificationInterface> verifier(const std::vector<unsigned char> &signature,
                                                                       const std::string &data,
                                                                       SignatureType type = SignatureType::adbe_pkcs7_detached)
    {
        // The backend ends with this function while the handler lives on, so a handler must not
        // depend on the object that made it.
        NSSCryptoSignBackend backend;
        auto handler = backend.makeVerificationHandler(signature, type);
        // Types without a handler give null, which is passed on to the caller with no data
        // appended.
        if (handler) {
            handler->appendData(reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
        }
        return handler;
    }

    // An openssl-made CMS signature of data (DER), with the extra options.
    static std::vector<unsigned char> opensslSign(const std::string &data, const std::string &options)
    {
        const SignatureTestDb &db = signatureTestDb();
        const std::string in = write("ossl-in.bin", bytesOf(data));
        const std::string out = tempPath("ossl-out.der");
        int status = 0;
        // The data has a newline in it, and -binary keeps openssl from converting line ends;
        // otherwise the digest would be taken over other bytes than the verifier sees. The options
        // come last, so a test can name a further signer and key with them.
        runTool("openssl cms -sign -binary -outform DER -in " + shellQuote(in) + " -signer " + shellQuote(db.rsaPem)
                    + " -inkey " + shellQuote(db.rsaKey) + " -out " + shellQuote(out) + " " + options + " 2>&1",
                &status);
        const std::string bytes = readFileBytes(out);
        return bytesOf(bytes);
    }

    const std::string data = std::string("%PDF-1.7 signed bytes\n") + std::string(5000, 'x');
};

TEST_F(CryptoSignNSSTest, OwnSignaturesVerifyWithOpensslAndOurselves)
{
    // The cases cover an RSA and an EC key and the three digests accepted for signing.
    const SignatureTestDb &db = signatureTestDb();
    const struct
    {
        const char *nickname;
        HashAlgorithm algorithm;
        const char *commonName;
    } cases[] = {
        { "rsa-signer", HashAlgorithm::Sha256, "RSA Test Signer" },
        { "ec-signer", HashAlgorithm::Sha256, "EC Test Signer" },
        { "rsa-signer", HashAlgorithm::Sha384, "RSA Test Signer" },
        { "ec-signer", HashAlgorithm::Sha512, "EC Test Signer" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.nickname) + " " + std::to_string(static_cast<int>(c.algorithm)));
        auto result = sign(c.nickname, c.algorithm, data, testDbPassword());
        ASSERT_TRUE(std::holds_alternative<std::vector<unsigned char>>(result));
        const auto &signature = std::get<std::vector<unsigned char>>(result);
        const std::string sigPath = write("own.der", signature);
        const std::string dataPath = write("own.bin", bytesOf(data));
        int status = 0;
        // The signature does not contain the data, so -content supplies it. The test CA has to be
        // named as trust anchor, because the system's own certificates do not include it.
        runTool("openssl cms -verify -binary -inform DER -in " + shellQuote(sigPath) + " -content " + shellQuote(dataPath)
                    + " -CAfile " + shellQuote(db.caPem) + " -purpose smimesign -out /dev/null 2>&1",
                &status);
        EXPECT_EQ(toolExitCode(status), 0) << "openssl cms -verify";
        // This second judge gets its certificates from the same database that the backend signs
        // with.
        runTool("cmsutil -D -d sql:" + shellQuote(db.dir) + " -i " + shellQuote(sigPath) + " -c " + shellQuote(dataPath)
                    + " 2>&1",
                &status);
        EXPECT_EQ(toolExitCode(status), 0) << "cmsutil -D -c";
        // The digest declared is the digest used.
        const std::string printed = runTool("openssl cms -cmsout -print -inform DER -in " + shellQuote(sigPath), &status);
        const char *declared = c.algorithm == HashAlgorithm::Sha256 ? "sha256"
            : c.algorithm == HashAlgorithm::Sha384                  ? "sha384"
                                                                    : "sha512";
        EXPECT_NE(printed.find(std::string("algorithm: ") + declared), std::string::npos);

        auto check = verifier(signature, data);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->checkSignature(), SIGNATURE_VALID);
        EXPECT_EQ(check->digestAlgorithm(), c.algorithm);
        EXPECT_EQ(check->signerCommonName(), c.commonName);
        EXPECT_NE(check->signerSubjectDN().find(std::string("CN=") + c.commonName), std::string::npos);
        // The empty first argument asks for validity at the present time, and the false after it
        // leaves out the revocation check. The result can be read on the next line because
        // certificateValidationResult waits for the worker to finish.
        check->validateCertificateAsync({}, false, false, {});
        EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_TRUSTED);
    }
}

TEST_F(CryptoSignNSSTest, SigningCertificateV2HoldsTheCertificateHash)
{
    const SignatureTestDb &db = signatureTestDb();
    auto result = sign("rsa-signer", HashAlgorithm::Sha256, data, testDbPassword());
    ASSERT_TRUE(std::holds_alternative<std::vector<unsigned char>>(result));
    const auto &signature = std::get<std::vector<unsigned char>>(result);
    int status = 0;
    // The pipeline turns the certificate into DER, hashes it and prints the hash as lower-case
    // digits without spaces. That is the form in which the signature is written below, so a plain
    // text search can find it.
    std::string digest = runTool("openssl x509 -in " + shellQuote(db.rsaPem)
                                     + " -outform DER | openssl dgst -sha256 -binary | od -An -tx1 | tr -d ' \\n'",
                                 &status);
    ASSERT_EQ(digest.size(), 64u);
    std::string hex;
    for (unsigned char byte : signature) {
        // The upper half of the byte comes first, so 0x2f becomes 2f and the bytes keep their
        // order in the text.
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // id-aa-signingCertificateV2, then ... OCTET STRING of 32 bytes: the hash.
    EXPECT_NE(hex.find("2a864886f70d010910022f"), std::string::npos);
    // In DER, 04 is the tag of an OCTET STRING and 20 its length in hexadecimal, 32 bytes.
    // Searching for these together with the hash shows that it is stored as a field of its own.
    EXPECT_NE(hex.find("0420" + digest), std::string::npos);
    const std::string printed =
        runTool("openssl cms -cmsout -print -inform DER -in " + shellQuote(write("v2.der", signature)), &status);
    EXPECT_NE(printed.find("signingCertificateV2"), std::string::npos);
}

TEST_F(CryptoSignNSSTest, SigningFailuresGiveTheirCodes)
{
    // A logged-in token would not ask again.
    PK11_LogoutAll();
    // NSS asks its password callback again after a wrong answer, so a callback that repeated the
    // same password would keep trying. The limit of one second checks that signing gives up
    // quickly.
    const auto started = std::chrono::steady_clock::now();
    ErrorCapture errors;
    auto wrong = sign("rsa-signer", HashAlgorithm::Sha256, data, "not-the-password");
    ASSERT_TRUE(std::holds_alternative<SigningError>(wrong));
    EXPECT_EQ(std::get<SigningError>(wrong), SigningError::GenericError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The password must not turn up in any message, since messages may end in logs.
    for (const auto &record : errors.records()) {
        EXPECT_EQ(record.text.find("not-the-password"), std::string::npos);
    }

    // These digests are refused although the certificate and password are good, and they give
    // InternalError. A wrong password or an unknown certificate gives GenericError, so a caller
    // can tell the two kinds of failure apart.
    for (HashAlgorithm refused : { HashAlgorithm::Sha1, HashAlgorithm::Md5, HashAlgorithm::Sha224, HashAlgorithm::Unknown }) {
        auto result = sign("rsa-signer", refused, data, testDbPassword());
        ASSERT_TRUE(std::holds_alternative<SigningError>(result));
        EXPECT_EQ(std::get<SigningError>(result), SigningError::InternalError);
    }
    auto unknown = sign("no-such-certificate", HashAlgorithm::Sha256, data, testDbPassword());
    ASSERT_TRUE(std::holds_alternative<SigningError>(unknown));
    EXPECT_EQ(std::get<SigningError>(unknown), SigningError::GenericError);

    // The right password still works after a wrong one.
    EXPECT_TRUE(std::holds_alternative<std::vector<unsigned char>>(sign("ec-signer", HashAlgorithm::Sha256, data, testDbPassword())));
}

TEST_F(CryptoSignNSSTest, HandlersExistForTheCmsTypesOnly)
{
    NSSCryptoSignBackend backend;
    // The two bytes are no signature, but that does not matter: the type alone decides that there
    // is no handler.
    EXPECT_EQ(backend.makeVerificationHandler({ 1, 2 }, SignatureType::g10c_pgp_signature_detached), nullptr);
    EXPECT_EQ(backend.makeVerificationHandler({ 1, 2 }, SignatureType::unknown_signature_type), nullptr);
    EXPECT_EQ(backend.makeVerificationHandler({ 1, 2 }, SignatureType::unsigned_signature_field), nullptr);
    EXPECT_EQ(backend.makeSigningHandler("rsa-signer", HashAlgorithm::Sha256)->producedSignatureType(),
              SignatureType::adbe_pkcs7_detached);
}

TEST_F(CryptoSignNSSTest, BadSignatureBytes)
{
    {
        ErrorCapture errors;
        // Bytes that cannot be parsed still get a handler, and the failure appears when the
        // signature is checked. Callers may go on to use that handler: the name is empty, the
        // certificate information is null, and validation ends with a generic error.
        auto check = verifier(bytesOf("this is not DER"), data);
        EXPECT_EQ(check->checkSignature(), SIGNATURE_GENERIC_ERROR);
        EXPECT_TRUE(errors.contains(internalError, "Input couldn't be parsed as a CMS signature"));
        EXPECT_EQ(check->signerCommonName(), "");
        EXPECT_EQ(check->signerCertificateInfo(), nullptr);
        check->validateCertificateAsync({}, false, false, {});
        EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_GENERIC_ERROR);
    }
    {
        ErrorCapture errors;
        auto check = verifier({}, data);
        EXPECT_EQ(check->checkSignature(), SIGNATURE_GENERIC_ERROR);
    }
    {
        // The structure is valid CMS, but the signer's certificate is not in it, so there is no
        // public key to check with. Unlike input that cannot be parsed, this reports no message.
        auto withoutCertificates = opensslSign(data, "-nocerts");
        ASSERT_FALSE(withoutCertificates.empty());
        ErrorCapture errors;
        auto check = verifier(withoutCertificates, data);
        EXPECT_EQ(check->checkSignature(), SIGNATURE_GENERIC_ERROR);
        EXPECT_TRUE(errors.empty());
    }
    {
        // Truncated DER.
        auto good = opensslSign(data, "");
        // The outer DER length now promises more bytes than there are. The test asks only that the
        // result is not valid, without fixing which error it is.
        good.resize(good.size() / 2);
        ErrorCapture errors;
        auto check = verifier(good, data);
        EXPECT_NE(check->checkSignature(), SIGNATURE_VALID);
    }
}

TEST_F(CryptoSignNSSTest, OpensslSignaturesVerifyAndTamperingIsSeen)
{
    auto signature = opensslSign(data, "-md sha256");
    // This comes before the padding is added, because 300 zeros would make an empty result look
    // like a signature.
    ASSERT_FALSE(signature.empty());
    // Trailing zeros as in a padded Contents string.
    signature.resize(signature.size() + 300, 0);
    auto check = verifier(signature, data);
    EXPECT_EQ(check->checkSignature(), SIGNATURE_VALID);
    EXPECT_EQ(check->digestAlgorithm(), HashAlgorithm::Sha256);
    EXPECT_EQ(check->signerCommonName(), "RSA Test Signer");
    // The bound lies in September 2020. A signing time that was not read from the signature and
    // stayed at zero would fall below it.
    EXPECT_GT(std::chrono::system_clock::to_time_t(check->signingTimeValue()), 1600000000);
    auto info = check->signerCertificateInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getVersion(), 3);
    // Type 0 stands for RSA here, with the strength in bits; the EC certificate in
    // ListsTheSigningCertificates has type 2 and 256 bits.
    EXPECT_EQ(info->getPublicKeyInfo().publicKeyType, 0);
    EXPECT_EQ(info->getPublicKeyInfo().publicKeyStrength, 2048u);
    EXPECT_EQ(info->getSubjectInfo().email, "rsa@example.org");
    EXPECT_EQ(info->getIssuerInfo().commonName, "Veldrin Test CA");
    EXPECT_FALSE(info->getIsSelfSigned());
    EXPECT_GT(info->getValidity().notAfter, info->getValidity().notBefore);
    EXPECT_EQ(readFileBytes(signatureTestDb().rsaPem).empty(), false);

    std::string changed = data;
    // One flipped bit is enough to change the digest. The changed data goes to a new handler,
    // since the first has already been fed the original, and the result names the mismatch instead
    // of a general error.
    changed[100] ^= 1;
    EXPECT_EQ(verifier(signature, changed)->checkSignature(), SIGNATURE_DIGEST_MISMATCH);

    // A second check answers the same and does not hash more.
    EXPECT_EQ(check->checkSignature(), SIGNATURE_VALID);
}

TEST_F(CryptoSignNSSTest, EncapsulatedSha1Digest)
{
    // The adbe.pkcs7.sha1 form signs the SHA-1 of the data as content.
    const std::string dataPath = write("sha1-data.bin", bytesOf(data));
    int status = 0;
    const std::string sha1 = runTool("openssl dgst -sha1 -binary " + shellQuote(dataPath), &status);
    ASSERT_EQ(sha1.size(), 20u);
    // With -nodetach the 20 digest bytes travel inside the signature, where the verifier can
    // compare them with the SHA-1 it computes over the data.
    auto good = opensslSign(sha1, "-nodetach -md sha1");
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(verifier(good, data, SignatureType::adbe_pkcs7_sha1)->checkSignature(), SIGNATURE_VALID);
    // This signature is correct in itself but covers 20 letters that are not the digest of the
    // data. The expected result is therefore a mismatch, which shows that the content is compared
    // and not just the signature over it.
    auto other = opensslSign(std::string(20, 'a'), "-nodetach -md sha1");
    EXPECT_EQ(verifier(other, data, SignatureType::adbe_pkcs7_sha1)->checkSignature(), SIGNATURE_DIGEST_MISMATCH);
}

TEST_F(CryptoSignNSSTest, UnrecognisedDigestLengthIsReported)
{
    auto signature = opensslSign(data, "-md md5");
    if (signature.empty()) {
        GTEST_SKIP() << "openssl refuses MD5 here";
    }
    ErrorCapture errors;
    auto check = verifier(signature, data);
    // The algorithm is read from the signature, so it is known even though a signature with this
    // digest is not accepted.
    EXPECT_EQ(check->digestAlgorithm(), HashAlgorithm::Md5);
    EXPECT_NE(check->checkSignature(), SIGNATURE_VALID);
    EXPECT_TRUE(errors.contains("ERROR: Unrecognized Hash ID"));
}

TEST_F(CryptoSignNSSTest, ExpiredCertificateAtNowAndWithinItsValidity)
{
    const SignatureTestDb &db = signatureTestDb();
    auto signature = opensslSign(data, "-md sha256 -signer " + shellQuote(db.expiredPem) + " -inkey " + shellQuote(db.expiredKey));
    ASSERT_FALSE(signature.empty());
    auto check = verifier(signature, data);
    EXPECT_EQ(check->checkSignature(), SIGNATURE_VALID);
    // A valid signature says nothing about its certificate. The status stays at not verified until
    // a validation is asked for.
    EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_NOT_VERIFIED);
    check->validateCertificateAsync({}, false, false, {});
    EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_EXPIRED);
    // 2020-06-01, inside the validity.
    check->validateCertificateAsync(std::chrono::system_clock::from_time_t(1590969600), false, false, {});
    // A handler can be validated again, and the new result replaces the old one. Only the time
    // passed in differs between the two calls, so the expiry is judged at that time and not by the
    // clock.
    EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_TRUSTED);
    int status = 0;
    // The command judges the certificate at the present time, so it has to reject it just as the
    // first validation did.
    const std::string chain = runTool("vfychain -d sql:" + shellQuote(db.dir) + " -pp -u 4 -a " + shellQuote(db.expiredPem) + " 2>&1", &status);
    EXPECT_NE(toolExitCode(status), 0) << chain;
}

// Covers two risks of the worker thread. The callback asks for the result from inside the check,
// which would hang if the getter waited for the callback to return. And the handler may be
// destroyed while the check runs, so its destructor has to wait for the worker.
TEST_F(CryptoSignNSSTest, CallbacksMayReadTheResultAndHandlersMayDieMidCheck)
{
    auto signature = opensslSign(data, "-md sha256");
    ASSERT_FALSE(signature.empty());
    std::atomic<int> callbacks { 0 };
    std::atomic<int> trusted { 0 };
    for (int i = 0; i < 100; ++i) {
        auto check = verifier(signature, data);
        ASSERT_EQ(check->checkSignature(), SIGNATURE_VALID);
        // The callback uses a plain pointer because the test keeps ownership in check. The pointer
        // is good for as long as the destructor waits for the callback.
        CryptoSign::VerificationInterface *raw = check.get();
        check->validateCertificateAsync({}, false, false, [&, raw] {
            if (raw->certificateValidationResult() == CERTIFICATE_TRUSTED) {
                ++trusted;
            }
            ++callbacks;
        });
        if (i % 2 == 0) {
            EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_TRUSTED);
        }
        // Odd rounds drop the handler while its worker may still run.
    }
    // Nothing waits between the loop and this line. The count can be relied on to reach 100 only
    // if each handler lets its callback finish before it is gone.
    EXPECT_EQ(callbacks.load(), 100);
    EXPECT_EQ(trusted.load(), 100);
}

TEST_F(CryptoSignNSSTest, ListsTheSigningCertificates)
{
    NSSCryptoSignBackend backend;
    auto certificates = backend.listSigningCertificates();
    std::vector<std::string> names;
    for (const auto &certificate : certificates) {
        // Keys of the internal token are named "NSS Certificate DB:" + nickname.
        const std::string name = certificate->getNickName().toStr();
        // Without a colon, find returns npos, and adding 1 wraps it to 0, so the whole name is
        // kept. With the prefix, only the nickname after the colon remains.
        names.push_back(name.substr(name.find(':') + 1));
        if (names.back() == "ec-signer") {
            EXPECT_EQ(certificate->getPublicKeyInfo().publicKeyType, 2);
            EXPECT_EQ(certificate->getPublicKeyInfo().publicKeyStrength, 256u);
            EXPECT_EQ(certificate->getSubjectInfo().commonName, "EC Test Signer");
            EXPECT_FALSE(certificate->getCertificateDER().empty());
        }
    }
    // The test does not rely on the order in which NSS lists certificates, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    // The expired certificate is in the list as well, so listing is not limited to certificates
    // that are valid now.
    EXPECT_EQ(names, (std::vector<std::string> { "ec-signer", "expired-signer", "rsa-signer" }));
}

TEST_F(CryptoSignNSSTest, DirectoryCannotChangeOnceOpen)
{
    // Read before the attempt, so that the comparison shows a refused change leaves the old
    // directory in force.
    const std::string before = NSSSignatureConfiguration::getNSSDir();
    ErrorCapture errors;
    NSSSignatureConfiguration::setNSSDir(GooString("/tmp/elsewhere"));
    EXPECT_TRUE(errors.contains(internalError, "You need to call setNSSDir before signature validation related operations happen"));
    EXPECT_EQ(NSSSignatureConfiguration::getNSSDir(), before);
    // The sql: prefix tells NSS to use its SQLite database format, and it is part of the name that
    // the getter returns.
    EXPECT_EQ(before, "sql:" + signatureTestDb().dir);
}

}

#endif

#if VELDRIN_HAVE_NSS
#include <csignal>
#include <unistd.h>

namespace {

// An openssl OCSP responder for the test CA, reached through 127.0.0.1
// (this openssl cannot bind to one address only), stopped with the object.
class OcspResponder
{
public:
    OcspResponder(const std::string &caDir, int port) : log(caDir + "/ocsp.log")
    {
        int status = 0;
        // The responder runs in the background with its output sent to the log, so the process id
        // from echo is the only text returned. With -ignore_err it keeps serving after a request
        // that it cannot read.
        const std::string pidText = runTool("cd " + shellQuote(caDir) + " && (openssl ocsp -index ca/index.txt -port "
                                                + std::to_string(port)
                                                + " -rsigner ca.pem -rkey ca.key -CA ca.pem -ignore_err >ocsp.log 2>&1 & echo $!)",
                                            &status);
        pid = std::atoi(pidText.c_str());
        // The responder serves one connection at a time, so readiness is
        // read from its log rather than probed.
        for (int i = 0; i < 100 && pid > 0 && !running(); ++i) {
            // At 50 milliseconds for each of 100 rounds, the wait ends after about five seconds
            // even if the responder never starts. The constructor does not report that, so its
            // user has to check running().
            usleep(50000);
        }
    }
    ~OcspResponder()
    {
        // A pid of 0 means that no process id was read. It must not reach kill, which would then
        // signal the whole process group of the test.
        if (pid > 0) {
            kill(pid, SIGTERM);
        }
    }
    bool running() const
    {
        return pid > 0 && readFileBytes(log).find("waiting for OCSP client connections") != std::string::npos;
    }

private:
    std::string log;
    int pid = 0;
};

TEST_F(CryptoSignNSSTest, RevokedCertificateThroughALocalOcspResponder)
{
    const SignatureTestDb &db = signatureTestDb();
    const std::string base = std::filesystem::path(db.caPem).parent_path().string();
    const std::string q = shellQuote(base);
    // The process id spreads the ports over 20000 to 39999, so that tests running side by side
    // seldom share one. Process 45123, for example, gets 25123.
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    {
        // The address of the responder is written into the certificate itself, so the port has to
        // be settled before the certificate is issued. The stream closes at the end of the
        // statement, which makes the file complete for openssl.
        std::ofstream(base + "/ocsp.ext") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                             "extendedKeyUsage=emailProtection\nauthorityInfoAccess=OCSP;URI:"
                                          << url << "\n";
    }
    int status = 0;
    // The certificate is requested, issued and then revoked, each step running only if the one
    // before it worked. The revocation is recorded in the index of the CA before the responder,
    // which answers from that index, is started.
    const std::string made = runTool("cd " + q + " && openssl req -newkey rsa:2048 -nodes -keyout revoked.key -out revoked.csr"
                                         " -subj '/CN=Revoked Test Signer/O=Veldrin Tests' 2>&1"
                                         " && openssl ca -batch -config ca.cnf -extfile ocsp.ext -cert ca.pem -keyfile ca.key"
                                         " -days 30 -notext -in revoked.csr -out revoked.pem 2>&1"
                                         " && openssl ca -config ca.cnf -cert ca.pem -keyfile ca.key -revoke revoked.pem 2>&1",
                                     &status);
    ASSERT_EQ(toolExitCode(status), 0) << made;
    OcspResponder responder(base, port);
    ASSERT_TRUE(responder.running()) << readFileBytes(base + "/ocsp.log");

    auto signature = opensslSign(data, "-md sha256 -signer " + shellQuote(base + "/revoked.pem") + " -inkey "
                                           + shellQuote(base + "/revoked.key"));
    ASSERT_FALSE(signature.empty());
    auto check = verifier(signature, data);
    EXPECT_EQ(check->checkSignature(), SIGNATURE_VALID);
    // The first validation leaves out the revocation check and trusts the certificate, so its
    // chain and dates are in order. The second differs only in its second argument, which means
    // that the changed result comes from the responder's answer.
    check->validateCertificateAsync({}, false, false, {});
    EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_TRUSTED);
    check->validateCertificateAsync({}, true, false, {});
    EXPECT_EQ(check->certificateValidationResult(), CERTIFICATE_REVOKED) << readFileBytes(base + "/ocsp.log");
}

}

#endif
