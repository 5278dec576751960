// The symmetric primitives of the age format, through libsodium: SHA-256, HMAC-SHA-256,
// HKDF-SHA-256 (RFC 5869) and random bytes; ChaCha20-Poly1305 is chacha20poly1305.hpp's.
// start_primitives() must succeed before any other call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/secret.hpp"

namespace rsaencrypt::age {

bool start_primitives();

// In wiped memory: the hash of a secret (OAEP's masks) is one too.
secret sha256(std::string_view bytes);
// Secret whenever its key is: the HMAC of HKDF's steps.
secret hmac_sha256(std::string_view key, std::string_view message);
// 32 bytes (ChaCha20's key) of HKDF-SHA-256: Extract with salt, then Expand with info.
secret hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info);

secret random_bytes(std::size_t size);

// Compares two byte strings in time that depends on their size only.
bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace rsaencrypt::age
