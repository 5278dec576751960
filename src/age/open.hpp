// Opens an age file, binary or armored (told apart by its first byte), given in pieces: the
// header read whole (at most 1 MiB), the file key unwrapped by the caller and the header's MAC
// checked, then the payload chunk by chunk. Whatever keeps it shut (a stanza for no key of
// the caller's, a damaged header, MAC or chunk, a missing final chunk) is one and the same
// failure. What was given out before a damaged chunk was found must be thrown away.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/armor.hpp"
#include "age/header.hpp"
#include "age/payload.hpp"

namespace rsaencrypt::age {

// The file key that one of the stanzas wraps for the caller's key, or nothing.
using unwrapper = std::function<std::optional<std::string>(const std::vector<stanza>&)>;

class file_opener {
  public:
    explicit file_opener(unwrapper unwrap) : unwrap_(std::move(unwrap)) {}

    // Takes more of the file, appending to out what it opens to so far; false once it fails.
    bool add(std::string_view bytes, std::string& out);
    // False unless the whole file opened.
    bool finish(std::string& out);

  private:
    bool take(std::string_view bytes, std::string& out);
    bool start_payload();

    unwrapper unwrap_;
    bool started_ = false;
    std::optional<armor_reader> armor_;
    std::string decoded_; // armored: the bytes decoded, on their way to take
    std::string before_;  // the header and the payload's nonce, until both are whole
    std::size_t header_size_ = 0;
    std::optional<payload_opener> payload_;
    bool failed_ = false;
};

} // namespace rsaencrypt::age
