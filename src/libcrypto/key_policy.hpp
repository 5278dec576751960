// Which public keys may be built into rsaencrypt, which has no padding: used at build time
// only, by rsakeysource.
#pragma once

#include <string>
#include <string_view>

#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt {

// An RSA public key of at least min_bits bits from a PEM file (SubjectPublicKeyInfo or
// PKCS#1) or an OpenSSH public key line ("ssh-rsa BASE64 comment", NAME.pub) that holds
// nothing else, with a public exponent safe for unpadded RSA: odd,
// 65537 <= e < 2^256, e < n. A file that holds a private key anywhere is refused.
key_result read_public_key(const std::string& path, int min_bits);

// The same policy over text already read, refused as "cannot use NAME: reason".
key_result parse_public_key(std::string_view text, const std::string& name, int min_bits);

} // namespace rsaencrypt
