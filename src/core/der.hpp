// The DER form of an RSA public key that openssl and X.509 use (RFC 5280's
// SubjectPublicKeyInfo around RFC 8017's RSAPublicKey), whose SHA-256 is the key's fingerprint
// as `openssl pkey -pubin -outform DER | openssl dgst -sha256` prints it.
#pragma once

#include <string>

#include <gmpxx.h>

namespace rsaencrypt {

// The SubjectPublicKeyInfo of the RSA key (n, e), both positive.
std::string rsa_public_key_der(const mpz_class& n, const mpz_class& e);

} // namespace rsaencrypt
