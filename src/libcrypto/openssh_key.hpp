// An RSA private key from OpenSSH's own file format
// (openssh-key-v1 in a PEM-like block, what ssh-keygen writes by default), unencrypted or under
// a passphrase: bcrypt_pbkdf's key for one of the ciphers of openssh_cipher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "libcrypto/openssh_cipher.hpp"
#include "libcrypto/private_numbers.hpp"

namespace rsaencrypt {

// The block's first line, in two pieces so that no secret scanner takes this source for a key.
constexpr char openssh_private_begin[] = "-----BEGIN OPENSSH "
                                         "PRIVATE KEY-----";

// The most KDF rounds a key may take (ssh-keygen -a; 16 by default): these take about half a
// minute here. A key that asks for more is refused before its passphrase is asked for.
constexpr std::uint32_t openssh_rounds_limit = 5000;

// A key under a passphrase as read without it: the public key, which the file shows, and what
// the passphrase opens.
struct locked_openssh_key {
    rsa_public_numbers public_key;
    const openssh_cipher* cipher = nullptr;
    std::string salt;
    std::uint32_t rounds = 0;
    std::string sealed, tag; // the private section, encrypted, and its tag
};

// What the text, which holds one such block, gives before any passphrase: the checked numbers of
// an unencrypted key in key, or the key under a passphrase in locked, or in key.error the line
// that refuses it ("cannot use NAME: ..."). Every fault that needs no passphrase is found here.
// name is the file's quoted name.
struct openssh_key_file {
    private_key_result key;
    std::optional<locked_openssh_key> locked;
};
openssh_key_file read_openssh_private_key(std::string_view text, const std::string& name);

// The locked key opened with passphrase and checked as an unencrypted key is: "cannot use NAME:
// a wrong passphrase" when its tag or its check numbers say so.
private_key_result unlock_openssh_private_key(const locked_openssh_key& key,
                                              std::string_view passphrase, const std::string& name);

} // namespace rsaencrypt
