// ChaCha20-Poly1305 (RFC 8439, the IETF form) with no associated data, as a table of two
// functions, so that a program picks its library by name and a test holds both side by side:
// libsodium's (rsadecrypt for a short file), and libcrypto's ChaCha20 and Poly1305 cores, 1.6
// times as fast on long data (rsaseal, and rsadecrypt for a long file or a pipe).
#pragma once

#include <cstddef>
#include <string_view>

namespace rsaencrypt::age {

constexpr std::size_t tag_size = 16;   // Poly1305's
constexpr std::size_t nonce_size = 12; // the IETF form's

struct aead_cipher {
    const char* name;
    // Seals plaintext under key (32 bytes) and nonce into out, which gets plaintext.size() +
    // tag_size bytes.
    void (*seal)(std::string_view key, std::string_view nonce, std::string_view plaintext,
                 char* out);
    // Opens a sealed text into out (ciphertext.size() - tag_size bytes): false, with out
    // unspecified, when the text is shorter than a tag or does not authenticate.
    bool (*open)(std::string_view key, std::string_view nonce, std::string_view ciphertext,
                 char* out);
};

// In the libraries age_cipher_sodium and age_cipher_libcrypto.
extern const aead_cipher chacha20poly1305_sodium;
extern const aead_cipher chacha20poly1305_libcrypto;

} // namespace rsaencrypt::age
