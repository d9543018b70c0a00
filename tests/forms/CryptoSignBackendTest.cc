/*
 * Checks how signature types correspond to their PDF names and how the factory chooses a signing
 * backend. That choice is process-wide: an environment variable is read at first use, and a
 * preference set in code overrides it. Tests that depend on the variable therefore run in a forked
 * child, where a nonzero exit code tells which step failed. Expectations vary with
 * VELDRIN_HAVE_NSS, since a build without NSS can create no backend.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "forms/CryptoSignBackend.h"
#include "forms/NSSCryptoSignBackend.h"

using CryptoSign::Backend;
using CryptoSign::Factory;
using CryptoSign::SignatureType;

TEST(CryptoSignBackendTest, SubFilterNamesMapBothWays)
{
    const struct
    {
        const char *name;
        SignatureType type;
    } cases[] = {
        { "adbe.pkcs7.sha1", SignatureType::adbe_pkcs7_sha1 },
        { "adbe.pkcs7.detached", SignatureType::adbe_pkcs7_detached },
        { "ETSI.CAdES.detached", SignatureType::ETSI_CAdES_detached },
        { "g10c.pgp.signature.detached", SignatureType::g10c_pgp_signature_detached },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CryptoSign::signatureTypeFromSubFilter(c.name), c.type) << c.name;
        EXPECT_EQ(CryptoSign::subFilterName(c.type), c.name);
    }
    // The match is exact, so a change of case or a trailing space is enough to make the type
    // unknown.
    for (const char *other : { "adbe.x509.rsa_sha1", "ADBE.PKCS7.DETACHED", "", "adbe.pkcs7.detached " }) {
        EXPECT_EQ(CryptoSign::signatureTypeFromSubFilter(other), SignatureType::unknown_signature_type) << other;
    }
    EXPECT_EQ(CryptoSign::subFilterName(SignatureType::unknown_signature_type), "Unknown");
    EXPECT_EQ(CryptoSign::subFilterName(SignatureType::unsigned_signature_field), "Unsigned");
    // Numbers without a name of their own get a text as well, distinct from the one for the
    // unknown type.
    EXPECT_EQ(CryptoSign::subFilterName(static_cast<SignatureType>(7)), "Unhandled");
    EXPECT_EQ(CryptoSign::subFilterName(static_cast<SignatureType>(-1)), "Unhandled");
}

TEST(CryptoSignBackendTest, TypeFromStringIsExact)
{
    EXPECT_EQ(Factory::typeFromString("NSS"), Backend::Type::NSS3);
    EXPECT_EQ(Factory::typeFromString("GPG"), Backend::Type::GPGME);
    for (const char *other : { "nss", "Nss", "NSS3", "", "GPGME", " NSS" }) {
        EXPECT_FALSE(Factory::typeFromString(other).has_value()) << other;
    }
}

namespace {

// Runs body in a forked child whose environment is set before the factory
// first looks at it. The tests of this file run before any that validate
// (which read the environment), and ctest runs each test in a process of its
// own; a re-executing death test would not start under the ARM emulator.
void expectInFreshProcess(const char *backendVariable, int (*body)())
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // The value returned by body becomes the exit code, and only 0 passes. _Exit skips destructors
    // and exit handlers, so the child does not run the clean-up it inherited from the test
    // program. As body is a plain function pointer, the lambdas passed in cannot capture anything.
    EXPECT_EXIT(
        {
            if (backendVariable) {
                setenv("VELDRIN_SIGNATURE_BACKEND", backendVariable, 1);
            } else {
                unsetenv("VELDRIN_SIGNATURE_BACKEND");
            }
            std::_Exit(body());
        },
        testing::ExitedWithCode(0), "");
}

}

TEST(CryptoSignBackendTest, EnvironmentChoosesGpgWhichHasNoBackend)
{
    // GPG is a valid choice even though nothing can be created for it. Exit code 1 means the name
    // was not taken up, and 2 that a backend appeared.
    expectInFreshProcess("GPG", [] {
        if (Factory::getActive() != Backend::Type::GPGME) {
            return 1;
        }
        return Factory::createActive() == nullptr ? 0 : 2;
    });
}

TEST(CryptoSignBackendTest, UnknownEnvironmentValuesFallBackToNss)
{
    for (const char *value : { "nss", "XYZ", "" }) {
#if VELDRIN_HAVE_NSS
        expectInFreshProcess(value, [] { return Factory::getActive() == Backend::Type::NSS3 ? 0 : 1; });
#else
        // A build without NSS has no backend to fall back to.
        expectInFreshProcess(value, [] { return !Factory::getActive() && !Factory::createActive() ? 0 : 1; });
#endif
    }
}

TEST(CryptoSignBackendTest, EnvironmentIsReadOnceAndPreferenceOverridesIt)
{
    expectInFreshProcess("NSS", [] {
        if (Factory::getActive() != Backend::Type::NSS3) {
            return 1;
        }
        // Named, but without NSS in the build there is nothing to create.
        if (!VELDRIN_HAVE_NSS) {
            return Factory::createActive() ? 5 : 0;
        }
        // The first getActive call has already fixed the choice, so this later change must have no
        // effect.
        setenv("VELDRIN_SIGNATURE_BACKEND", "GPG", 1);
        if (Factory::getActive() != Backend::Type::NSS3) {
            return 2;
        }
        // A preference wins over the variable and can itself be replaced: GPGME leaves nothing to
        // create, and going back to NSS3 makes creation work again.
        Factory::setPreferredBackend(Backend::Type::GPGME);
        if (Factory::getActive() != Backend::Type::GPGME || Factory::createActive()) {
            return 3;
        }
        Factory::setPreferredBackend(Backend::Type::NSS3);
        return Factory::createActive() ? 0 : 4;
    });
}

TEST(CryptoSignBackendTest, FactoryCreatesNssOnly)
{
#if VELDRIN_HAVE_NSS
    ASSERT_EQ(Factory::getAvailable().size(), 1u);
    EXPECT_EQ(Factory::getAvailable()[0], Backend::Type::NSS3);
    EXPECT_NE(Factory::create(Backend::Type::NSS3), nullptr);
#else
    EXPECT_TRUE(Factory::getAvailable().empty());
    EXPECT_EQ(Factory::create(Backend::Type::NSS3), nullptr);
#endif
    EXPECT_EQ(Factory::create(Backend::Type::GPGME), nullptr);
    EXPECT_EQ(Factory::create(static_cast<Backend::Type>(9)), nullptr);
}
