// The symmetric primitives of the age format, through libsodium: SHA-256, HMAC-SHA-256,
// HKDF-SHA-256 (RFC 5869) and random bytes; ChaCha20-Poly1305 is chacha20poly1305.hpp's.
// start_primitives() must succeed before any other call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rsaencrypt::age {

bool start_primitives();

std::string sha256(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view message);
// 32 bytes (ChaCha20's key) of HKDF-SHA-256: Extract with salt, then Expand with info.
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info);

// Seals plaintext into out, which gets plaintext.size() + tag_size bytes (no associated data).
void chacha20poly1305_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                           char* out);
// Opens a sealed text into out (ciphertext.size() - tag_size bytes): false, with out
// unspecified, when the text is shorter than a tag or does not authenticate.
bool chacha20poly1305_open(std::string_view key, std::string_view nonce,
                           std::string_view ciphertext, char* out);

std::string random_bytes(std::size_t size);

// Overwrites a string that held a key before it is released.
void wipe(std::string& secret);

// Compares two byte strings in time that depends on their size only.
bool equal_in_constant_time(std::string_view a, std::string_view b);

} // namespace rsaencrypt::age
