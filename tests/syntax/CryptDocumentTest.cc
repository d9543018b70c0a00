// Whole encrypted documents: files encrypted by qpdf and encrypted corpus
// files are opened through the cross-reference table and the security
// handler, and every stream's decrypted bytes are compared with qpdf's.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "syntax/Dict.h"
#include "syntax/SecurityHandler.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

bool haveQpdf()
{
    return haveTool("qpdf");
}

// Collects six bits per character and emits a byte whenever eight are there. Characters outside
// the alphabet, padding and line breaks included, are skipped. For "SGk=" the values 18 and 6 give
// 12 bits, of which the top eight are 'H' (0x48); the remaining four with the six of 36 give 'i'
// (0x69), and the last two bits are dropped.
std::string base64Decode(const std::string &in)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == '/') {
            return 63;
        }
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : in) {
        int v = value(c);
        if (v < 0) {
            continue;
        }
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

// The raw (decrypted, still encoded) data of every stream as qpdf sees it,
// keyed by object number and generation. Empty when qpdf refuses the file.
std::map<std::pair<int, int>, std::string> qpdfStreams(const std::string &path, const std::string &password, bool *ok)
{
    // Asks for inline data at decode level none, so that qpdf removes the encryption but leaves
    // filters such as Flate in place, matching what rawStream returns. Error output is discarded
    // to keep warnings out of the JSON. The ok flag reflects the exit code alone: output that does
    // not parse gives an empty map, which callers notice by the number of streams compared.
    std::map<std::pair<int, int>, std::string> streams;
    int status;
    std::string json = runTool("qpdf --password=" + shellQuote(password) + " --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=none " + shellQuote(path) + " 2>/dev/null", &status);
    // Exit code 3 means warnings only.
    *ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
    const std::optional<JsonValue> parsed = parseJson(json);
    const JsonValue *objects = parsed ? qpdfJsonObjects(*parsed) : nullptr;
    if (!objects) {
        return streams;
    }
    for (const auto &[key, object] : objects->object) {
        int num = 0;
        int gen = 0;
        const JsonValue *stream = object.get("stream");
        const JsonValue *data = stream ? stream->get("data") : nullptr;
        // Keys look like "obj:12 0 R". Others, such as the trailer's, do not match the pattern,
        // and objects without stream data are passed over.
        if (std::sscanf(key.c_str(), "obj:%d %d R", &num, &gen) == 2 && data && data->isString()) {
            streams[{ num, gen }] = base64Decode(data->string);
        }
    }
    return streams;
}

// The encryption steps of opening a document, driven directly over the
// cross-reference table.
struct EncryptedDocument
{
    // The members depend on each other in this order: the stream is given a pointer into bytes,
    // and the table reads through the stream. Being destroyed in reverse order, none goes before
    // the one that uses it. Changing bytes after construction could leave the stream with a stale
    // pointer.
    std::string bytes;
    std::unique_ptr<MemStream> stream;
    std::unique_ptr<XRef> xref;
    std::unique_ptr<SecurityHandler> handler;
    // Stays false when any step of the constructor gives up. The table exists even then, so tests
    // can still ask it whether encryption was set.
    bool opened = false;

    EncryptedDocument(const std::string &path, const std::optional<GooString> &owner, const std::optional<GooString> &user)
    {
        bytes = readFileBytes(path);
        stream = std::make_unique<MemStream>(bytes.data(), 0, static_cast<long long>(bytes.size()), Object::null());
        xref = std::make_unique<XRef>(stream.get(), locateTable(bytes).startxref);
        if (!xref->isOk()) {
            return;
        }
        Object encrypt = xref->getTrailerDict()->dictLookup("Encrypt");
        // Without an Encrypt dictionary the document counts as opened and handler stays null.
        if (!encrypt.isDict()) {
            opened = true;
            return;
        }
        handler = SecurityHandler::fromEncryptDict(nullptr, &encrypt);
        // No handler is made for an encryption that is not supported. Leaving opened false keeps
        // such a file from passing as a plain one.
        if (!handler) {
            return;
        }
        if (handler->isUnencrypted()) {
            opened = true;
            return;
        }
        if (!handler->checkPasswords(owner, user)) {
            return;
        }
        // Comes only after a password was accepted, since the table is then given what it needs to
        // decrypt. Until this call it hands out strings and streams as stored, and isEncrypted is
        // false.
        handler->setXRefEncryption(xref.get());
        opened = true;
    }

    // The stream's bytes below its decoding filters, decrypted.
    std::optional<std::string> rawStream(int num, int gen)
    {
        // Tells two failures apart: an object that is no stream gives no value, while a stream
        // whose reset fails gives an empty string, which then differs in size from what qpdf
        // reports unless that is empty too.
        Object obj = xref->fetch(num, gen);
        if (!obj.isStream()) {
            return std::nullopt;
        }
        Stream *encoded = obj.getStream()->getEncodedStream();
        std::string out;
        if (!encoded->reset()) {
            return out;
        }
        for (int c; (c = encoded->getChar()) != EOF;) {
            out += static_cast<char>(c);
        }
        return out;
    }
};

// Compares every stream qpdf reports; returns the number compared.
int expectStreamsMatchQpdf(const std::string &path, const std::string &password, EncryptedDocument &doc)
{
    // A stream missing on our side is a failure and is not counted; one that differs is a failure
    // but still counts. Callers check the count against a minimum, because with an empty map from
    // qpdf the loop would compare nothing and pass.
    bool ok;
    auto expected = qpdfStreams(path, password, &ok);
    EXPECT_TRUE(ok) << "qpdf could not read " << path;
    int compared = 0;
    for (const auto &[ref, data] : expected) {
        std::optional<std::string> got = doc.rawStream(ref.first, ref.second);
        if (!got) {
            ADD_FAILURE() << "object " << ref.first << " " << ref.second << " is no stream";
            continue;
        }
        EXPECT_EQ(got->size(), data.size()) << "object " << ref.first << " " << ref.second;
        // Compared as a truth value so that a mismatch does not print the binary data of both
        // sides.
        EXPECT_TRUE(*got == data) << "object " << ref.first << " " << ref.second << " differs";
        ++compared;
    }
    return compared;
}

std::string writeSamplePdf(const std::string &dir)
{
    PdfBuilder b;
    b.addMinimalDocument(2);
    // Referenced from Info, so that qpdf keeps them.
    std::string refs;
    // The sizes cover the cases of block padding: 16 bytes are exactly one AES block, 40 end in
    // the middle of one, and one stream is empty. The last is Flate coded metadata, so its encoded
    // bytes differ from its decoded ones.
    for (int num : { b.addStream("", "BT /F1 12 Tf 72 720 Td (Hello, world) Tj ET"), b.addStream("", std::string(16, 'x')), b.addStream("", ""),
                     b.addStream("", std::string(40, 'y')),
                     b.addStream("/Subtype /XML", "<x:xmpmeta>" + std::string(3000, 'm') + "</x:xmpmeta>", PdfBuilder::Compression::Flate) }) {
        refs += " " + std::to_string(num) + " 0 R";
    }
    int info = b.add("<< /Title (Encrypted sample) /Producer (veldrin tests) /Samples [" + refs + " ] >>");
    b.setTrailerEntries("/Info " + std::to_string(info) + " 0 R");
    std::string path = dir + "/crypt-sample.pdf";
    // The temporary file object is destroyed at the end of this statement, so the data is on disk
    // before a tool is given the path.
    std::ofstream(path, std::ios::binary) << b.build();
    return path;
}

struct QpdfEncryption
{
    // Becomes part of both the file name and the test name, so it may hold only letters, digits
    // and underscores.
    const char *name;
    // Placed right after the two passwords on qpdf's command line, so it must start with the key
    // length; options for that length may follow.
    const char *keyArgs;
};

const QpdfEncryption qpdfEncryptions[] = {
    { "R2", "40" },
    { "R3", "128 --use-aes=n" },
    { "R4RC4", "128 --force-V4 --use-aes=n" },
    { "R4AESV2", "128 --use-aes=y" },
    { "R5", "256 --force-R5" },
    { "R6", "256" },
};

// GoogleTest finds this by argument type and uses it in its messages; otherwise it would show the
// raw bytes of the two pointers.
void PrintTo(const QpdfEncryption &enc, std::ostream *os)
{
    *os << enc.name;
}

class CryptDocumentQpdfTest : public testing::TestWithParam<QpdfEncryption>
{
};

// Opens one file in both roles. The user password alone must not give owner rights, while the
// owner password alone must both open the file and give them. Either way the decrypted streams
// have to equal qpdf's.
TEST_P(CryptDocumentQpdfTest, OpensWithEitherPasswordAndDecryptsLikeQpdf)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const QpdfEncryption &enc = GetParam();
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    const std::string path = dir + "/crypt-" + enc.name + ".pdf";
    int status;
    // qpdf refuses to write the older ciphers without --allow-weak-crypto. Its error output is
    // joined to the log so that a failed assertion shows the reason.
    std::string log = runTool("qpdf --allow-weak-crypto --encrypt user owner " + std::string(enc.keyArgs) + " -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;

    {
        EncryptedDocument doc(path, std::nullopt, GooString("user"));
        ASSERT_TRUE(doc.opened);
        EXPECT_FALSE(doc.xref->isOwnerPasswordOk());
        // At least the five sample streams that writeSamplePdf adds must have been compared.
        EXPECT_GE(expectStreamsMatchQpdf(path, "user", doc), 5);
        Object info = doc.xref->getDocInfo();
        ASSERT_TRUE(info.isDict());
        // Strings are decrypted on a different path from streams, so the title is checked
        // separately.
        Object title = info.dictLookup("Title");
        ASSERT_TRUE(title.isString());
        EXPECT_EQ(title.getString()->toStr(), "Encrypted sample");
    }
    {
        EncryptedDocument doc(path, GooString("owner"), std::nullopt);
        ASSERT_TRUE(doc.opened);
        EXPECT_TRUE(doc.xref->isOwnerPasswordOk());
        EXPECT_GE(expectStreamsMatchQpdf(path, "owner", doc), 5);
    }
    // No password at all, a wrong one in both roles, and a user password that merely begins like
    // the owner's. Each must be refused with a message and leave the table without encryption.
    for (const auto &[owner, user] : { std::pair<std::optional<GooString>, std::optional<GooString>> { std::nullopt, std::nullopt },
                                       { GooString("wrong"), GooString("wrong") }, { std::nullopt, GooString("owner1") } }) {
        ErrorCapture errors;
        EncryptedDocument doc(path, owner, user);
        EXPECT_FALSE(doc.opened);
        EXPECT_TRUE(errors.contains(commandLineError, "Incorrect password"));
        EXPECT_FALSE(doc.xref->isEncrypted());
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, CryptDocumentQpdfTest, testing::ValuesIn(qpdfEncryptions), [](const auto &info) { return std::string(info.param.name); });

// The key found by the first password check stays in the handler, so a second table can be set up
// from it without asking for the password again.
TEST(CryptDocumentTest, RebuiltTableKeepsDecrypting)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    const std::string path = dir + "/crypt-rebuild.pdf";
    int status;
    runTool("qpdf --encrypt user owner 256 -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0);

    EncryptedDocument doc(path, std::nullopt, GooString("user"));
    ASSERT_TRUE(doc.opened);
    // What the opener does after its forced rebuild: a new table, handed the
    // same handler's parameters.
    ErrorCapture errors;
    auto rebuilt = std::make_unique<XRef>(doc.stream.get(), 0, 0, nullptr, true);
    ASSERT_TRUE(rebuilt->isOk());
    doc.handler->setXRefEncryption(rebuilt.get());
    // Replacing the member makes rawStream fetch through the rebuilt table; the comparison below
    // would otherwise only repeat the test of the first one.
    doc.xref = std::move(rebuilt);
    EXPECT_TRUE(doc.xref->isEncrypted());
    EXPECT_GE(expectStreamsMatchQpdf(path, "user", doc), 5);
}

// Cross-reference streams are stored in clear: fetched as objects they are
// read without decryption, with their dictionary's strings as stored.
class CryptXRefStreamQpdfTest : public testing::TestWithParam<QpdfEncryption>
{
};

// Decrypting a cross-reference stream that was never encrypted would turn its Flate data into
// noise. The test compares the decoded bytes with qpdf's and also makes sure that no Flate error
// was reported.
TEST_P(CryptXRefStreamQpdfTest, FetchedCrossReferenceStreamIsReadInClear)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const QpdfEncryption &enc = GetParam();
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    const std::string path = dir + "/crypt-xref-stream-" + enc.name + ".pdf";
    int status;
    // Object streams require a cross-reference stream instead of a classic table, so generating
    // them forces the file into the needed form. The assertion on isXRefStream further down
    // confirms it.
    std::string log = runTool("qpdf --encrypt user owner " + std::string(enc.keyArgs) + " -- --object-streams=generate " + shellQuote(plain) + " " +
                                      shellQuote(path) + " 2>&1",
                              &status);
    ASSERT_EQ(status, 0) << log;

    EncryptedDocument doc(path, std::nullopt, GooString("user"));
    ASSERT_TRUE(doc.opened);
    ASSERT_TRUE(doc.xref->isXRefStream());
    int num = 0;
    int gen = 0;
    // With a cross-reference stream, startxref points at an object header such as "12 0 obj",
    // which gives the number to fetch.
    ASSERT_EQ(std::sscanf(doc.bytes.c_str() + locateTable(doc.bytes).startxref, "%d %d obj", &num, &gen), 2);

    ErrorCapture errors;
    Object xrefStream = doc.xref->fetch(num, gen);
    ASSERT_TRUE(xrefStream.isStream());
    EXPECT_TRUE(xrefStream.streamGetDict()->is("XRef"));
    std::string decoded;
    ASSERT_TRUE(xrefStream.getStream()->reset());
    for (int c; (c = xrefStream.getStream()->getChar()) != EOF;) {
        decoded += static_cast<char>(c);
    }
    // Here qpdf applies the filters too, because the bytes on our side were read through the
    // decoding stream and not through rawStream.
    const std::string expected =
            runTool("qpdf --password=user --show-object=" + std::to_string(num) + " --filtered-stream-data " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected);
    EXPECT_FALSE(errors.contains("Unknown compression method in flate stream"));

    // The ID strings as stored, equal to those the table read at opening.
    Object id = xrefStream.streamGetDict()->lookup("ID");
    Object trailerId = doc.xref->getTrailerDict()->dictLookup("ID");
    ASSERT_TRUE(id.isArray() && trailerId.isArray());
    ASSERT_EQ(id.arrayGetLength(), 2);
    for (int i = 0; i < 2; ++i) {
        Object a = id.arrayGet(i);
        Object b = trailerId.arrayGet(i);
        ASSERT_TRUE(a.isString() && b.isString());
        EXPECT_EQ(a.getString()->toStr(), b.getString()->toStr());
    }
    // Every stream, the cross-reference stream included, as qpdf reads it.
    EXPECT_GE(expectStreamsMatchQpdf(path, "user", doc), 6);
}

INSTANTIATE_TEST_SUITE_P(Revisions, CryptXRefStreamQpdfTest,
                         testing::Values(QpdfEncryption { "R4AESV2", "128 --use-aes=y" }, QpdfEncryption { "R6", "256" }),
                         [](const auto &info) { return std::string(info.param.name); });

// A classic table with a gap (one entry made free) is rebuilt by scanning
// when the missing object is fetched. Streams whose Length was right keep
// it, whether their data end in an end of line before endstream or not; a
// Length one byte short and one running past endstream give the data up to
// the end of line before the keyword. Compared with qpdf's reading of the
// file before the edits, plain and encrypted with AES.
TEST(CryptDocumentTest, StreamLengthsAfterRebuildMatchQpdf)
{
    // Works in three steps for each kind of file: have qpdf write it and note its streams, edit
    // the bytes without moving any object, then open the edited file and compare with what qpdf
    // read from the unedited one.
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    const struct
    {
        const char *name;
        const char *args;
    } cases[] = { { "plain", "--object-streams=disable" }, { "AESV2", "--encrypt user owner 128 --use-aes=y --" }, { "AESV3", "--encrypt user owner 256 --" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = dir + "/lengths-" + c.name + ".pdf";
        // Streams with data: the first gets a Length one short, the second
        // one 20 too long, the third keeps its Length; these three get an end
        // of line before endstream (qpdf writes the keyword right after the
        // data). The fourth is the gap.
        std::map<std::pair<int, int>, std::string> expected;
        std::vector<int> picked;
        std::string bytes;
        // Encrypted data is random, and a stream whose last byte is white
        // space is ambiguous once its Length is wrong: one short still reads
        // as right, and a carriage return before the added end of line reads
        // as part of it. Such a file is made again (each encryption draws new
        // random bytes).
        const auto lastByteIsSpace = [&bytes](int num) {
            // Relies on qpdf's layout, where an object starts on a new line with its dictionary on
            // the next. The added 8 and 7 are the lengths of "/Length " and "stream\n", so at
            // points to the digits and data to the first byte of the stream.
            const size_t obj = bytes.find("\n" + std::to_string(num) + " 0 obj\n<< /");
            const size_t at = bytes.find("/Length ", obj) + 8;
            const size_t data = bytes.find("stream\n", obj) + 7;
            const char last = bytes[data + std::stoull(bytes.substr(at, 20)) - 1];
            return last == '\0' || std::strchr(" \t\r\n\f", last) != nullptr;
        };
        // Only the first two matter, as the third keeps a correct Length. The test for an empty
        // list makes the loop run at least once.
        const auto ambiguous = [&] { return picked.empty() || lastByteIsSpace(picked[0]) || lastByteIsSpace(picked[1]); };
        for (int attempt = 0; attempt < 20 && ambiguous(); ++attempt) {
            int status;
            std::string log = runTool("qpdf " + std::string(c.args) + " " + shellQuote(plain) + " " + shellQuote(original) + " 2>&1", &status);
            ASSERT_EQ(status, 0) << log;
            bool ok;
            expected = qpdfStreams(original, "user", &ok);
            ASSERT_TRUE(ok);
            bytes = readFileBytes(original);
            picked.clear();
            // The map is ordered by object number, so the picks come in that order. Streams under
            // two bytes are passed over, among them the empty sample, since a Length one short
            // needs something left to read.
            for (const auto &[ref, data] : expected) {
                if (data.size() >= 2 && picked.size() < 4) {
                    picked.push_back(ref.first);
                }
            }
            ASSERT_EQ(picked.size(), 4u);
        }
        ASSERT_FALSE(ambiguous());
        for (int k = 0; k < 3; ++k) {
            // Searched afresh for each stream and not taken from an earlier round, as the edits
            // change the bytes in place.
            const size_t obj = bytes.find("\n" + std::to_string(picked[k]) + " 0 obj\n<< /");
            ASSERT_NE(obj, std::string::npos);
            const size_t at = bytes.find("/Length ", obj) + 8;
            const size_t digits = bytes.find_first_not_of("0123456789", at) - at;
            const long long length = std::stoll(bytes.substr(at, digits));
            const size_t data = bytes.find("stream\n", obj) + 7;
            // Confirms that the Length just read is right and that the keyword directly follows
            // the data. Without this the inserted end of line could land inside the data.
            ASSERT_EQ(bytes.compare(data + static_cast<size_t>(length), 9, "endstream"), 0);
            bytes.insert(data + static_cast<size_t>(length), "\n");
            if (k < 2) {
                // Same width, so that the table's offsets stay right.
                const std::string wrong = std::to_string(k == 0 ? length - 1 : length + 20);
                ASSERT_EQ(wrong.size(), digits);
                bytes.replace(at, digits, wrong);
            }
            // One byte less in the dictionary for the end of line added.
            bytes.erase(bytes.find("<< /", obj) + 2, 1);
        }
        const long long table = locateTable(bytes).startxref;
        ASSERT_EQ(bytes.compare(static_cast<size_t>(table), 5, "xref\n"), 0);
        // The keyword line takes five bytes and the subsection header follows, so the entries
        // start after the next line end. Every entry is 20 bytes, which puts object n at 20 * n,
        // provided that there is a single subsection starting at object 0.
        const size_t firstLine = bytes.find('\n', static_cast<size_t>(table) + 5) + 1;
        // The replacement is also exactly 20 bytes, with f marking the object as free, so
        // neighbouring entries keep their places.
        bytes.replace(firstLine + 20 * static_cast<size_t>(picked[3]), 20, "0000000000 00000 f \n");
        const std::string edited = dir + "/lengths-" + c.name + "-edited.pdf";
        std::ofstream(edited, std::ios::binary) << bytes;

        ErrorCapture errors;
        EncryptedDocument doc(edited, std::nullopt, GooString("user"));
        ASSERT_TRUE(doc.opened);
        // Opening must succeed from the table as it stands; it is the fetch of the freed object
        // below that sets off the rebuild. Checked in this order, since after the fetch the table
        // would already be rebuilt.
        EXPECT_FALSE(doc.xref->isReconstructed());
        EXPECT_TRUE(doc.xref->fetch(picked[3], 0).isStream());
        EXPECT_TRUE(errors.contains(internalError, "xref num " + std::to_string(picked[3]) + " not found but needed, try to reconstruct"));
        // The expected streams come from the unedited file, as qpdf would have to repair the
        // edited one in its own way.
        EXPECT_GE(expectStreamsMatchQpdf(original, "user", doc), 5);
    }
}

TEST(CryptDocumentTest, DifferentStreamAndStringFiltersAreRefused)
{
    // StmF AESV2 with StrF Identity is not supported: the file must fail to
    // open rather than be read as unencrypted.
    ErrorCapture errors;
    EncryptedDocument doc(std::string(VELDRIN_CORPUS_DIR) + "/pdfjs/bug1782186.pdf", std::nullopt, GooString("Hello"));
    EXPECT_FALSE(doc.opened);
    EXPECT_TRUE(errors.contains(unimplementedFeature, "Unsupported version/revision (4/4) of Standard security handler"));
    // Had encryption been set up before the refusal, later fetches would go through a cipher that
    // does not suit the file.
    EXPECT_FALSE(doc.xref->isEncrypted());
}

TEST(CryptDocumentTest, UnsupportedHandlerDoesNotOpenAsUnencrypted)
{
    const std::string dir = processTempDir();
    // Three ways to be refused: a V value that is not supported, a Standard dictionary without its
    // O and U strings, and a handler of another name.
    for (const char *encrypt : { "<< /Filter /Standard /V 3 /R 3 /O (0123456789abcdef0123456789abcdef) /U (0123456789abcdef0123456789abcdef) /P -4 >>",
                                 "<< /Filter /Standard /V 2 /R 3 /P -4 >>", "<< /Filter /FooSecurity /V 2 /R 3 >>" }) {
        SCOPED_TRACE(encrypt);
        PdfBuilder b;
        b.addMinimalDocument(1);
        int enc = b.add(encrypt);
        b.setTrailerEntries("/Encrypt " + std::to_string(enc) + " 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
        const std::string path = dir + "/crypt-unsupported.pdf";
        std::ofstream(path, std::ios::binary) << b.build();

        ErrorCapture errors;
        EncryptedDocument doc(path, std::nullopt, std::nullopt);
        EXPECT_FALSE(doc.opened);
        // A refusal must be reported, not just reflected in the flag, whichever of the three
        // reasons applies.
        EXPECT_FALSE(errors.empty());
        EXPECT_FALSE(doc.xref->isEncrypted());
    }
}

TEST(CryptDocumentTest, SignatureContentsStayAsStored)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    PdfBuilder b;
    b.addMinimalDocument(1);
    // A signature's Contents is left out of encryption, unlike other strings of the same
    // dictionary. Passing it through the cipher would destroy the signature value, so the reader
    // has to recognise this one entry.
    int sig = b.add("<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 30] /Contents <0a0b0c0d0e0f> /Reason (Approved) >>");
    // The counterpart: Contents in a dictionary that is no signature is an ordinary encrypted
    // string and must be decrypted.
    int note = b.add("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (A note) >>");
    // Info refers to both objects, which keeps qpdf from dropping them and gives the test a way to
    // reach them after renumbering.
    int info = b.add("<< /Sig " + std::to_string(sig) + " 0 R /Note " + std::to_string(note) + " 0 R >>");
    b.setTrailerEntries("/Info " + std::to_string(info) + " 0 R");
    const std::string plain = dir + "/crypt-sig-plain.pdf";
    const std::string path = dir + "/crypt-sig.pdf";
    std::ofstream(plain, std::ios::binary) << b.build();
    int status;
    runTool("qpdf --encrypt user owner 128 --use-aes=y -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0);

    EncryptedDocument doc(path, std::nullopt, GooString("user"));
    ASSERT_TRUE(doc.opened);
    Object infoDict = doc.xref->getDocInfo();
    ASSERT_TRUE(infoDict.isDict());
    Object sigDict = infoDict.dictLookup("Sig");
    ASSERT_TRUE(sigDict.isDict());
    Object contents = sigDict.dictLookup("Contents");
    // The value may arrive as either string type depending on how qpdf wrote it, so both are
    // accepted and only the bytes are compared.
    ASSERT_TRUE(contents.isString() || contents.isHexString());
    const GooString *bytes = contents.isString() ? contents.getString() : contents.getHexString();
    EXPECT_EQ(bytes->toStr(), std::string("\x0a\x0b\x0c\x0d\x0e\x0f"));
    // Shows that the exception covers the Contents entry alone and not the whole signature
    // dictionary.
    Object reason = sigDict.dictLookup("Reason");
    ASSERT_TRUE(reason.isString());
    EXPECT_EQ(reason.getString()->toStr(), "Approved");

    Object noteDict = infoDict.dictLookup("Note");
    ASSERT_TRUE(noteDict.isDict());
    Object noteContents = noteDict.dictLookup("Contents");
    ASSERT_TRUE(noteContents.isString());
    EXPECT_EQ(noteContents.getString()->toStr(), "A note");
}

TEST(CryptDocumentTest, PermissionsFromP)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    for (const char *keyArgs : { "128 --use-aes=n", "256" }) {
        SCOPED_TRACE(keyArgs);
        const std::string path = dir + "/crypt-perms.pdf";
        int status;
        runTool("qpdf --allow-weak-crypto --encrypt user owner " + std::string(keyArgs) +
                       " --print=none --modify=none --extract=n --annotate=n --form=n --assemble=n -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        // Takes the expected flags from qpdf's own report, so the test does not depend on how the
        // options above map to single bits.
        std::string shown = runTool("qpdf --password=user --show-encryption " + shellQuote(path), &status);
        int p = 0;
        ASSERT_EQ(std::sscanf(shown.c_str() + shown.find("P = "), "P = %d", &p), 1);

        EncryptedDocument user(path, std::nullopt, GooString("user"));
        ASSERT_TRUE(user.opened);
        XRef *x = user.xref.get();
        EXPECT_EQ(x->getPermFlags(), p);
        EXPECT_FALSE(x->okToPrint());
        EXPECT_FALSE(x->okToPrintHighRes());
        EXPECT_FALSE(x->okToChange());
        EXPECT_FALSE(x->okToCopy());
        EXPECT_FALSE(x->okToAddNotes());
        EXPECT_FALSE(x->okToFillForm());
        EXPECT_FALSE(x->okToAssemble());
        // Accessibility was not among the rights withdrawn above, so it remains even for the user.
        EXPECT_TRUE(x->okToAccessibility());

        EncryptedDocument owner(path, GooString("owner"), std::nullopt);
        ASSERT_TRUE(owner.opened);
        x = owner.xref.get();
        EXPECT_TRUE(x->okToPrint());
        EXPECT_TRUE(x->okToChange());
        EXPECT_TRUE(x->okToCopy());
        EXPECT_TRUE(x->okToAssemble());
        // With true the owner's rights are set aside and the flags stored in the file decide, so
        // the same document answers no here although it answered yes without the argument.
        EXPECT_FALSE(x->okToPrint(true));
        EXPECT_FALSE(x->okToCopy(true));
    }
}

TEST(CryptDocumentTest, EncryptDictionaryIsMarkedStoredInClear)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed to make encrypted test files (install it with scripts/install-deps)";
    const std::string dir = processTempDir();
    const std::string plain = writeSamplePdf(dir);
    const std::string path = dir + "/crypt-marked.pdf";
    int status;
    runTool("qpdf --encrypt user owner 256 -- " + shellQuote(plain) + " " + shellQuote(path) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    EncryptedDocument doc(path, std::nullopt, GooString("user"));
    ASSERT_TRUE(doc.opened);
    // The lookup must not resolve the reference, because the object's number is what the table is
    // asked about.
    const Object &encrypt = doc.xref->getTrailerDict()->dictLookupNF("Encrypt");
    ASSERT_TRUE(encrypt.isRef());
    EXPECT_FALSE(doc.xref->isRefEncrypted(encrypt.getRef()));
    const Object &info = doc.xref->getTrailerDict()->dictLookupNF("Info");
    ASSERT_TRUE(info.isRef());
    // An ordinary object as a control: a table that marked nothing as encrypted would pass the
    // check on the Encrypt dictionary as well.
    EXPECT_TRUE(doc.xref->isRefEncrypted(info.getRef()));
    // The Encrypt dictionary fetched again after the set-up still reads as
    // stored: its O and U are not "decrypted".
    Object dict = doc.xref->fetch(encrypt.getRef());
    ASSERT_TRUE(dict.isDict());
    auto again = SecurityHandler::fromEncryptDict(nullptr, &dict);
    ASSERT_TRUE(again);
    // Checking the password uses the O and U strings, so it succeeds only if they came back
    // unchanged from the second fetch.
    EXPECT_TRUE(again->checkPasswords(std::nullopt, GooString("user")));
}

// The password may be the user's or the owner's. The record does not say which, and the test finds
// out by trying.
struct CorpusFile
{
    std::string path;
    std::string password;
};

std::vector<CorpusFile> encryptedCorpusFiles()
{
    const std::string corpus = VELDRIN_CORPUS_DIR;
    std::vector<CorpusFile> files;
    // qpdf's suite: names give the passwords.
    for (const auto &[name, password] : std::vector<std::pair<std::string, std::string>> {
             { "enc-R2,V1.pdf", "" },
             { "enc-R2,V1,U=view,O=master.pdf", "view" },
             { "enc-R2,V1,O=master.pdf", "master" },
             { "enc-R3,V2.pdf", "" },
             { "enc-R3,V2,U=view,O=master.pdf", "master" },
             { "enc-R3,V2,U=view,O=view.pdf", "view" },
             { "V4.pdf", "" },
             { "V4-aes.pdf", "" },
             { "V4-clearmeta.pdf", "" },
             { "V4-aes-clearmeta.pdf", "" },
             { "enc-XI-R6,V5,U=view,O=master.pdf", "view" },
             { "enc-XI-R6,V5,O=master.pdf", "master" },
             { "enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", "wwwww" },
             { "encrypted-positive-P.pdf", "" },
             { "encrypted-with-images.pdf", "" },
             { "c-r2.pdf", "user1" },
             { "c-r2.pdf", "owner1" },
         }) {
        // One file can be listed more than once with different passwords, so that both roles are
        // tried on it.
        files.push_back({ corpus + "/qpdf/qpdf/" + name, password });
    }
    // pdf.js's suite: passwords from its test_manifest.json; the SASLprep
    // file is opened with the prepared form, as passwords are used as bytes.
    for (const auto &[name, password] : std::vector<std::pair<std::string, std::string>> {
             { "bug1815476.pdf", "" },
             { "empty_protected.pdf", "" },
             { "issue17215.pdf", "" },
             { "issue7665.pdf", "" },
             { "issue9972-3.pdf", "" },
             { "pr6531_2.pdf", "" },
             { "issue21579.pdf", "p\xc3\xa4ssw\xc3\xb6rt" },
             { "saslprep-r6.pdf", "SaSLprep" },
         }) {
        files.push_back({ corpus + "/pdfjs/" + name, password });
    }
    files.push_back({ corpus + "/sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf", "openpassword" });
    files.push_back({ corpus + "/sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf", "permissionpassword" });
    return files;
}

TEST(CryptDocumentTest, EncryptedCorpusFilesDecryptLikeQpdf)
{
    ASSERT_TRUE(haveQpdf()) << "qpdf is needed as the reference decryptor (install it with scripts/install-deps)";
    int checked = 0;
    for (const CorpusFile &file : encryptedCorpusFiles()) {
        SCOPED_TRACE(file.path);
        // A missing file is recorded as a failure, but the loop goes on, so one run names all that
        // are missing.
        std::ifstream probe(file.path);
        if (!probe) {
            ADD_FAILURE() << "missing corpus file";
            continue;
        }
        ErrorCapture errors;
        // Tries the password as the user's first and as the owner's only if that fails, so each
        // entry must work in at least one role by itself.
        EncryptedDocument doc(file.path, std::nullopt, GooString(file.password));
        if (!doc.opened) {
            EncryptedDocument asOwner(file.path, GooString(file.password), std::nullopt);
            ASSERT_TRUE(asOwner.opened);
        }
        // Opened again with the password in both roles, so that the comparison has an opened
        // document whichever role it belongs to.
        EncryptedDocument opened(file.path, GooString(file.password), GooString(file.password));
        ASSERT_TRUE(opened.opened);
        // The count is not checked here, because the number of streams varies with the file;
        // differences are still reported from inside.
        expectStreamsMatchQpdf(file.path, file.password, opened);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
