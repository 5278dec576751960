// A team's recipients file, the build's key given as RSAENCRYPT_PUBLIC_KEY: one recipient a
// line, an "ssh-rsa" line, an age X25519 recipient ("age1...") or the path of a public key file
// (relative to the recipients file), with "#" comments and blank lines. Used at build time
// only, by rsakeysource; every RSA key passes the built-in key's policy (key_policy).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt {

enum class recipient_kind { ssh_rsa, x25519 };

struct recipient {
    recipient_kind kind = recipient_kind::ssh_rsa;
    int line = 0;                          // its line in the file, from 1
    rsa_key key;                           // ssh_rsa: the key
    std::array<unsigned char, 32> share{}; // x25519: the recipient's public share
    std::string text;                      // x25519: the "age1..." string as written
    std::string path;                      // a key read from a file: its path as the line gives it
};

// Why a file is refused: each names the line, but no_recipients.
enum class recipients_fault {
    none,
    unreadable,     // the file, or a key file it names, cannot be read
    no_key,         // a line that is no recipient
    unsupported,    // a key of a type the programs do not seal for (ssh-ed25519, ...)
    refused_key,    // an RSA key the key policy refuses (size, exponent, a private key)
    duplicate,      // a key given on an earlier line
    no_recipients,  // only comments and blank lines
    not_recipients, // no comment, and the first line that is not blank is no recipient
};

// The recipients in the file's order, or the fault and its one lower-case line: "cannot use
// 'FILE' line N: reason", never quoting what a line holds.
struct recipients_result {
    std::vector<recipient> recipients;
    recipients_fault fault = recipients_fault::none;
    int line = 0;
    std::string error;
};

// Whether text is one key as a key file has always held it (a PEM block, or a single OpenSSH
// public key line): such a file is read by read_public_key, as before recipients files.
bool holds_one_key(std::string_view text);

// The recipients of text, the file named name (quoted in errors) in folder (where paths start).
recipients_result parse_recipients(std::string_view text, const std::string& name,
                                   const std::string& folder);

// The recipients file at path.
recipients_result read_recipients(const std::string& path);

} // namespace rsaencrypt
