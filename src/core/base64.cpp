#include "core/base64.hpp"

#include <array>

#include "core/base64_fast.hpp"

namespace rsaencrypt {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's value, or -1: a table, as a file of hundreds of megabytes goes through it.
constexpr std::array<signed char, 256> values = [] {
    std::array<signed char, 256> table{};
    for (auto& value : table) {
        value = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}();

unsigned byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

std::string base64_encode(std::string_view bytes, base64_padding padding) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const std::size_t i = bytes.size() / 3 * 3;
    base64_encode_groups(bytes.substr(0, i), out.data());
    char* to = out.data() + i / 3 * 4;
    // One or two bytes left: two or three characters, then the padding already there.
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        const unsigned bits = byte_at(bytes, i) << 16 | (left > 1 ? byte_at(bytes, i + 1) << 8 : 0);
        *to++ = alphabet[bits >> 18 & 63];
        *to++ = alphabet[bits >> 12 & 63];
        if (left > 1) {
            *to++ = alphabet[bits >> 6 & 63];
        }
        if (padding == base64_padding::unpadded) {
            out.resize(static_cast<std::size_t>(to - out.data()));
        }
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, base64_padding padding) {
    // The characters of the last group that carry data: 2 or 3 of a padded group, or what an
    // unpadded text leaves over (never 1).
    std::size_t tail = text.size() % 4;
    if (padding == base64_padding::padded) {
        if (tail != 0) {
            return std::nullopt;
        }
        if (!text.empty() && text.back() == '=') {
            tail = text[text.size() - 2] == '=' ? 2 : 3;
            text.remove_suffix(4 - tail);
        }
    } else if (tail == 1) {
        return std::nullopt;
    }
    const std::size_t whole = text.size() - (text.size() % 4 == 0 ? 0 : tail);
    std::string out(whole / 4 * 3 + (tail == 0 ? 0 : tail - 1), '\0');
    if (!base64_decode_groups(text.substr(0, whole), out.data())) {
        return std::nullopt;
    }
    char* to = out.data() + whole / 4 * 3;
    if (whole < text.size()) {
        // Two or three characters: one or two bytes, and bits left over that must be zero.
        const int a = values[static_cast<unsigned char>(text[whole])];
        const int b = values[static_cast<unsigned char>(text[whole + 1])];
        const int c = tail == 3 ? values[static_cast<unsigned char>(text[whole + 2])] : 0;
        if ((a | b | c) < 0) {
            return std::nullopt;
        }
        const unsigned bits = static_cast<unsigned>(a << 18 | b << 12 | c << 6);
        if ((bits & (tail == 3 ? 0xffU : 0xffffU)) != 0) {
            return std::nullopt;
        }
        *to++ = static_cast<char>(bits >> 16);
        if (tail == 3) {
            *to++ = static_cast<char>(bits >> 8 & 0xff);
        }
    }
    return out;
}

void base64_encode_groups(std::string_view bytes, char* out) {
    // The vector form first, where there is one; then three bytes as four characters.
    const std::size_t fast = base64_fast::encode(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    out += fast / 3 * 4;
    for (std::size_t i = fast; i + 3 <= bytes.size(); i += 3) {
        const unsigned bits =
            byte_at(bytes, i) << 16 | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2);
        *out++ = alphabet[bits >> 18 & 63];
        *out++ = alphabet[bits >> 12 & 63];
        *out++ = alphabet[bits >> 6 & 63];
        *out++ = alphabet[bits & 63];
    }
}

bool base64_decode_groups(std::string_view text, char* out) {
    // The vector form first, where there is one. Then any character outside the alphabet makes
    // a value below zero, seen once at the end.
    const std::size_t fast = base64_fast::decode(text.data(), text.size(), out);
    out += fast / 4 * 3;
    int invalid = 0;
    for (std::size_t i = fast; i + 4 <= text.size(); i += 4) {
        const int a = values[static_cast<unsigned char>(text[i])];
        const int b = values[static_cast<unsigned char>(text[i + 1])];
        const int c = values[static_cast<unsigned char>(text[i + 2])];
        const int d = values[static_cast<unsigned char>(text[i + 3])];
        invalid |= a | b | c | d;
        const unsigned bits = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                              static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
        *out++ = static_cast<char>(bits >> 16);
        *out++ = static_cast<char>(bits >> 8 & 0xff);
        *out++ = static_cast<char>(bits & 0xff);
    }
    return invalid >= 0;
}

} // namespace rsaencrypt
