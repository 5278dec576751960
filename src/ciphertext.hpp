// The ciphertext file: one line of decimal digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

// The file's text for ciphertext >= 0: its decimal digits, no sign or leading zero, and "\n".
std::string format_ciphertext(const mpz_class& ciphertext);

// The value of a file's text: decimal digits, then "\n", "\r\n" (a Windows build's line end)
// or nothing. Nothing for any other text, an empty one included.
std::optional<mpz_class> parse_ciphertext(std::string_view text);
