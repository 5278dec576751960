// Both ChaCha20-Poly1305 tables of the age library, in one program: the ciphertext of RFC 8439
// section 2.8.2's vector (which its associated data does not change, and the age format has
// none), each table against the other library called directly at many lengths, and a changed
// byte of the text or the tag refused.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "age/chacha20poly1305.hpp"

namespace rsaencrypt::age {
namespace {

// A view of the string's own bytes, not a copy, so the string must outlive the pointer's use.
const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Takes two digits for each byte, so the text must have an even length; "d3" becomes the byte 211.
// std::stoi throws where a pair does not start with a hex digit.
std::string from_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The library a table does not use, called as its own documents show.
std::string reference_seal(const aead_cipher& cipher, const std::string& key,
                           const std::string& nonce, const std::string& plaintext) {
    std::string out(plaintext.size() + tag_size, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    // Tables are told apart by address: the sodium table is checked against libcrypto and the
    // other against sodium, so a table is never compared with its own library.
    if (&cipher == &chacha20poly1305_sodium) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int size = 0;
        EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, bytes(key), bytes(nonce));
        EVP_EncryptUpdate(ctx, to, &size, bytes(plaintext), static_cast<int>(plaintext.size()));
        // The tag exists only once encryption is finished, so this call must come before the tag
        // is fetched.
        EVP_EncryptFinal_ex(ctx, to + size, &size);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, tag_size, to + plaintext.size());
        EVP_CIPHER_CTX_free(ctx);
    } else {
        // The combined call writes the tag straight after the ciphertext, the same layout as the
        // branch above builds by hand. The null arguments stand for the unwanted output length, no
        // associated data and the unused secret nonce.
        crypto_aead_chacha20poly1305_ietf_encrypt(to, nullptr, bytes(plaintext), plaintext.size(),
                                                  nullptr, 0, nullptr, bytes(nonce), bytes(key));
    }
    return out;
}

// The parameter is a pointer to a table, so each TEST_P below runs once for each table listed at
// the end.
class ChaCha20Poly1305 : public testing::TestWithParam<const aead_cipher*> {
  protected:
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so
    // repeated calls before later tests still pass.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    const aead_cipher& cipher() const { return *GetParam(); }
};

TEST_P(ChaCha20Poly1305, MakesTheRfcCiphertext) {
    std::string key;
    // The key is the 32 bytes 0x80 to 0x9f in order.
    for (int i = 0; i < 32; ++i) {
        key += static_cast<char>(0x80 + i);
    }
    const std::string nonce = from_hex("070000004041424344454647");
    const std::string plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you "
                                  "only one tip for the future, sunscreen would be it.";
    // The cipher writes through a bare pointer, so the buffer must already have room for the text
    // and the tag.
    std::string sealed(plaintext.size() + tag_size, '\0');
    cipher().seal(key, nonce, plaintext, sealed.data());
    EXPECT_EQ(sealed.substr(0, plaintext.size()),
              from_hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
                       "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
                       "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                       "3ff4def08e4b7a9de576d26586cec64b6116"));
    std::string opened(plaintext.size(), '\0');
    // The tag is not compared with the RFC's, which covers associated data; opening the result
    // shows that it at least verifies here.
    EXPECT_TRUE(cipher().open(key, nonce, sealed, opened.data()));
    EXPECT_EQ(opened, plaintext);
}

TEST_P(ChaCha20Poly1305, AgreesWithTheOtherLibraryBothWays) {
    // Lengths about the ends of Poly1305's 16-byte blocks, ChaCha20's 64-byte ones and the runs of
    // blocks that vector code takes together, up to an age chunk and its tag.
    for (const std::size_t size :
         {0U,   1U,   5U,   15U,  16U,  17U,  63U,   64U,   65U,        127U,           255U,
          256U, 257U, 383U, 511U, 512U, 513U, 1000U, 4099U, 64U * 1024, 64U * 1024 + 16}) {
        std::string key(32, '\0'), nonce(12, '\0'), plaintext(size, '\0');
        for (std::size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<char>(i * 13 + size);
        }
        for (std::size_t i = 0; i < nonce.size(); ++i) {
            nonce[i] = static_cast<char>(i * 29 + size / 3);
        }
        for (std::size_t i = 0; i < size; ++i) {
            plaintext[i] = static_cast<char>(i * 7 + 3);
        }
        const std::string reference = reference_seal(cipher(), key, nonce, plaintext);
        std::string sealed(size + tag_size, '\0');
        cipher().seal(key, nonce, plaintext, sealed.data());
        EXPECT_TRUE(sealed == reference) << size;

        std::string opened(size, '\0');
        EXPECT_TRUE(cipher().open(key, nonce, reference, opened.data())) << size;
        EXPECT_TRUE(opened == plaintext) << size;
        for (const std::size_t at : {std::size_t{0}, size / 2, size + tag_size - 1}) {
            std::string changed = sealed;
            changed[at] = static_cast<char>(changed[at] ^ 1);
            EXPECT_FALSE(cipher().open(key, nonce, changed, opened.data())) << size << " " << at;
        }
    }
    std::string nothing;
    EXPECT_FALSE(cipher().open(std::string(32, '\x42'), std::string(12, '\0'),
                               std::string(tag_size - 1, '\0'), nothing.data()));
}

INSTANTIATE_TEST_SUITE_P(Tables, ChaCha20Poly1305,
                         testing::Values(&chacha20poly1305_sodium, &chacha20poly1305_libcrypto),
                         [](const testing::TestParamInfo<const aead_cipher*>& info) {
                             // The table's name becomes part of the test's name in place of an
                             // index, so it must be unique and hold only characters that
                             // GoogleTest accepts there.
                             return std::string(info.param->name);
                         });

} // namespace
} // namespace rsaencrypt::age
