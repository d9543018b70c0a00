/*
 * Implements the move of a certificate's name record and the out-of-line constructor and
 * destructor.
 */
#include "forms/CertificateInfo.h"

#include <utility>

X509CertificateInfo::EntityInfo &X509CertificateInfo::EntityInfo::operator=(EntityInfo &&other) noexcept
{
    if (this != &other) {
        // The exchange guarantees empty strings in the source; a plain move would leave them
        // unspecified.
        commonName = std::exchange(other.commonName, std::string());
        distinguishedName = std::exchange(other.distinguishedName, std::string());
        email = std::exchange(other.email, std::string());
        organization = std::exchange(other.organization, std::string());
    }
    return *this;
}

X509CertificateInfo::X509CertificateInfo() = default;

X509CertificateInfo::~X509CertificateInfo() = default;
