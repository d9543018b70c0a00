// The NSS test database of the forms suite, shared rather than copied: the
// frontend's signature tests sign with the same certificates.
#include "tests/forms/SignatureTestSupport.cc"
