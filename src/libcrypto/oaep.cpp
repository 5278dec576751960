/*
 * Sets up one decryption context for the key, with the padding, hashes and optional label, then
 * decrypts once. Failures of setup and of decryption alike end in an empty result, with
 * libcrypto's error queue cleared.
 */
#include "libcrypto/oaep.hpp"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "core/secret.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

std::optional<secret> oaep_decrypt(EVP_PKEY* key, std::string_view ciphertext,
                                   std::string_view label) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    // libcrypto takes the label over, as memory of its own.
    void* owned_label = label.empty() ? nullptr : OPENSSL_memdup(label.data(), label.size());
    // The label is handed over last: when ready is false the context has not taken it, so it is
    // still this function's to free.
    const bool ready =
        ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) > 0 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) > 0 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) > 0 &&
        (label.empty() || (owned_label != nullptr &&
                           EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), owned_label,
                                                            static_cast<int>(label.size())) > 0));
    if (!ready) {
        OPENSSL_free(owned_label);
    }
    // size goes in as the room in out and comes back as the message's length: with a 2048-bit key,
    // 256 and then at most 256 - 2 * 32 - 2 = 190.
    secret out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    std::size_t size = out.size();
    const bool done =
        ready && EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                  reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                  ciphertext.size()) == 1;
    ERR_clear_error();
    if (!done) {
        wipe(out);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

} // namespace rsaencrypt
