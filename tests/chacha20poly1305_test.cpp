// Each ChaCha20-Poly1305 implementation of the age library against the other library, called
// directly: built once with libsodium's implementation, checked by libcrypto, and once with
// libcrypto's, checked by libsodium. Both ways, for an empty, a short and a whole chunk, and a
// changed byte of the text or the tag refused.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "age/chacha20poly1305.hpp"

namespace rsaencrypt::age {
namespace {

const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The reference: the library that the implementation under test does not use.
std::string reference_seal(const std::string& key, const std::string& nonce,
                           const std::string& plaintext) {
    std::string out(plaintext.size() + tag_size, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
#ifdef CHECKED_BY_LIBCRYPTO
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int size = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bytes(key), bytes(nonce));
    EVP_EncryptUpdate(ctx, to, &size, bytes(plaintext), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, to + size, &size);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_size, to + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
#else
    crypto_aead_chacha20poly1305_ietf_encrypt(to, nullptr, bytes(plaintext), plaintext.size(),
                                              nullptr, 0, nullptr, bytes(nonce), bytes(key));
#endif
    return out;
}

TEST(ChaCha20Poly1305, AgreesWithTheOtherLibraryBothWays) {
    ASSERT_GE(sodium_init(), 0);
    const std::string key(32, '\x42');
    const std::string nonce("\0\0\0\0\0\0\0\0\0\0\x07\x01", 12);
    for (const std::size_t size : {0U, 5U, 64U * 1024}) {
        std::string plaintext(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            plaintext[i] = static_cast<char>(i * 7 + 3);
        }
        std::string sealed(size + tag_size, '\0');
        chacha20poly1305_seal(key, nonce, plaintext, sealed.data());
        EXPECT_TRUE(sealed == reference_seal(key, nonce, plaintext)) << size;

        std::string opened(size, '\0');
        EXPECT_TRUE(
            chacha20poly1305_open(key, nonce, reference_seal(key, nonce, plaintext), opened.data()))
            << size;
        EXPECT_TRUE(opened == plaintext) << size;
        for (const std::size_t at : {std::size_t{0}, size + tag_size - 1}) {
            std::string changed = sealed;
            changed[at] = static_cast<char>(changed[at] ^ 1);
            EXPECT_FALSE(chacha20poly1305_open(key, nonce, changed, opened.data())) << size;
        }
    }
    std::string nothing;
    EXPECT_FALSE(
        chacha20poly1305_open(key, nonce, std::string(tag_size - 1, '\0'), nothing.data()));
}

} // namespace
} // namespace rsaencrypt::age
