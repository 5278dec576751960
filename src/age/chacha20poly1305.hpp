// ChaCha20-Poly1305 (RFC 8439, the IETF form), with no associated data: each program links one
// of two implementations of this header. chacha20poly1305_sodium.cpp, libsodium's, for rsaseal,
// which starts in a fraction of libcrypto's set-up; chacha20poly1305_libcrypto.cpp, libcrypto's,
// about three times as fast on long data, for rsadecrypt, which has libcrypto set up anyway.
#pragma once

#include <cstddef>
#include <string_view>

namespace rsaencrypt::age {

constexpr std::size_t tag_size = 16;   // Poly1305's
constexpr std::size_t nonce_size = 12; // the IETF form's

// Seals plaintext under key (32 bytes) and nonce into out, which gets plaintext.size() +
// tag_size bytes.
void chacha20poly1305_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                           char* out);

// Opens a sealed text into out (ciphertext.size() - tag_size bytes): false, with out
// unspecified, when the text is shorter than a tag or does not authenticate.
bool chacha20poly1305_open(std::string_view key, std::string_view nonce,
                           std::string_view ciphertext, char* out);

} // namespace rsaencrypt::age
