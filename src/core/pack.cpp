#include "core/pack.hpp"

#include <algorithm>

namespace rsaencrypt {

namespace {
constexpr unsigned radix = 128;
constexpr unsigned separator = 32;
} // namespace

packed pack(const std::vector<std::string_view>& words, const mpz_class& n) {
    packed out;
    mpz_class& plaintext = out.plaintext;

    // Appends one base-128 digit. The value never shrinks, so once it reaches n the
    // whole message is too long and nothing after it needs packing.
    const auto append = [&](unsigned digit) {
        plaintext = plaintext * radix + digit;
        if (plaintext >= n) {
            out.fault = pack_fault::too_long;
        }
        return out.fault == pack_fault::none;
    };

    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string_view input = words[w];
        for (const char c : input) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= radix) {
                out.fault = pack_fault::not_ascii;
                out.word = w;
                out.byte = byte;
                return out;
            }
            if (!append(byte)) {
                return out;
            }
        }
        if (!append(separator)) {
            return out;
        }
    }
    return out;
}

std::size_t fitting_length(const mpz_class& n) {
    std::size_t k = 0;
    for (mpz_class p = radix; p <= n; p *= radix) {
        ++k;
    }
    return k;
}

std::optional<secret> unpack(mpz_class plaintext) {
    if (plaintext < 0) {
        return std::nullopt;
    }

    // Digits come off least significant first: the separator after the last word, then the
    // bytes from the end of the message backwards, into room for all of them at once, so that
    // no copy of the message is left in a block outgrown.
    secret text;
    text.reserve(mpz_sizeinbase(plaintext.get_mpz_t(), 2) / 7 + 1);
    while (plaintext > 0) {
        const mpz_class digit = plaintext % radix;
        plaintext /= radix;
        if (digit == 0 || (text.empty() && digit != separator)) {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(digit.get_ui()));
    }
    if (!text.empty()) {
        text.erase(0, 1); // the separator after the last word
    }
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace rsaencrypt
