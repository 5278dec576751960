#include "core/base64.hpp"

namespace rsaencrypt {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    for (int i = 0; i < 64; ++i) {
        if (alphabet[i] == c) {
            return i;
        }
    }
    return -1;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes, or what is left of them, as 24 bits: four characters or padding.
        const std::size_t left = bytes.size() - i;
        unsigned long bits = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) {
            bits |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            bits |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += alphabet[bits >> 18 & 63];
        out += alphabet[bits >> 12 & 63];
        out += left > 1 ? alphabet[bits >> 6 & 63] : '=';
        out += left > 2 ? alphabet[bits & 63] : '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding only in the last group: "xx==" or "xxx=".
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') {
            return std::nullopt;
        }
        unsigned long bits = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int value =
                j >= 4 - static_cast<std::size_t>(padding) ? 0 : value_of(text[i + j]);
            if (value < 0) {
                return std::nullopt;
            }
            bits = bits << 6 | static_cast<unsigned long>(value);
        }
        // The bits that padding leaves over must be zero.
        if ((padding == 1 && (bits & 0xff) != 0) || (padding == 2 && (bits & 0xffff) != 0)) {
            return std::nullopt;
        }
        out += static_cast<char>(bits >> 16 & 0xff);
        if (padding < 2) {
            out += static_cast<char>(bits >> 8 & 0xff);
        }
        if (padding < 1) {
            out += static_cast<char>(bits & 0xff);
        }
    }
    return out;
}

} // namespace rsaencrypt
