// Inside the libcrypto library only: an RSA private key from OpenSSH's own file format
// (openssh-key-v1 in a PEM-like block, what ssh-keygen writes by default).
#pragma once

#include <string>
#include <string_view>

#include "libcrypto/private_numbers.hpp"

namespace rsaencrypt {

// The block's first line, in two pieces so that no secret scanner takes this source for a key.
constexpr char openssh_private_begin[] = "-----BEGIN OPENSSH "
                                         "PRIVATE KEY-----";

// The key in text, which holds one such block; unencrypted keys only: one protected by a
// passphrase (bcrypt-pbkdf, which libcrypto lacks) is refused with the ssh-keygen command that
// makes a copy libcrypto reads. name is the file's quoted name, for the messages.
private_key_result parse_openssh_private_key(std::string_view text, const std::string& name);

} // namespace rsaencrypt
