// Opens an age file, binary or armored, given in pieces: the header read whole (at most
// header_limit bytes), the file key unwrapped by an identity and the header's MAC checked,
// then the payload chunk by chunk. What was given out before a fault in the payload was
// verified, but the file as a whole is not: the caller must say so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/format.hpp"
#include "age/identity.hpp"
#include "age/stream.hpp"

namespace rsaencrypt::age {

// Why a file did not open, in the order the steps meet them.
enum class error {
    none,
    malformed_armor,     // armored, but not in the strict form
    unsupported_version, // a version line of another version
    malformed_header,    // not a header, one cut short, or a stanza its identity never makes
    header_too_large,    // no end within header_limit bytes
    not_for_this_key,    // no stanza for the identity
    wrong_key,           // the identity's stanza does not unwrap, or the MAC does not match
    payload_damaged,     // a chunk does not open
    payload_truncated,   // the final chunk is missing
    trailing_data,       // bytes after the final chunk
};

// Whether the file whose first bytes are start is an age file, and in which form: binary from
// its first byte, armored after any whitespace. need_more while start is all whitespace.
enum class file_form { binary, armored, other, need_more };
file_form form_of(std::string_view start);

class file_opener {
  public:
    file_opener(const identity& key, const aead_cipher& cipher) : key_(key), cipher_(cipher) {}

    // Takes more of the file, appending to out what it opens to so far; after an error,
    // nothing more.
    error add(std::string_view bytes, std::string& out);
    // The verdict on the whole file, appending to out what its last chunk opens to.
    error finish(std::string& out);

  private:
    error take(std::string_view bytes, std::string& out);
    error open_header();

    const identity& key_;
    const aead_cipher& cipher_;
    bool started_ = false;
    std::optional<armor_reader> armor_;
    std::string decoded_; // armored: the bytes decoded, on their way to take
    std::string before_;  // the header and the payload's nonce, until both are whole
    header_end_finder finder_;
    std::size_t header_size_ = 0;
    secret file_key_; // from the header's check until the payload's nonce is whole
    std::optional<stream_opener> payload_;
    error error_ = error::none;
};

// Opens a whole file through opener: first, the bytes already read, then what read gives
// (0 or an errno; an empty piece at the end), each piece's verified text given to write
// (false once it cannot write). Stops at the first error, read or write failure.
struct stream_outcome {
    error failure = error::none;
    int read_error = 0;
    bool write_failed = false;
    std::uint64_t written = 0; // bytes of message given to write
};
stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(std::string& piece)>& read,
                              const std::function<bool(const std::string& text)>& write);

} // namespace rsaencrypt::age
