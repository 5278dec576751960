// Standard base64 (RFC 4648 section 4, with padding): the text of rsaseal's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rsaencrypt {

// The base64 text of bytes: A-Z a-z 0-9 + /, padded with '=' to a multiple of 4 characters.
std::string base64_encode(std::string_view bytes);

// The bytes of a base64 text in exactly that form: nothing for any other character, a length
// that is not a multiple of 4, misplaced padding, or padding bits that are not zero (so each
// text decodes one way, and each byte string has one text).
std::optional<std::string> base64_decode(std::string_view text);

} // namespace rsaencrypt
