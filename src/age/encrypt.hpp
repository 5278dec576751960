// An armored age file for one ssh-rsa recipient, made in pieces: a fresh file key wrapped for
// the key, the header and the payload's nonce, then the message in chunks as it comes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/stream.hpp"
#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

class file_sealer {
  public:
    // False from ready() when the key is too small to wrap a file key.
    file_sealer(const rsa_public_numbers& key, const aead_cipher& cipher);
    bool ready() const { return payload_.has_value(); }

    // Appends to out the file's text so far: always whole lines of the armor.
    void add(std::string_view message, std::string& out);
    // Appends the rest of the file.
    void finish(std::string& out);

  private:
    armor_writer armor_;
    std::optional<stream_sealer> payload_;
    std::string binary_; // the binary file's bytes on their way into the armor
};

} // namespace rsaencrypt::age
