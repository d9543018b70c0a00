/*
 * Builds a throwaway certificate authority, signs three test certificates with it and loads
 * everything into an NSS database that becomes the process's own. The work is a chain of shell
 * commands in which each step reads files written by the one before: CA key and certificate, then
 * leaf keys, requests and certificates, then PKCS#12 bundles, then the database import. The first
 * failing step ends the chain and leaves its text in the error field, which callers check before
 * using a path. The result is built on first use and shared for the rest of the process.
 */
#include "tests/forms/SignatureTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/GooString.h"
#include "forms/NSSCryptoSignBackend.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Judges a command by its exit code alone. On failure the command and its captured output go into
// *why; on success *why is left as it was, so an empty error still means that nothing failed.
bool run(const std::string &command, std::string *why)
{
    int status = 0;
    const std::string output = runTool(command + " 2>&1", &status);
    if (toolExitCode(status) != 0) {
        *why = "failed: " + command + "\n" + output;
        return false;
    }
    return true;
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool makeDb(SignatureTestDb &db)
{
    // Looking for the tools first turns a missing one into a message that names it, instead of a
    // shell error halfway through.
    for (const char *tool : { "openssl", "certutil", "pk12util" }) {
        int status = 0;
        runTool(std::string("command -v ") + tool + " >/dev/null", &status);
        if (toolExitCode(status) != 0) {
            db.error = std::string(tool) + " is missing (scripts/install-deps installs it)";
            return false;
        }
    }
    const std::string base = tempPath("nss-test");
    // Paths handed to the shell use the quoted form, and those opened from C++ or written into the
    // config use the plain one. Suffixes such as /db may follow the closing quote, as the shell
    // joins them into one word.
    const std::string q = shellQuote(base);
    std::string *why = &db.error;
    // openssl ca keeps its records in files that must exist beforehand: an empty index.txt and a
    // serial file holding the first number, here 1000.
    if (!run("mkdir -p " + q + "/db " + q + "/ca/newcerts && : > " + q + "/ca/index.txt && echo 1000 > " + q + "/ca/serial", why)) {
        return false;
    }
    db.dir = base + "/db";
    db.caPem = base + "/ca.pem";
    db.caKey = base + "/ca.key";
    writeText(base + "/leaf.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                                  "extendedKeyUsage=emailProtection\nsubjectKeyIdentifier=hash\n"
                                  "authorityKeyIdentifier=keyid\n");
    // $dir is expanded by openssl, not here. The leaf and caext sections are picked by name with
    // -extensions; copy_extensions=none keeps extensions in a request out of the certificate.
    writeText(base + "/ca.cnf", "[ca]\ndefault_ca=test\n[test]\ndir=" + base + "/ca\ndatabase=$dir/index.txt\n"
                                "new_certs_dir=$dir/newcerts\nserial=$dir/serial\ndefault_md=sha256\n"
                                "policy=anything\nunique_subject=no\ncopy_extensions=none\n"
                                "[anything]\ncommonName=supplied\norganizationName=optional\nemailAddress=optional\n"
                                "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
                                "extendedKeyUsage=emailProtection\n"
                                "[caext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                "subjectKeyIdentifier=hash\n");
    // The CA's validity starts before the expired certificate's.
    if (!run("cd " + q + " && openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr"
             " -subj '/CN=Veldrin Test CA/O=Veldrin Tests'",
             why)
        || !run("cd " + q + " && openssl ca -batch -selfsign -config ca.cnf -extensions caext -keyfile ca.key"
                " -startdate 20190101000000Z -enddate 20360101000000Z -notext -in ca.csr -out ca.pem",
                why)) {
        return false;
    }
    struct Leaf
    {
        const char *name;
        const char *keyArgs;
        const char *subject;
        // Points at a field of db, so the signing loop fills in the caller's paths as it goes.
        std::string *pem;
        std::string *key;
    } leaves[] = {
        { "rsa-signer", "-newkey rsa:2048", "/CN=RSA Test Signer/O=Veldrin Tests/emailAddress=rsa@example.org", &db.rsaPem,
          &db.rsaKey },
        { "ec-signer", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "/CN=EC Test Signer/O=Veldrin Tests", &db.ecPem,
          &db.ecKey },
        { "expired-signer", "-newkey rsa:2048", "/CN=Expired Test Signer/O=Veldrin Tests", &db.expiredPem,
          &db.expiredKey },
    };
    for (const Leaf &leaf : leaves) {
        const std::string n = leaf.name;
        *leaf.pem = base + "/" + n + ".pem";
        *leaf.key = base + "/" + n + ".key";
        if (!run("cd " + q + " && openssl req " + leaf.keyArgs + " -nodes -keyout " + n + ".key -out " + n + ".csr -subj '"
                     + leaf.subject + "'",
                 why)) {
            return false;
        }
        // The expired certificate needs fixed dates in the past, so it goes through openssl ca
        // with -startdate and -enddate. The others count 365 days from now with x509 and stay
        // valid whenever the tests run.
        const bool expired = n == "expired-signer";
        const std::string sign = expired
            ? "openssl ca -batch -config ca.cnf -extensions leaf -cert ca.pem -keyfile ca.key -startdate 20200101000000Z"
              " -enddate 20210101000000Z -notext -in " + n + ".csr -out " + n + ".pem"
            : "openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 365 -sha256"
              " -extfile leaf.ext -out " + n + ".pem";
        // The -name given to the bundle becomes the certificate's nickname in the database, by
        // which tests pick a signer. The bundle password p12 has to match the -W argument of the
        // import below.
        if (!run("cd " + q + " && " + sign, why)
            || !run("cd " + q + " && openssl pkcs12 -export -inkey " + n + ".key -in " + n + ".pem -name " + n + " -out "
                        + n + ".p12 -passout pass:p12",
                    why)) {
            return false;
        }
    }
    writeText(base + "/dbpass", std::string(testDbPassword()) + "\n");
    // The database must be created before anything is added to it. CT,C,C marks the test CA as a
    // trusted issuer for TLS, email and object signing, so the leaf certificates chain to a
    // trusted root.
    if (!run("certutil -N -d sql:" + q + "/db -f " + q + "/dbpass", why)
        || !run("certutil -A -d sql:" + q + "/db -f " + q + "/dbpass -n test-ca -t CT,C,C -a -i " + q + "/ca.pem", why)) {
        return false;
    }
    for (const Leaf &leaf : leaves) {
        if (!run("pk12util -i " + q + "/" + leaf.name + ".p12 -d sql:" + q + "/db -k " + q + "/dbpass -W p12", why)) {
            return false;
        }
    }
    // Reached only after every import has worked, so a half-made database is never set as the
    // process's. The sql: prefix matches the one given to certutil and pk12util.
    NSSSignatureConfiguration::setNSSPasswordCallback([](const char *) { return strdup(testDbPassword()); });
    NSSSignatureConfiguration::setNSSDir(GooString("sql:" + db.dir));
    return true;
}

}

const char *testDbPassword()
{
    return "db-secret-7";
}

const SignatureTestDb &signatureTestDb()
{
    // A function-local static runs this once, even with several threads calling. A failure is kept
    // too: later calls return the same error and do not try again.
    static const SignatureTestDb db = [] {
        SignatureTestDb made;
        makeDb(made);
        return made;
    }();
    return db;
}
