#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/forms/SignatureTestSupport.h"

// Independent readings of signed PDF files for the frontend's signature
// tests: the bytes as they stand, openssl, mutool and qpdf.

// The ByteRange of a signature dictionary, the bytes it signs and the CMS
// blob of its Contents, read straight from the file (the first ByteRange at
// or after from).
struct RawSignature
{
    long long ranges[4] = { 0, 0, 0, 0 };
    std::string signedBytes;
    std::string der;
};
std::optional<RawSignature> rawSignature(const std::string &bytes, size_t from = 0);

// openssl's view of a CMS signature over its signed bytes; verified against
// caFile, or without chain checks when it is empty.
struct OpensslView
{
    bool verified = false;
    std::string signerSubject; // RFC 2253
    std::string digest; // "sha256", ...
    std::string signingTime; // "Dec 24 12:30:55 2023 GMT", empty without the attribute
};
OpensslView opensslView(const RawSignature &raw, const std::string &caFile = "");

// What "mutool sign -v" prints.
std::string mutoolVerify(const std::string &path);

// The /Rect of the last annotation of the first page, as qpdf reads it;
// empty when there is none.
std::vector<double> lastWidgetRect(const std::string &path);
