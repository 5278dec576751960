#include "libcrypto/oaep.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

// A context set up for OAEP with SHA-256 and MGF1-SHA-256, for encrypting or decrypting.
pkey_ctx oaep_context(EVP_PKEY* key, bool encrypting) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx ||
        (encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
        return nullptr;
    }
    return ctx;
}

} // namespace

std::size_t oaep_capacity(const EVP_PKEY* key) {
    // k - 2 * hLen - 2, with SHA-256's 32 bytes.
    const int size = EVP_PKEY_get_size(key);
    return size > 66 ? static_cast<std::size_t>(size - 66) : 0;
}

std::optional<std::string> oaep_encrypt(EVP_PKEY* key, std::string_view message) {
    const pkey_ctx ctx = oaep_context(key, true);
    std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    std::size_t size = out.size();
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) != 1) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<std::string> oaep_decrypt(EVP_PKEY* key, std::string_view ciphertext) {
    const pkey_ctx ctx = oaep_context(key, false);
    std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    std::size_t size = out.size();
    const bool done =
        ctx && EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                ciphertext.size()) == 1;
    ERR_clear_error();
    if (!done) {
        cleanse(out);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

} // namespace rsaencrypt
