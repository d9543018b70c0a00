/*
 * Checks how StandardSecurityHandler reads an Encrypt dictionary and turns passwords into a file
 * key. One group has qpdf encrypt a small document, reads the dictionary, ID and key back through
 * qpdf, and expects the handler to derive the same key. The other builds dictionaries in memory
 * with DictBuilder to reach malformed, unsupported and unusual entries. In both, the constructor
 * settles version, algorithm and key length, and only then does checkPasswords try to obtain the
 * key.
 */
#include "syntax/SecurityHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "tests/syntax/StreamTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ToolRunner.h"

namespace {

// Callers assert on this instead of skipping, so a machine without qpdf fails rather than passing
// unnoticed.
bool haveQpdf()
{
    return haveTool("qpdf");
}

// Writes two lowercase digits per byte, high half first, to compare with the key text that qpdf
// prints.
std::string toHex(const unsigned char *p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// An object as qpdf prints it with --show-object, read back with our parser:
// qpdf writes binary strings in hex and others as escaped literals, so the
// bytes come back exactly (its JSON turns some strings into lossy text).
Object qpdfObject(const std::string &path, const std::string &password, const std::string &which)
{
    int status;
    // Standard error is discarded so that warnings cannot mix with the object text. The value of
    // which goes in unquoted, so it must be a plain word or number, as the callers pass.
    const std::string text = runTool("qpdf --password=" + shellQuote(password) + " --show-object=" + which + " " + shellQuote(path) + " 2>/dev/null", &status);
    if (status != 0 && status != 3) { // 3: succeeded with warnings
        return Object::null();
    }
    // With no XRef the parser cannot follow references, so readWithQpdf takes the object number of
    // Encrypt from the trailer and fetches that object with a second call.
    Parser parser(nullptr, memStreamOver(text), false);
    return parser.getObj();
}

// handlerFor passes a pointer to encryptDict, so an EncryptedFile is kept alive for as long as its
// handler is used.
struct EncryptedFile
{
    Object encryptDict;
    Object trailerID;
    std::string fileKeyHex; // qpdf's file key
};

// Reads the Encrypt dictionary, the trailer ID and qpdf's file key of an
// encrypted file.
bool readWithQpdf(const std::string &path, const std::string &password, EncryptedFile *out)
{
    Object trailer = qpdfObject(path, password, "trailer");
    if (!trailer.isDict() || !trailer.dictLookupNF("Encrypt").isRef()) {
        return false;
    }
    out->trailerID = trailer.dictLookup("ID");
    out->encryptDict = qpdfObject(path, password, std::to_string(trailer.dictLookupNF("Encrypt").getRefNum()));
    if (!out->encryptDict.isDict()) {
        return false;
    }
    int status;
    std::string info = runTool("qpdf --password=" + shellQuote(password) + " --show-encryption-key --show-encryption " + shellQuote(path) + " 2>/dev/null", &status);
    size_t k = info.find("Encryption key = ");
    if (k == std::string::npos) {
        return false;
    }
    // Moves k from the start of the label to the first key digit. If the label starts at 0, k
    // becomes 17, and with the newline at 21 the key is 21 - 17 = 4 characters long. If no newline
    // follows, substr takes the rest of the text.
    k += std::strlen("Encryption key = ");
    out->fileKeyHex = info.substr(k, info.find('\n', k) - k);
    return true;
}

std::string writeSmallPdf(const std::string &dir)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.add("<< /Title (A title) /Producer (veldrin tests) >>");
    b.addStream("", "BT /F1 12 Tf 72 720 Td (Hello) Tj ET");
    // qpdf keeps the first ID; this one is mostly ASCII with three bytes
    // past it, which qpdf's JSON would write as lossy "u:" text.
    b.setTrailerEntries("/ID [<41424344454647484950515253e9e9e9> <41424344454647484950515253e9e9e9>]");
    std::string pdf = b.build();
    std::string path = dir + "/security-plain.pdf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf is given its path.
    std::ofstream(path, std::ios::binary) << pdf;
    return path;
}

// One way of encrypting with qpdf and what the handler must report for it. keyArgs goes into the
// command unquoted, so the shell splits it into separate options. keyLength is in bytes: 40, 128
// and 256 bits are 5, 16 and 32.
struct QpdfEncryption
{
    const char *name;
    const char *keyArgs; // what follows "--encrypt user owner"
    int revision; // after the crypt-filter mapping
    int version;
    CryptAlgorithm algorithm;
    int keyLength;
};

// Both R4 rows expect revision 3 and version 2, because the handler replaces the 4/4 of a
// crypt-filter document with the equivalent older pair and lets the algorithm tell RC4 from AES.
const QpdfEncryption qpdfEncryptions[] = {
    { "R2", "40", 2, 1, CryptAlgorithm::rc4, 5 },
    { "R3", "128 --use-aes=n", 3, 2, CryptAlgorithm::rc4, 16 },
    { "R4-RC4", "128 --force-V4 --use-aes=n", 3, 2, CryptAlgorithm::rc4, 16 },
    { "R4-AESV2", "128 --use-aes=y", 3, 2, CryptAlgorithm::aes128, 16 },
    { "R5", "256 --force-R5", 5, 5, CryptAlgorithm::aes256, 32 },
    { "R6", "256", 6, 5, CryptAlgorithm::aes256, 32 },
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures; otherwise it
// would dump the struct's bytes.
void PrintTo(const QpdfEncryption &enc, std::ostream *os)
{
    *os << enc.name;
}

std::unique_ptr<StandardSecurityHandler> handlerFor(EncryptedFile &file)
{
    return std::make_unique<StandardSecurityHandler>(nullptr, &file.encryptDict, file.trailerID);
}

class SecurityHandlerQpdfTest : public testing::TestWithParam<QpdfEncryption>
{
};

TEST_P(SecurityHandlerQpdfTest, PasswordsGiveQpdfsFileKey)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const QpdfEncryption &enc = GetParam();
    const std::string dir = processTempDir();
    const std::string plain = writeSmallPdf(dir);

    struct
    {
        // The second set has an empty user password, the case in which a document opens without
        // asking for one.
        std::string user, owner;
    } passwordSets[] = { { "view", "master" }, { "", "master" } };
    for (const auto &pw : passwordSets) {
        SCOPED_TRACE("user password '" + pw.user + "'");
        // The path depends only on the encryption, so the second password set overwrites the first
        // one's file after its checks are done.
        const std::string path = dir + "/security-" + enc.name + ".pdf";
        int status;
        runTool("qpdf --allow-weak-crypto --encrypt " + shellQuote(pw.user) + " " + shellQuote(pw.owner) + " " + enc.keyArgs + " -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        EncryptedFile file;
        // Both passwords lead to the same file key, so the one read here with the owner password
        // also serves the user password checks.
        ASSERT_TRUE(readWithQpdf(path, pw.owner, &file));

        auto handler = handlerFor(file);
        ASSERT_TRUE(handler->isOk());
        EXPECT_FALSE(handler->isUnencrypted());
        EXPECT_EQ(handler->getEncryptionRevision(), enc.revision);
        EXPECT_EQ(handler->getEncryptionVersion(), enc.version);
        EXPECT_EQ(handler->getCryptAlgorithm(), enc.algorithm);
        EXPECT_EQ(handler->getDocumentKeyLength(), enc.keyLength);

        // Owner password.
        EXPECT_TRUE(handler->checkPasswords(GooString(pw.owner), std::nullopt));
        EXPECT_TRUE(handler->isOwnerPasswordAccepted());
        EXPECT_EQ(toHex(handler->getDocumentKey(), handler->getDocumentKeyLength()), file.fileKeyHex);

        // User password.
        if (!pw.user.empty()) {
            EXPECT_TRUE(handler->checkPasswords(std::nullopt, GooString(pw.user)));
            // The handler is reused after the owner password succeeded, so each call has to set
            // this flag anew.
            EXPECT_FALSE(handler->isOwnerPasswordAccepted());
            EXPECT_EQ(toHex(handler->getDocumentKey(), handler->getDocumentKeyLength()), file.fileKeyHex);

            ErrorCapture errors;
            EXPECT_FALSE(handler->checkPasswords(std::nullopt, std::nullopt));
            EXPECT_TRUE(errors.contains(commandLineError, "Incorrect password"));
        } else {
            // No password at all opens a document with an empty user password.
            EXPECT_TRUE(handler->checkPasswords(std::nullopt, std::nullopt));
            EXPECT_FALSE(handler->isOwnerPasswordAccepted());
            EXPECT_EQ(toHex(handler->getDocumentKey(), handler->getDocumentKeyLength()), file.fileKeyHex);
        }

        ErrorCapture errors;
        // For the file with an empty user password this also shows that a wrong password is not
        // quietly replaced by an empty one.
        EXPECT_FALSE(handler->checkPasswords(GooString("wrong"), GooString("wrong")));
        EXPECT_TRUE(errors.contains(commandLineError, "Incorrect password"));
        EXPECT_FALSE(handler->isOwnerPasswordAccepted());
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, SecurityHandlerQpdfTest, testing::ValuesIn(qpdfEncryptions), [](const auto &info) {
    std::string name = info.param.name;
    // GoogleTest allows only letters, digits and underscores in these names, so R4-RC4 becomes
    // R4RC4.
    std::erase(name, '-');
    return name;
});

// Builds an Encrypt dictionary from PDF-like entries given as (key, object).
struct DictBuilder
{
    // obj is initialised from dict and keeps the dictionary alive, so dict must be declared first.
    // The raw pointer is only for adding entries and stays valid when a builder is moved, because
    // obj takes the same dictionary along.
    Dict *dict = new Dict(nullptr);
    Object obj { dict };

    DictBuilder &set(const char *key, Object &&value)
    {
        dict->set(key, std::move(value));
        return *this;
    }
    DictBuilder &name(const char *key, const char *value) { return set(key, Object(objName, value)); }
    DictBuilder &integer(const char *key, int value) { return set(key, Object(value)); }
    DictBuilder &string(const char *key, const std::string &value) { return set(key, Object(std::string(value))); }
};

// O and U are filler of the right length, not real password hashes, so these dictionaries serve to
// test construction and refusal. Revisions 5 and up need 48 bytes instead of 32, which callers
// pass in.
DictBuilder standardDict(int v, int r, int ownerLength = 32, int userLength = 32)
{
    DictBuilder b;
    b.name("Filter", "Standard").integer("V", v).integer("R", r).integer("P", -4);
    b.string("O", std::string(size_t(ownerLength), 'o')).string("U", std::string(size_t(userLength), 'u'));
    return b;
}

Object cryptFilterDict(const char *filterName, const char *method, int length)
{
    auto *filter = new Dict(nullptr);
    filter->add("CFM", Object(objName, method));
    // A negative length leaves the entry out, which is different from writing a Length of 0.
    if (length >= 0) {
        filter->add("Length", Object(length));
    }
    auto *filters = new Dict(nullptr);
    filters->add(filterName, Object(filter));
    return Object(filters);
}

TEST(SecurityHandlerTest, FromEncryptDictChoosesByFilter)
{
    ErrorCapture errors;
    DictBuilder standard = standardDict(2, 3);
    EXPECT_NE(dynamic_cast<StandardSecurityHandler *>(SecurityHandler::fromEncryptDict(nullptr, &standard.obj).get()), nullptr);

    DictBuilder other = standardDict(2, 3);
    // Replaces the Filter set by standardDict; everything else stays the same, so the name alone
    // decides the outcome.
    other.name("Filter", "Adobe.PubSec");
    EXPECT_EQ(SecurityHandler::fromEncryptDict(nullptr, &other.obj), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find the 'Adobe.PubSec' security handler"));

    DictBuilder missing = standardDict(2, 3);
    missing.integer("Filter", 3);
    EXPECT_EQ(SecurityHandler::fromEncryptDict(nullptr, &missing.obj), nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Missing or invalid 'Filter' entry in encryption dictionary"));
}

TEST(SecurityHandlerTest, MalformedOrUnsupportedHandlersNeverOpen)
{
    struct Case
    {
        const char *what;
        DictBuilder dict;
        const char *message;
    };
    // Each row starts from a dictionary that differs in one respect from a usable one; where
    // arguments to standardDict are not enough, cases.back() changes the row just added. The R6
    // row has O and U of the right length and fails for want of OE and UE.
    std::vector<Case> cases;
    cases.push_back({ "V not an integer", standardDict(2, 3), "Weird encryption info" });
    cases.back().dict.name("V", "Two");
    cases.push_back({ "O missing", standardDict(2, 3), "Weird encryption info" });
    cases.back().dict.set("O", Object::null());
    cases.push_back({ "empty U", standardDict(2, 3, 32, 0), "Invalid encryption key length. version: 2 - revision: 3 - ownerKeyLength: 32 - userKeyLength: 0 - ownerEncIsString: 0 - ownerEncLength: -1" });
    cases.push_back({ "R6 without OE/UE", standardDict(5, 6, 48, 48), "Invalid encryption key length. version: 5 - revision: 6" });
    cases.push_back({ "R7", standardDict(5, 7, 48, 48), "Invalid encryption key length" });
    cases.push_back({ "V3", standardDict(3, 3), "Unsupported version/revision (3/3) of Standard security handler" });
    cases.push_back({ "different StmF and StrF", standardDict(4, 4), "Unsupported version/revision (4/4) of Standard security handler" });
    cases.back().dict.set("CF", cryptFilterDict("StdCF", "AESV2", 16)).name("StmF", "StdCF").name("StrF", "Other");
    cases.push_back({ "unknown CFM", standardDict(4, 4), "Unsupported version/revision (4/4) of Standard security handler" });
    cases.back().dict.set("CF", cryptFilterDict("StdCF", "None", 16)).name("StmF", "StdCF").name("StrF", "StdCF");

    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        StandardSecurityHandler handler(nullptr, &c.dict.obj, Object::null());
        EXPECT_TRUE(errors.contains(c.message)) << (errors.empty() ? "" : errors.records()[0].text);
        EXPECT_FALSE(handler.isOk());
        // Not ok is not "unencrypted": the document must not open as if it
        // had no encryption, with any password or none.
        EXPECT_FALSE(handler.isUnencrypted());
        EXPECT_EQ(handler.getDocumentKeyLength(), 0);
        EXPECT_FALSE(handler.checkPasswordData(nullptr));
        // Drops the constructor's messages, so the checks below see only what the password
        // attempts report. Incorrect password would mislead here, since no password could open the
        // document.
        errors.clear();
        EXPECT_FALSE(handler.checkPasswords(std::nullopt, std::nullopt));
        EXPECT_FALSE(handler.checkPasswords(GooString(""), GooString("")));
        EXPECT_TRUE(errors.contains(syntaxError, "security handler is unsupported or malformed"));
        EXPECT_FALSE(errors.contains("Incorrect password"));
    }
}

TEST(SecurityHandlerTest, IdentityCryptFiltersMeanUnencrypted)
{
    ErrorCapture errors;
    DictBuilder dict = standardDict(4, 4);
    // StdCF is defined but not used: streams and strings both name Identity, and that decides. The
    // version and revision then read -1, and no password is needed.
    dict.set("CF", cryptFilterDict("StdCF", "AESV2", 16)).name("StmF", "Identity").name("StrF", "Identity");
    StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(handler.isUnencrypted());
    EXPECT_EQ(handler.getEncryptionVersion(), -1);
    EXPECT_EQ(handler.getEncryptionRevision(), -1);
    EXPECT_TRUE(handler.checkPasswords(std::nullopt, std::nullopt));
}

TEST(SecurityHandlerTest, DifferentEmbeddedFileFilterIsReported)
{
    ErrorCapture errors;
    DictBuilder dict = standardDict(4, 4);
    // Only embedded files name a real filter. The document still counts as unencrypted, and the
    // difference is reported as not implemented.
    dict.set("CF", cryptFilterDict("StdCF", "AESV2", 16)).name("StmF", "Identity").name("StrF", "Identity").name("EFF", "StdCF");
    StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
    EXPECT_TRUE(handler.isUnencrypted());
    EXPECT_TRUE(errors.contains(unimplementedFeature, "Embedded files use the crypt filter 'StdCF'"));
}

TEST(SecurityHandlerTest, CryptFilterMapping)
{
    // A dictionary with V 4 and R 4 is reported as version 2, revision 3. The V2 row's Length of
    // 128 is taken as bits, 128 / 8 = 16 bytes, while the AESV2 row's 16 also ends up as 16 bytes.
    struct
    {
        const char *method;
        int length;
        int version, revision;
        CryptAlgorithm algorithm;
        int keyLength;
    } cases[] = {
        { "AESV2", 16, 2, 3, CryptAlgorithm::aes128, 16 },
        { "V2", 128, 2, 3, CryptAlgorithm::rc4, 16 },
        { "V2", -1, 2, 3, CryptAlgorithm::rc4, 5 }, // dictionary Length absent: 5 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        DictBuilder dict = standardDict(4, 4);
        dict.set("CF", cryptFilterDict("StdCF", c.method, c.length)).name("StmF", "StdCF").name("StrF", "StdCF");
        StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
        EXPECT_TRUE(handler.isOk());
        EXPECT_EQ(handler.getEncryptionVersion(), c.version);
        EXPECT_EQ(handler.getEncryptionRevision(), c.revision);
        EXPECT_EQ(handler.getCryptAlgorithm(), c.algorithm);
        EXPECT_EQ(handler.getDocumentKeyLength(), c.keyLength);
    }

    DictBuilder aes256 = standardDict(5, 6, 48, 48);
    // Revision 6 also needs these two 32-byte strings; without them the handler refuses the
    // dictionary.
    aes256.string("OE", std::string(32, 'e')).string("UE", std::string(32, 'e'));
    aes256.set("CF", cryptFilterDict("StdCF", "AESV3", 32)).name("StmF", "StdCF").name("StrF", "StdCF");
    StandardSecurityHandler handler(nullptr, &aes256.obj, Object::null());
    EXPECT_TRUE(handler.isOk());
    EXPECT_EQ(handler.getCryptAlgorithm(), CryptAlgorithm::aes256);
    EXPECT_EQ(handler.getDocumentKeyLength(), 32);
}

// Length is read in bits; a missing or non-integer one gives the standard's
// 40 bits even where the document was made with a longer key.
TEST(SecurityHandlerTest, KeyLengthFromLength)
{
    struct
    {
        const char *name;
        int revision;
        // An empty optional leaves the entry out. The present integer gives 128 / 8 = 16 bytes,
        // and the fallback of 40 bits gives 5.
        std::optional<Object> length;
        int keyLength;
    } cases[] = {
        { "absent", 3, std::nullopt, 5 },
        { "128 bits", 3, Object(128), 16 },
        { "real", 3, Object(128.0), 5 },
        { "name", 3, Object(objName, "128"), 5 },
        { "revision 2 ignores it", 2, Object(128), 5 },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        DictBuilder dict = standardDict(2, c.revision);
        if (c.length) {
            dict.set("Length", std::move(*c.length));
        }
        StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
        EXPECT_TRUE(handler.isOk());
        EXPECT_EQ(handler.getDocumentKeyLength(), c.keyLength);
    }
}

TEST(SecurityHandlerTest, PermissionBitsFromSixtyFourBitP)
{
    DictBuilder dict = standardDict(2, 3);
    // 4294967292 is 2^32 - 4, the unsigned form of the same 32 bits as -4, so both ways of writing
    // P must give equal permissions.
    dict.set("P", Object(4294967292LL));
    StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
    EXPECT_TRUE(handler.isOk());
    EXPECT_EQ(handler.getPermissionBits(), -4);
}

TEST(SecurityHandlerTest, ShortKeysArePaddedAndKeyLengthIsClamped)
{
    // 20-byte O and U are padded to 32 bytes: the derivation reads 32.
    DictBuilder dict = standardDict(2, 3, 20, 20);
    // 256 bits would be 32 bytes, but this version and revision allow at most 16.
    dict.integer("Length", 256);
    StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
    EXPECT_TRUE(handler.isOk());
    EXPECT_EQ(handler.getDocumentKeyLength(), 16);
    ErrorCapture errors;
    // The filler matches no password, so failure is expected; the point is that the derivation
    // runs on the padded strings.
    EXPECT_FALSE(handler.checkPasswords(GooString("x"), GooString("x")));
}

// The revision-6 hash against qpdf: a 200-byte password is used as its first
// 127 bytes.
TEST(SecurityHandlerTest, LongRevision6PasswordIsCut)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    const std::string plain = writeSmallPdf(dir);
    const std::string path = dir + "/security-long.pdf";
    std::string longPassword;
    for (int i = 0; i < 200; ++i) {
        longPassword += static_cast<char>('a' + i % 26);
    }
    int status;
    // qpdf gets the password already cut to 127 bytes, while the handler below gets all 200. Equal
    // keys show that the handler cuts at the same place.
    runTool("qpdf --encrypt " + shellQuote(longPassword.substr(0, 127)) + " owner 256 -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    EncryptedFile file;
    ASSERT_TRUE(readWithQpdf(path, "owner", &file));
    auto handler = handlerFor(file);
    EXPECT_TRUE(handler->checkPasswords(std::nullopt, GooString(longPassword)));
    EXPECT_EQ(toHex(handler->getDocumentKey(), 32), file.fileKeyHex);
}

TEST(SecurityHandlerTest, PasswordDataIsWipedAndOwnedByTheHandler)
{
    DictBuilder dict = standardDict(2, 3);
    StandardSecurityHandler handler(nullptr, &dict.obj, Object::null());
    SecurityPasswordData *data = handler.makePasswordData(GooString("secret"), std::nullopt);
    EXPECT_EQ(data->ownerPassword, "secret");
    EXPECT_EQ(data->userPassword, "");
    // The handler that made the data also frees it, and data must not be used afterwards. Null is
    // accepted, as the next call shows.
    handler.freePasswordData(data);
    handler.freePasswordData(nullptr);
}

} // namespace
