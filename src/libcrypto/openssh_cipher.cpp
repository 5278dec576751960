#include "libcrypto/openssh_cipher.hpp"

#include <memory>

#include <openssl/crypto.h>

#include "core/bytes.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

using cipher_context = std::unique_ptr<EVP_CIPHER_CTX, freer<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using mac = std::unique_ptr<EVP_MAC, freer<EVP_MAC, EVP_MAC_free>>;
using mac_context = std::unique_ptr<EVP_MAC_CTX, freer<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

using mode = openssh_cipher::mode;

constexpr std::size_t aes = 16;      // AES's block, and a CTR or CBC mode's IV
constexpr std::size_t gcm_iv = 12;   // OpenSSH's GCM nonce
constexpr std::size_t aead_tag = 16; // GCM's and Poly1305's
constexpr std::size_t chacha_key = 32;

constexpr openssh_cipher ciphers[] = {
    {"aes128-ctr", EVP_aes_128_ctr, mode::plain, 16, aes, aes, 0},
    {"aes192-ctr", EVP_aes_192_ctr, mode::plain, 24, aes, aes, 0},
    {"aes256-ctr", EVP_aes_256_ctr, mode::plain, 32, aes, aes, 0},
    {"aes128-cbc", EVP_aes_128_cbc, mode::plain, 16, aes, aes, 0},
    {"aes192-cbc", EVP_aes_192_cbc, mode::plain, 24, aes, aes, 0},
    {"aes256-cbc", EVP_aes_256_cbc, mode::plain, 32, aes, aes, 0},
    {"3des-cbc", EVP_des_ede3_cbc, mode::plain, 24, 8, 8, 0},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, mode::gcm, 16, gcm_iv, aes, aead_tag},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, mode::gcm, 32, gcm_iv, aes, aead_tag},
    // Two ChaCha20 keys: the main one, for the text, then the one for packet lengths.
    {"chacha20-poly1305@openssh.com", EVP_chacha20, mode::chacha20_poly1305, 2 * chacha_key, 0, 8,
     aead_tag},
};

// sealed decrypted with the cipher's padding off (for a stream cipher, zeros give its keystream);
// a tag, given for GCM, is set before the final step, which checks it.
section_opening run_cipher(const EVP_CIPHER* evp, std::string_view key, std::string_view iv,
                           std::string_view sealed, std::string_view tag, secret& out) {
    const cipher_context ctx(EVP_CIPHER_CTX_new());
    out.assign(sealed.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* const at = reinterpret_cast<unsigned char*>(out.data());
    int size = 0, last = 0;
    if (!ctx || evp == nullptr ||
        EVP_DecryptInit_ex(ctx.get(), evp, nullptr, bytes(key), bytes(iv)) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), at, &size, bytes(sealed), static_cast<int>(sealed.size())) !=
            1 ||
        (!tag.empty() &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<char*>(tag.data())) != 1)) {
        out.clear();
        return section_opening::libcrypto_failed;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), at + size, &last) != 1) {
        out.clear();
        return tag.empty() ? section_opening::libcrypto_failed : section_opening::tag_mismatch;
    }
    out.resize(static_cast<std::size_t>(size + last));
    return section_opening::opened;
}

// ChaCha20's 16-byte IV for libcrypto: a 32-bit little-endian block counter, then the nonce,
// which is the sequence number, 0; OpenSSH's 64-bit counter lies the same way while it is small.
std::string chacha_iv(unsigned char counter) {
    std::string iv(16, '\0');
    iv[0] = static_cast<char>(counter);
    return iv;
}

section_opening check_poly1305(std::string_view key, std::string_view text, std::string_view tag) {
    const mac poly1305(EVP_MAC_fetch(nullptr, "POLY1305", nullptr));
    const mac_context ctx(poly1305 ? EVP_MAC_CTX_new(poly1305.get()) : nullptr);
    unsigned char computed[aead_tag];
    std::size_t size = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), bytes(key), key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx.get(), bytes(text), text.size()) != 1 ||
        EVP_MAC_final(ctx.get(), computed, &size, sizeof computed) != 1) {
        return section_opening::libcrypto_failed;
    }
    return size == tag.size() && CRYPTO_memcmp(computed, tag.data(), size) == 0
               ? section_opening::opened
               : section_opening::tag_mismatch;
}

// OpenSSH's composition: the Poly1305 key is the main key's first keystream block, the tag is
// over the encrypted text alone (no length precedes it in a key file), the text is encrypted
// from block 1.
section_opening open_chacha20_poly1305(std::string_view key_material, std::string_view sealed,
                                       std::string_view tag, secret& plain) {
    const std::string_view main_key = key_material.substr(0, chacha_key);
    secret poly1305_key;
    if (run_cipher(EVP_chacha20(), main_key, chacha_iv(0), secret(chacha_key, '\0'), {},
                   poly1305_key) != section_opening::opened) {
        return section_opening::libcrypto_failed;
    }
    if (const section_opening checked = check_poly1305(poly1305_key, sealed, tag);
        checked != section_opening::opened) {
        return checked;
    }
    return run_cipher(EVP_chacha20(), main_key, chacha_iv(1), sealed, {}, plain);
}

} // namespace

const openssh_cipher* find_openssh_cipher(std::string_view name) {
    for (const openssh_cipher& cipher : ciphers) {
        if (cipher.name == name) {
            return &cipher;
        }
    }
    return nullptr;
}

section_opening open_openssh_section(const openssh_cipher& cipher, std::string_view key_material,
                                     std::string_view sealed, std::string_view tag, secret& plain) {
    if (cipher.how == mode::chacha20_poly1305) {
        return open_chacha20_poly1305(key_material, sealed, tag, plain);
    }
    const std::string_view key = key_material.substr(0, cipher.key_size);
    const std::string_view iv = key_material.substr(cipher.key_size, cipher.iv_size);
    return run_cipher(cipher.evp(), key, iv, sealed, cipher.how == mode::gcm ? tag : "", plain);
}

} // namespace rsaencrypt
