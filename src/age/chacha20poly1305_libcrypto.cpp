#include "age/chacha20poly1305.hpp"

#include <memory>

#include <openssl/evp.h>

#include "core/bytes.hpp"

namespace rsaencrypt::age {

namespace {

struct context_free {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using context = std::unique_ptr<EVP_CIPHER_CTX, context_free>;

// The cipher fetched once, not for every chunk: fetching costs more than sealing one. It is
// never freed, so that nothing of libcrypto's runs after libcrypto's own clean-up at exit.
const EVP_CIPHER* cipher() {
    static const EVP_CIPHER* const fetched =
        EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched;
}

void seal_text(std::string_view key, std::string_view nonce, std::string_view plaintext,
               char* out) {
    const context ctx(EVP_CIPHER_CTX_new());
    int size = 0;
    EVP_EncryptInit_ex2(ctx.get(), cipher(), bytes(key), bytes(nonce), nullptr);
    EVP_EncryptUpdate(ctx.get(), bytes(out), &size, bytes(plaintext),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx.get(), bytes(out) + size, &size);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tag_size, out + plaintext.size());
}

bool open_text(std::string_view key, std::string_view nonce, std::string_view ciphertext,
               char* out) {
    if (ciphertext.size() < tag_size) {
        return false;
    }
    const std::string_view text = ciphertext.substr(0, ciphertext.size() - tag_size);
    std::string_view tag = ciphertext.substr(text.size());
    const context ctx(EVP_CIPHER_CTX_new());
    int size = 0;
    // The tag is set before the final step, which checks it.
    return ctx && cipher() != nullptr &&
           EVP_DecryptInit_ex2(ctx.get(), cipher(), bytes(key), bytes(nonce), nullptr) == 1 &&
           EVP_DecryptUpdate(ctx.get(), bytes(out), &size, bytes(text),
                             static_cast<int>(text.size())) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tag_size,
                               const_cast<char*>(tag.data())) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), bytes(out) + size, &size) == 1;
}

} // namespace

const aead_cipher chacha20poly1305_libcrypto{"libcrypto", seal_text, open_text};

} // namespace rsaencrypt::age
