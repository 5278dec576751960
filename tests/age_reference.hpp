// Age files made with libcrypto alone (its HKDF, HMAC, ChaCha20-Poly1305 and base64), as the
// format's document composes them, for the library's tests to open and compare with; and a
// test identity, "-> test me" whose body is the file key.
#pragma once

#include <cstdint>
#include <string>

#include "age/decrypt.hpp"
#include "age/identity.hpp"

namespace rsaencrypt::age::reference {

constexpr std::size_t chunk = 64 * 1024;
inline const std::string file_key = "0123456789abcdef";
inline const std::string nonce = "NNNNNNNNNNNNNNNN";

std::string hkdf(const std::string& ikm, const std::string& salt, const std::string& info);
// Unpadded base64.
std::string unpadded(const std::string& bytes);
// A header of stanza lines (each "-> ...\nBODY\n"), MAC'd under file_key unless told otherwise.
std::string header_of(const std::string& stanzas, bool good_mac = true);
// The test identity's stanza, the file key or whatever body is given.
std::string mine(const std::string& body = file_key);
std::string seal_chunk(const std::string& text, std::uint64_t counter, bool final);
// size bytes of message, differing from chunk to chunk.
std::string message_of(std::size_t size);
// The payload of message under file_key and nonce: its nonce, whole chunks, the final one.
std::string payload_of(const std::string& message);
// Armor around binary: the begin line, padded base64 at 64 columns, the end line.
std::string armored(const std::string& binary);

class test_identity : public identity {
  public:
    unwrapped unwrap(const stanza& each) const override;
};

struct opened {
    error failure;
    std::string out;
};

// How the opened text comes out: given out in parts, or written by the jobs in their turn.
enum class opened_as { parts, written };

// Opens file given in pieces of piece bytes (the last shorter), on workers.
opened open_in_pieces(const std::string& file, std::size_t piece, unsigned workers = 1,
                      opened_as as = opened_as::parts);

} // namespace rsaencrypt::age::reference
