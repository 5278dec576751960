// RSA-OAEP encryption (RFC 8017 section 7.1.1) with SHA-256 as the hash and for MGF1, under a
// public key alone: what wraps an age file key for an ssh-rsa recipient. The modular
// exponentiation is GMP's, through fastpowmod.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

// The ciphertext, as many bytes as the modulus has, of message under label; nothing when the
// message is longer than those bytes less 66, or the key is smaller than that allows.
std::optional<std::string> rsa_oaep_encrypt(const rsa_public_numbers& key, std::string_view message,
                                            std::string_view label);

} // namespace rsaencrypt::age
