// libFuzzer target for the packing: the input is an argument vector, its words separated by
// NUL bytes. Whatever the words, pack must either refuse them for a reason that holds, or give
// a value below the modulus that unpack turns back into exactly the words, joined by spaces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "builtin_key/key.hpp"
#include "core/pack.hpp"

using namespace rsaencrypt;

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mpz_class n(modulus_text);
    static const std::size_t fits = fitting_length(n);

    // Split into words at NUL bytes; an empty input is no word at all.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> words;
    for (std::size_t start = 0; size > 0;) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        words.push_back(input.substr(start, end - start));
        if (end == input.size()) {
            break;
        }
        start = end + 1;
    }

    // What the packing must see: each word and a space, and where the first byte above 127 is.
    std::string spaced, joined;
    std::size_t first_wide_word = words.size();
    for (std::size_t w = 0; w < words.size(); ++w) {
        spaced.append(words[w]).push_back(' ');
        joined.append(w == 0 ? "" : " ").append(words[w]);
        for (const char c : words[w]) {
            if (first_wide_word == words.size() && static_cast<unsigned char>(c) > 127) {
                first_wide_word = w;
            }
        }
    }

    const packed p = pack(words, n);
    switch (p.fault) {
    case pack_fault::none: {
        check(first_wide_word == words.size(), "a byte above 127 was packed");
        check(p.plaintext >= 0 && p.plaintext < n, "the value is not below the modulus");
        const std::optional<secret> back = unpack(p.plaintext);
        check(back.has_value() && std::string_view(*back) == joined,
              "unpack does not give the words back");
        break;
    }
    case pack_fault::not_ascii:
        check(p.word == first_wide_word, "the refused word is not the first with a wide byte");
        check(p.byte > 127 && words[p.word].find(static_cast<char>(p.byte)) != std::string::npos,
              "the refused byte is not in the refused word");
        break;
    case pack_fault::too_long: {
        check(spaced.size() > fits, "a message short enough to always fit was refused");
        // Up to the first wide byte, the digits alone must reach the modulus.
        mpz_class value = 0;
        for (const char c : spaced) {
            if (static_cast<unsigned char>(c) > 127) {
                break;
            }
            value = value * 128 + static_cast<unsigned char>(c);
        }
        check(value >= n, "a message below the modulus was refused as too long");
        break;
    }
    }
    return 0;
}
