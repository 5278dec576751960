// age's header (age-encryption.org/v1): the version line, recipient stanzas ("-> ARGS" and a
// body in unpadded base64 wrapped at 64 columns, ending with a shorter line), and the MAC line,
// "--- " and the HMAC-SHA-256 of all before it, keyed from the file key. The ssh-rsa stanza
// wraps the file key for an RSA key with RSA-OAEP-SHA-256.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

constexpr std::size_t file_key_size = 16;
constexpr char version_line[] = "age-encryption.org/v1\n";
// What the ssh-rsa stanza's OAEP label is.
constexpr char ssh_rsa_label[] = "age-encryption.org/v1/ssh-rsa";

struct stanza {
    std::vector<std::string> arguments; // the type first
    std::string body;                   // decoded
};

// A header as read: its stanzas, its MAC, and the text that the MAC covers.
struct header {
    std::vector<stanza> stanzas;
    std::string mac;
    std::string covered; // from the version line to "---"
};

// The ssh-rsa stanza's second argument: the unpadded base64 of the first four bytes of the
// SHA-256 of the key's wire form.
std::string ssh_rsa_tag(const rsa_public_numbers& key);

// The stanza that wraps file_key for key; nothing when the key is too small for it.
std::optional<stanza> ssh_rsa_stanza(const rsa_public_numbers& key, std::string_view file_key);

// The whole header's text for those stanzas, with its MAC under file_key.
std::string format_header(const std::vector<stanza>& stanzas, std::string_view file_key);

// Where the header in text ends (just past the MAC line's LF), when text holds all of it; 0
// while more text could complete it.
std::size_t header_end(std::string_view text);

// The header that text (up to header_end) is, or nothing for any text that is not one in
// exactly the canonical form.
std::optional<header> parse_header(std::string_view text);

// Whether the header's MAC is the one file_key gives.
bool mac_matches(const header& read, std::string_view file_key);

} // namespace rsaencrypt::age
