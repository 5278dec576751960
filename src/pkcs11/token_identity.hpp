// rsadecrypt's and rsakeygen's key on a PKCS#11 token, KEY given as a pkcs11: URI: an ssh-rsa
// identity whose private-key operation is the token's raw one, OAEP decoded here, and the
// ciphertexts of one line opened the same way. A stanza is matched by its tag against the
// public key read before any login, so a file for another key asks for no PIN. The PIN comes
// from --passphrase-file, else the URI's pin-source, else the terminal (echo off, the token
// named). Where p11-kit is not (Windows), opening gives one line instead.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "age/identity.hpp"
#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "private_key/line_formats.hpp"

namespace rsaencrypt {

// Whether a KEY argument is meant as a key on a token: a pkcs11: URI.
bool is_token_key(std::string_view key_argument);

class token_identity : public age::identity {
  public:
    struct opened;
    // passphrase_file: --passphrase-file's FILE, or null.
    static opened open(const std::string& uri, const std::string* passphrase_file);
    ~token_identity() override;

    const rsa_public_numbers& public_numbers() const;

    age::unwrapped unwrap(const age::stanza& each) const override;
    // The message of a ciphertext of one line, as decrypt_line_ciphertext gives it.
    line_fault decrypt_line(const line_ciphertext& read, secret& message);
    // After a stanza or line failed for the token's sake (its PIN, a key that may not decrypt,
    // the token itself) rather than the file's: the line that says so; else "".
    const std::string& fault() const;

    struct state;

  private:
    explicit token_identity(std::unique_ptr<state> held);
    std::unique_ptr<state> state_;
};

struct token_identity::opened {
    std::unique_ptr<token_identity> identity;
    std::string error; // without an identity: one line
};

} // namespace rsaencrypt
