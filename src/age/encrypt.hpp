// An armored age file for its recipients, made in pieces: a fresh file key wrapped for each
// (ssh-rsa keys and X25519 shares, in the order given), the header and the payload's nonce, then
// the message in chunks as it comes, sealed and armored on the workers a run of chunks at a time
// and given out in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/pipeline.hpp"
#include "age/stream.hpp"
#include "age/x25519.hpp"
#include "core/secret.hpp"
#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

// Whom a file is sealed for.
using recipient = std::variant<rsa_public_numbers, x25519_share>;

class file_sealer {
  public:
    // False from ready() when there is no recipient or one cannot be wrapped for: an RSA key
    // too small for the file key, an X25519 share of low order.
    file_sealer(const std::vector<recipient>& recipients, const aead_cipher& cipher,
                unsigned workers = 1);
    // The file of a header made already, its file key and the payload's nonce.
    file_sealer(const std::string& header, std::string_view file_key, std::string_view nonce,
                const aead_cipher& cipher, unsigned workers);
    bool ready() const { return ready_; }

    // Appends to out the file's text so far, whole lines of the armor; waits for the oldest
    // run of chunks only when as many as may be are in flight.
    void add(std::string_view message, text_parts& out);
    // The same, taking message's buffer instead of a copy where it holds a whole run of chunks.
    void add(secret&& message, text_parts& out);
    // Appends the rest of the file.
    void finish(text_parts& out);

  private:
    void start(const std::string& header, std::string_view file_key, std::string_view nonce);
    void give(bool final, text_parts& out);
    void take_done(bool all, text_parts& out);
    void take_started(text_parts& out);

    const aead_cipher& cipher_;
    std::shared_ptr<const secret> key_; // the payload's, shared with the workers
    armor_writer armor_;
    std::string started_; // the armor of the header and nonce, until the first call
    secret pending_;      // at most a run of chunks, not yet known to be the last
    std::uint64_t counter_ = 0;
    std::uint64_t offset_ = 0; // of the next run's first byte in the binary file
    bool ready_ = false;
    // The jobs hold what they work on themselves: the threads may outlive the queue.
    shared_workers workers_;
    ordered_jobs<armored_piece> jobs_;
};

} // namespace rsaencrypt::age
