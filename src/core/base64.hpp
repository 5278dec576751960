// Standard base64 (RFC 4648 section 4): padded, the text of rsaseal's earlier files and of
// age's armor, or unpadded, as in age's header and OpenSSH's keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rsaencrypt {

enum class base64_padding { padded, unpadded };

// The base64 text of bytes: A-Z a-z 0-9 + /, padded with '=' to a multiple of 4 characters,
// or without the '='.
std::string base64_encode(std::string_view bytes, base64_padding padding = base64_padding::padded);

// The bytes of a base64 text in exactly that form: nothing for any other character, a length
// that form cannot have, misplaced padding, or left-over bits that are not zero (so each text
// decodes one way, and each byte string has one text).
std::optional<std::string> base64_decode(std::string_view text,
                                         base64_padding padding = base64_padding::padded);

// The whole groups only, for long texts in pieces: bytes (a multiple of 3) as 4 characters for
// each 3 into out; text (a multiple of 4, no padding) as its bytes into out, false for any
// character outside the alphabet.
void base64_encode_groups(std::string_view bytes, char* out);
bool base64_decode_groups(std::string_view text, char* out);

} // namespace rsaencrypt
