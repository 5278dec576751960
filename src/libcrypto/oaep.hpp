// RSA-OAEP through libcrypto: what rsaseal seals with and rsadecrypt opens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace rsaencrypt {

// RSA-OAEP with SHA-256 as the hash and for MGF1, and an empty label, by libcrypto and its
// default random generator. Encrypting takes at most oaep_capacity(key) bytes and gives the
// modulus' size in bytes; decrypting gives nothing for any fault, whatever it is.
std::size_t oaep_capacity(const EVP_PKEY* key);
std::optional<std::string> oaep_encrypt(EVP_PKEY* key, std::string_view message);
std::optional<std::string> oaep_decrypt(EVP_PKEY* key, std::string_view ciphertext);

} // namespace rsaencrypt
