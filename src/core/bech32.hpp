// Bech32 strings (BIP-173), as age writes its X25519 recipients ("age1..."): decoding only,
// with no I/O.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rsaencrypt {

struct bech32_data {
    std::string hrp;  // the human-readable part, lower case
    std::string data; // the 5-bit groups after the separator, less the checksum, as 8-bit bytes
};

// The parts of a Bech32 string of one case with a valid checksum whose data packs into whole
// bytes (at most 4 zero bits of padding); nothing for any other text. age's strings are
// longer than BIP-173's 90 characters, so no limit on the length is applied.
std::optional<bech32_data> bech32_decode(std::string_view text);

// The 32-byte public share of an age X25519 recipient: "age1..." in lower case, as age writes
// it; nothing for any other text.
std::optional<std::array<unsigned char, 32>> age_x25519_share(std::string_view text);

} // namespace rsaencrypt
