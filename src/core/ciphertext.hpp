// The ciphertext files: one line, rsaencrypt's decimal digits or rsaseal's base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace rsaencrypt {

// The file's text for ciphertext >= 0: its decimal digits, no sign or leading zero, and "\n".
std::string format_ciphertext(const mpz_class& ciphertext);

// The line of a file's text: the text less one line end ("\n", or "\r\n", a Windows build's),
// or nothing when that is empty or holds another line break.
std::optional<std::string_view> one_line(std::string_view text);

// The value of a file's text: decimal digits, then "\n", "\r\n" (a Windows build's line end)
// or nothing. Nothing for any other text, an empty one included.
std::optional<mpz_class> parse_ciphertext(std::string_view text);

} // namespace rsaencrypt
