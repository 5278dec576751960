#include "age/x25519.hpp"

#include <sodium.h>

#include "age/primitives.hpp"
#include "core/base64.hpp"
#include "core/bytes.hpp"

namespace rsaencrypt::age {

namespace {

std::string_view text_of(const x25519_share& share) {
    return {reinterpret_cast<const char*>(share.data()), share.size()};
}

} // namespace

std::optional<stanza> x25519_wrap(const x25519_share& recipient, std::string_view file_key) {
    // A fresh ephemeral secret and its public share, for this file alone.
    const secret ephemeral = random_bytes(crypto_scalarmult_SCALARBYTES);
    x25519_share share{};
    crypto_scalarmult_base(share.data(), bytes(ephemeral));
    // libsodium refuses a low-order recipient, whose shared secret is zero.
    secret shared(crypto_scalarmult_BYTES, '\0');
    if (crypto_scalarmult(bytes(shared.data()), bytes(ephemeral), recipient.data()) != 0) {
        return std::nullopt;
    }
    // The wrapping key binds both shares.
    const std::string salt = std::string(text_of(share)) + std::string(text_of(recipient));
    const secret key = hkdf_sha256(shared, salt, x25519_label);
    // Each wrapping key is used once, so the nonce is zero.
    const unsigned char nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    std::string body(file_key.size() + crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
    crypto_aead_chacha20poly1305_ietf_encrypt(bytes(body.data()), nullptr, bytes(file_key),
                                              file_key.size(), nullptr, 0, nullptr, nonce,
                                              bytes(key));
    return stanza{{"X25519", base64_encode(text_of(share), base64_padding::unpadded)},
                  std::move(body)};
}

} // namespace rsaencrypt::age
