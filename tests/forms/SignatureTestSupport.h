#pragma once

#include <string>

// A certificate database for signature tests, made once per test process in
// its temporary directory from openssl keys (certutil, pk12util) and opened
// as the process's NSS database. Certificates, by nickname:
//   "rsa-signer"     RSA 2048, emailProtection, signed by the test CA
//   "ec-signer"      EC P-256, emailProtection, signed by the test CA
//   "expired-signer" RSA 2048, valid 2020-01-01 to 2021-01-01
// The database password is testDbPassword().
struct SignatureTestDb
{
    std::string dir;         // the NSS database directory
    std::string caPem;       // the CA certificate (PEM)
    std::string caKey;       // the CA key (PEM, no password)
    std::string rsaPem, rsaKey, ecPem, ecKey, expiredPem, expiredKey;
    std::string error;       // why it could not be made; empty when it was
};

const SignatureTestDb &signatureTestDb();
const char *testDbPassword();
