// Bech32 strings (BIP-173), as age writes its X25519 recipients ("age1..."): decoding only,
// with no I/O.
#pragma once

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

} // namespace rsaencrypt
