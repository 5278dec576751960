// age's payload (STREAM): the message in chunks of 64 KiB, each sealed with ChaCha20-Poly1305
// under a key derived from the file key and the payload's 16-byte nonce, the chunk's nonce
// being its number (11 bytes, big-endian) and a last byte of 1 on the final chunk, 0 before.
// The final chunk is shorter than 64 KiB or exactly that, and empty only for an empty message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "age/chacha20poly1305.hpp"
#include "core/secret.hpp"

namespace rsaencrypt::age {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t sealed_chunk_size = chunk_size + tag_size;
constexpr std::size_t payload_nonce_size = 16;

// The key of the payload that follows nonce in a file with file_key.
secret payload_key(std::string_view file_key, std::string_view nonce);

// The nonce of the chunk numbered counter, final or not.
std::string chunk_nonce(std::uint64_t counter, bool final);

class stream_sealer {
  public:
    stream_sealer(const aead_cipher& cipher, std::string_view file_key, std::string_view nonce);

    // Takes more of the message, appending to out each chunk known not to be the final one.
    void add(std::string_view message, std::string& out);
    // Appends the final chunk.
    void finish(std::string& out);

  private:
    void seal(bool final, std::string& out);

    const aead_cipher& cipher_;
    secret key_;
    secret pending_; // at most one chunk, not yet known to be final or not
    std::uint64_t counter_ = 0;
};

// Why a payload did not open: a chunk that does not authenticate, an end without the final
// chunk, or bytes after it.
enum class stream_fault { none, damaged, truncated, trailing_data };

class stream_opener {
  public:
    stream_opener(const aead_cipher& cipher, std::string_view file_key, std::string_view nonce);

    // Takes more of the sealed payload, appending to out what each chunk known not to be the
    // final one opens to; after a fault, nothing more.
    stream_fault add(std::string_view sealed, std::string& out);
    // Opens the final chunk.
    stream_fault finish(std::string& out);

  private:
    stream_fault open_pending(std::string& out);
    bool open(bool final, std::string& out);

    const aead_cipher& cipher_;
    secret key_;
    std::string pending_; // at most one sealed chunk, not yet known to be final or not
    std::uint64_t counter_ = 0;
    stream_fault fault_ = stream_fault::none;
};

} // namespace rsaencrypt::age
