// How a person tells one ssh-rsa recipient from another: the fingerprints that openssl and
// ssh-keygen print for its public key, and the tag that names it in an age file's stanza.
#pragma once

#include <cstddef>
#include <string>

#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

struct fingerprints {
    std::size_t bits = 0;   // the modulus's size
    std::string der_sha256; // the SHA-256 of its DER form, in lower-case hex (openssl dgst)
    std::string ssh_sha256; // "SHA256:" and the unpadded base64 of its wire form's SHA-256
    std::string tag;        // the ssh-rsa stanza's tag
};

fingerprints fingerprints_of(const rsa_public_numbers& key);

// The line that describes the recipient: "ssh-rsa tag TAG, RSA BITS bits, SHA-256 fingerprint
// HEX (SHA256:... as ssh-keygen -l shows it)".
std::string describe(const fingerprints& key);

} // namespace rsaencrypt::age
