// bcrypt_pbkdf, the KDF of OpenSSH's private keys under a passphrase (kdfname "bcrypt"): PBKDF2's
// shape over a hash of Blowfish's expensive key schedule, with SHA-512 and libcrypto's Blowfish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/secret.hpp"

namespace rsaencrypt {

// The most bytes it gives: 32 blocks of the hash's 32 bytes, whose output is interleaved.
constexpr std::size_t bcrypt_pbkdf_max_size = 32 * 32;

// size bytes derived from passphrase and salt over rounds rounds (each a Blowfish key schedule
// of 129 expansions for every 32 bytes of output: a millisecond or so); nothing, as OpenSSH
// gives nothing, when the passphrase or the salt is empty, rounds is 0, or size is 0 or above
// bcrypt_pbkdf_max_size.
std::optional<secret> bcrypt_pbkdf(std::string_view passphrase, std::string_view salt,
                                   std::uint32_t rounds, std::size_t size);

} // namespace rsaencrypt
