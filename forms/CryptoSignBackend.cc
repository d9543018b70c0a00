/*
 * Translates between signature SubFilter names and SignatureType values, and chooses which
 * cryptographic backend is used. The choice goes from an explicitly preferred type, through an
 * environment variable, to NSS when it is compiled in. Choosing a type and creating its backend
 * are separate steps, so a chosen type can still yield no object.
 */
#include "forms/CryptoSignBackend.h"

#include <atomic>
#include <cstdlib>

#include "forms/NSSCryptoSignBackend.h"

namespace CryptoSign {

namespace {

// The position of a name is its SignatureType value, so the order must follow the enum: index 2,
// "ETSI.CAdES.detached", is ETSI_CAdES_detached.
constexpr std::string_view subFilterNames[] = { "adbe.pkcs7.sha1", "adbe.pkcs7.detached", "ETSI.CAdES.detached",
                                                "g10c.pgp.signature.detached" };

// -1 while no backend was preferred; otherwise a Backend::Type value.
std::atomic<int> preferredBackend { -1 };

std::optional<Backend::Type> environmentBackend()
{
    // The variable is read once, on the first call; later changes to the environment have no
    // effect.
    static const std::optional<Backend::Type> parsed = [] {
        const char *value = std::getenv("VELDRIN_SIGNATURE_BACKEND");
        // A string_view must not be built from a null pointer, so an unset variable becomes an
        // empty view, which matches no backend.
        return Factory::typeFromString(value ? std::string_view(value) : std::string_view());
    }();
    return parsed;
}

}

SignatureType signatureTypeFromSubFilter(std::string_view name)
{
    for (size_t i = 0; i < std::size(subFilterNames); ++i) {
        if (name == subFilterNames[i]) {
            return static_cast<SignatureType>(i);
        }
    }
    return SignatureType::unknown_signature_type;
}

std::string subFilterName(SignatureType type)
{
    const int value = static_cast<int>(type);
    // Only values 0 to 3 index the table; the two states without a SubFilter get fixed words
    // below.
    if (value >= 0 && value < static_cast<int>(std::size(subFilterNames))) {
        return std::string(subFilterNames[value]);
    }
    if (type == SignatureType::unknown_signature_type) {
        return "Unknown";
    }
    if (type == SignatureType::unsigned_signature_field) {
        return "Unsigned";
    }
    return "Unhandled";
}

VerificationInterface::~VerificationInterface() = default;

SigningInterface::~SigningInterface() = default;

Backend::~Backend() = default;

void Factory::setPreferredBackend(Backend::Type type)
{
    preferredBackend.store(static_cast<int>(type));
}

std::optional<Backend::Type> Factory::typeFromString(std::string_view text)
{
    // The match is exact and case-sensitive: "nss" gives no type.
    if (text == "NSS") {
        return Backend::Type::NSS3;
    }
    if (text == "GPG") {
        return Backend::Type::GPGME;
    }
    return std::nullopt;
}

std::optional<Backend::Type> Factory::getActive()
{
    // Loaded once, so the test and the cast see the same value even if another thread sets a new
    // preference in between.
    const int preferred = preferredBackend.load();
    if (preferred >= 0) {
        return static_cast<Backend::Type>(preferred);
    }
    if (const auto fromEnvironment = environmentBackend()) {
        return fromEnvironment;
    }
#if VELDRIN_HAVE_NSS
    static const std::optional<Backend::Type> fallback = typeFromString("NSS");
    return fallback;
#else
    return std::nullopt;
#endif
}

std::vector<Backend::Type> Factory::getAvailable()
{
#if VELDRIN_HAVE_NSS
    static const std::vector<Backend::Type> available { Backend::Type::NSS3 };
    return available;
#else
    return {};
#endif
}

std::unique_ptr<Backend> Factory::createActive()
{
    const auto active = getActive();
    if (!active) {
        return nullptr;
    }
    return create(*active);
}

std::unique_ptr<Backend> Factory::create(Backend::Type type)
{
#if VELDRIN_HAVE_NSS
    if (type == Backend::Type::NSS3) {
        return std::make_unique<NSSCryptoSignBackend>();
    }
#else
    (void)type;
#endif
    // Null for a type this build has no backend for, which includes GPGME; callers must check.
    return nullptr;
}

}
