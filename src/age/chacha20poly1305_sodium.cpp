/*
 * Seals and opens one text per call with libsodium's one-shot calls, keeping no state between
 * them; other code reaches both functions through the table at the end.
 */
#include "age/chacha20poly1305.hpp"

#include <sodium.h>

#include "core/bytes.hpp"

namespace rsaencrypt::age {

namespace {

void seal_text(std::string_view key, std::string_view nonce, std::string_view plaintext,
               char* out) {
    // Key and nonce go as bare pointers: libsodium reads 32 and 12 bytes whatever the views'
    // sizes, so the caller must supply that many.
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out), nullptr,
                                              bytes(plaintext), plaintext.size(), nullptr, 0,
                                              nullptr, bytes(nonce), bytes(key));
}

bool open_text(std::string_view key, std::string_view nonce, std::string_view ciphertext,
               char* out) {
    // A 15-byte text is refused before libsodium is called; 16 bytes are a tag alone and, if it
    // verifies, open to an empty text.
    return ciphertext.size() >= tag_size &&
           crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out), nullptr,
                                                     nullptr, bytes(ciphertext), ciphertext.size(),
                                                     nullptr, 0, bytes(nonce), bytes(key)) == 0;
}

} // namespace

const aead_cipher chacha20poly1305_sodium{"libsodium", seal_text, open_text};

} // namespace rsaencrypt::age
