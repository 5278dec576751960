// Packing message words into the integer that is encrypted.
//
// Layout: base 128, one digit per byte, first byte of the first word most significant,
// and a space (32) after every word, the last one included. So the single word "abc" is
// the digits 97 98 99 32, and "ab" "c" packs the same as the single word "ab c".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "core/secret.hpp"

namespace rsaencrypt {

enum class pack_fault {
    none,
    not_ascii, // a byte of 128 to 255 would not be one base-128 digit
    too_long,  // the packed value is not below the modulus, so it would not decrypt back
};

struct packed {
    pack_fault fault = pack_fault::none;
    mpz_class plaintext;    // the packed message; meaningful only when fault is none
    std::size_t word = 0;   // for not_ascii: index in words of the word holding the byte
    unsigned char byte = 0; // for not_ascii: the byte itself
};

// Packs words (no NUL bytes) in order, refusing any byte above 127 and any message whose
// value reaches n (n > 0). No words pack to 0. Stops at the first fault, so its cost is
// bounded by the size of n however long the message is. The words are views: a caller with
// a huge argument list need not copy it.
packed pack(const std::vector<std::string_view>& words, const mpz_class& n);

// The largest number of packed bytes (a space after each word counted) that is below n
// whatever the 7-bit bytes are: the k with 128^k <= n < 128^(k+1).
std::size_t fitting_length(const mpz_class& n);

// The inverse of pack: the words joined by single spaces (so "ab" "c" and "ab c" both give
// "ab c"), or nothing when plaintext is not a packing of 7-bit words: a digit of 0 (no word
// holds a NUL byte) or a last digit that is not a space. 0 gives "", the empty message.
std::optional<secret> unpack(mpz_class plaintext);

} // namespace rsaencrypt
