// The ssh-rsa recipient type: "-> ssh-rsa TAG", TAG the unpadded base64 of the first four bytes
// of the SHA-256 of the key's OpenSSH wire form, and a body that is the file key under
// RSA-OAEP with SHA-256 (hash and MGF1) and the label "age-encryption.org/v1/ssh-rsa".
// Wrapping needs the public numbers alone (GMP's modular exponentiation); unwrapping is the
// private-key operation, which the identity is given (libcrypto's, in rsadecrypt).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "age/identity.hpp"
#include "core/secret.hpp"
#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

constexpr char ssh_rsa_label[] = "age-encryption.org/v1/ssh-rsa";

std::string ssh_rsa_tag(const rsa_public_numbers& key);

// The ciphertext, as many bytes as the modulus has, of message under label (RFC 8017, section
// 7.1.1); nothing when the message is longer than those bytes less 66.
std::optional<std::string> rsa_oaep_encrypt(const rsa_public_numbers& key, std::string_view message,
                                            std::string_view label);

// The message in an OAEP block em (the private-key operation's result, as many bytes as the
// modulus has) under label (RFC 8017, section 7.1.2); nothing for every fault alike, in time
// that does not tell which.
std::optional<secret> rsa_oaep_decode(std::string_view em, std::string_view label);

// The stanza that wraps file_key for key; nothing when the key is too small for it.
std::optional<stanza> ssh_rsa_wrap(const rsa_public_numbers& key, std::string_view file_key);

// The private key's side: its OAEP decryption of a ciphertext under a label, nothing when
// it does not decrypt.
using oaep_decryption =
    std::function<std::optional<secret>(std::string_view ciphertext, std::string_view label)>;

class ssh_rsa_identity : public identity {
  public:
    ssh_rsa_identity(const rsa_public_numbers& key, oaep_decryption decrypt);

    // Passes over other types and other tags; an ssh-rsa stanza without exactly its tag as
    // argument is malformed; one whose body does not decrypt to a file key failed.
    unwrapped unwrap(const stanza& each) const override;

  private:
    std::string tag_;
    std::size_t modulus_size_;
    oaep_decryption decrypt_;
};

} // namespace rsaencrypt::age
