// age's payload (STREAM): the message in chunks of 64 KiB, each sealed with ChaCha20-Poly1305
// under a key derived from the file key and the payload's 16-byte nonce, the chunk's nonce
// being its number (11 bytes, big-endian) and a last byte of 1 on the final chunk, 0 before.
// The final chunk is shorter than 64 KiB or exactly that, and empty only for an empty message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rsaencrypt::age {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t payload_nonce_size = 16;

class payload_sealer {
  public:
    payload_sealer(std::string_view file_key, std::string_view nonce);
    ~payload_sealer();
    payload_sealer(const payload_sealer&) = delete;
    payload_sealer& operator=(const payload_sealer&) = delete;

    // Takes more of the message, appending to out each chunk known not to be the final one.
    void add(std::string_view message, std::string& out);
    // Appends the final chunk.
    void finish(std::string& out);

  private:
    void seal(bool final, std::string& out);

    std::string key_;
    std::string pending_; // at most one chunk, not yet known to be final or not
    std::uint64_t counter_ = 0;
};

class payload_opener {
  public:
    payload_opener(std::string_view file_key, std::string_view nonce);
    ~payload_opener();
    payload_opener(const payload_opener&) = delete;
    payload_opener& operator=(const payload_opener&) = delete;

    // Takes more of the sealed payload, appending to out what each chunk known not to be the
    // final one opens to; false once a chunk does not open.
    bool add(std::string_view sealed, std::string& out);
    // Opens the final chunk: false when it does not open, is missing or is empty where it may
    // not be.
    bool finish(std::string& out);

  private:
    bool open(bool final, std::string& out);

    std::string key_;
    std::string pending_; // at most one sealed chunk, not yet known to be final or not
    std::uint64_t counter_ = 0;
    bool failed_ = false;
};

} // namespace rsaencrypt::age
