// age's header (age-encryption.org/v1): the version line, recipient stanzas ("-> ARGS" and a
// body in unpadded base64 wrapped at 64 columns, ending with a shorter line), and the MAC line,
// "--- " and the HMAC-SHA-256 of all before it, keyed from the file key. The header alone:
// what a stanza wraps is its recipient type's concern (ssh_rsa.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace rsaencrypt::age {

constexpr std::size_t file_key_size = 16;
constexpr char version_line[] = "age-encryption.org/v1\n";
// What every version's first line starts with.
constexpr char version_prefix[] = "age-encryption.org/";
// No header is longer: ten thousand ssh-rsa stanzas for 4096-bit keys take under 8 MiB.
constexpr std::size_t header_limit = 16 << 20;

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

// The whole header's text for those stanzas, with its MAC under file_key.
std::string format_header(const std::vector<stanza>& stanzas, std::string_view file_key);

// Finds where a header ends (just past the MAC line's LF) in text that grows between calls,
// looking at each byte once.
class header_end_finder {
  public:
    // The end in text, which holds what earlier calls were given and more; 0 while more text
    // could complete the header.
    std::size_t find(std::string_view text);

  private:
    std::size_t line_start_ = 0; // of the line being read
    std::size_t looked_ = 0;     // bytes looked at
};

enum class header_fault { none, unsupported_version, malformed };

// Reads text (a whole header, up to its end) into read: unsupported_version for another
// version line, malformed for any text not exactly in the canonical form.
header_fault parse_header(std::string_view text, header& read);

// Whether the header's MAC is the one file_key gives.
bool mac_matches(const header& read, std::string_view file_key);

} // namespace rsaencrypt::age
