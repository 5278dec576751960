// The X25519 recipient type: "-> X25519 SHARE", SHARE the unpadded base64 of a fresh
// ephemeral share, and a body that is the file key under ChaCha20-Poly1305 (zero nonce) with
// the key HKDF-SHA-256(shared secret, salt share || recipient, "age-encryption.org/v1/X25519").
// Only the wrapping side: the X25519 members of a team open with their own age tools.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "age/format.hpp"

namespace rsaencrypt::age {

constexpr char x25519_label[] = "age-encryption.org/v1/X25519";

using x25519_share = std::array<unsigned char, 32>;

// The stanza that wraps file_key for the recipient's public share; nothing when the share is
// of low order (every shared secret would be zero).
std::optional<stanza> x25519_wrap(const x25519_share& recipient, std::string_view file_key);

} // namespace rsaencrypt::age
