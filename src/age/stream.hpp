// age's payload (STREAM): the message in chunks of 64 KiB, each sealed with ChaCha20-Poly1305
// under a key derived from the file key and the payload's 16-byte nonce, the chunk's nonce
// being its number (11 bytes, big-endian) and a last byte of 1 on the final chunk, 0 before.
// The final chunk is shorter than 64 KiB or exactly that, and empty only for an empty message.
// Every chunk is sealed and opened on its own, so runs of chunks may go to different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The sealed chunks of plaintext, numbered from counter: whole chunks, then, when final, the
// final one (shorter, whole, or empty for an empty message); without final, plaintext is whole
// chunks, none of them the last.
std::string seal_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                        std::string_view plaintext, bool final);
// The same, giving each sealed chunk to use as it is made, in a buffer reused for the next.
void seal_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                 std::string_view plaintext, bool final,
                 const std::function<void(std::string_view sealed)>& use);

// Why a payload did not open: a chunk that does not authenticate, an end without the final
// chunk, a final chunk shorter than a whole one that does not open (cut, or damaged), or bytes
// after the final chunk.
enum class stream_fault { none, damaged, truncated, cut_or_damaged, trailing_data };

struct opened_chunks {
    secret text; // what the chunks before any fault open to, wiped when freed
    stream_fault fault = stream_fault::none;
};

// Opens sealed chunks numbered from counter. Without final, sealed is whole chunks with more
// after them; with final, it ends the payload (empty when a whole chunk ended it, which is then
// truncated).
opened_chunks open_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                          std::string_view sealed, bool final);

} // namespace rsaencrypt::age
