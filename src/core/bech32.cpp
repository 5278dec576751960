/*
 * Turns a Bech32 string into its prefix and bytes, and takes from them the 32-byte share of an age
 * recipient. The decoder folds the text to lower case, splits it, and verifies the checksum before
 * it regroups any bits. age_x25519_share then adds its own demands on prefix, size and case. Both
 * give nothing on failure, without saying why.
 */
#include "core/bech32.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rsaencrypt {

namespace {

constexpr std::string_view charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// BIP-173's checksum polynomial over the values given.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    constexpr std::uint32_t generator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                           0x2a1462b3};
    std::uint32_t check = 1;
    for (const std::uint8_t value : values) {
        // The state is 30 bits wide: its top 5 choose the generators, and the mask keeps the other
        // 25 so the shift stays within 30.
        const std::uint32_t top = check >> 25;
        check = ((check & 0x1ffffff) << 5) ^ value;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) {
                check ^= generator[i];
            }
        }
    }
    return check;
}

} // namespace

std::optional<bech32_data> bech32_decode(std::string_view text) {
    bool lower = false;
    bool upper = false;
    std::string folded;
    for (const char c : text) {
        if (c < 33 || c > 126) {
            return std::nullopt;
        }
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The last '1' separates: a prefix may hold one, the charset has none.
    const std::size_t separator = folded.rfind('1');
    if ((lower && upper) || separator == std::string::npos || separator == 0 ||
        separator + 7 > folded.size()) {
        return std::nullopt;
    }
    const std::string hrp = folded.substr(0, separator);
    std::vector<std::uint8_t> values;
    for (const char c : hrp) {
        // The checksum covers the prefix as high bits, a zero, then low bits: 'a' (97) gives 3
        // here and 1 below.
        values.push_back(static_cast<std::uint8_t>(c >> 5));
    }
    values.push_back(0);
    for (const char c : hrp) {
        values.push_back(static_cast<std::uint8_t>(c & 31));
    }
    const std::size_t data_start = values.size();
    for (const char c : std::string_view(folded).substr(separator + 1)) {
        const std::size_t value = charset.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        values.push_back(static_cast<std::uint8_t>(value));
    }
    if (polymod(values) != 1) {
        return std::nullopt;
    }
    // The 5-bit groups regrouped into bytes; what is left over must be zero padding.
    std::string bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    // The last six values are the checksum, so they yield no bytes.
    for (std::size_t i = data_start; i + 6 < values.size(); ++i) {
        accumulator = (accumulator << 5) | values[i];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((accumulator >> bits) & 0xff);
        }
    }
    // 32 bytes take 52 groups, 260 bits, leaving 4; 5 or more would be a surplus group.
    if (bits > 4 || (accumulator & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return bech32_data{hrp, bytes};
}

std::optional<std::array<unsigned char, 32>> age_x25519_share(std::string_view text) {
    // age writes lower case; a mixed-case string is already refused by the decoder.
    const std::optional<bech32_data> decoded = bech32_decode(text);
    // The decoder accepts all upper case and folds it, so case is checked on text itself.
    if (!decoded || decoded->hrp != "age" || decoded->data.size() != 32 ||
        text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
        return std::nullopt;
    }
    std::array<unsigned char, 32> share{};
    std::copy(decoded->data.begin(), decoded->data.end(), share.begin());
    return share;
}

} // namespace rsaencrypt
