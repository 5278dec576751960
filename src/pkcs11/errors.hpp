// What can keep a key on a token from its use: each kind, and the one lower-case line that
// tells it, which names the token or module where one is known.
#pragma once

#include <string>

namespace rsaencrypt::pkcs11 {

enum class token_error {
    none,
    no_module,       // no module registered with p11-kit, or none of the name or path given
    module_failed,   // a module that would not load or start
    no_such_token,   // no token that the URI matches (one with an unknown attribute matches none)
    no_such_key,     // no key on the token that the URI matches
    several_keys,    // more than one key matches, on one token or several
    not_rsa,         // the key is of another type (EC, say)
    may_not_decrypt, // the private key's CKA_DECRYPT is false
    no_pin,          // the PIN could not be had: no terminal, or its file unread
    wrong_pin,       // CKR_PIN_INCORRECT
    pin_locked,      // the token's user PIN is locked
    token_failed,    // any other failure of the module or token, in p11-kit's words
};

struct token_failure {
    token_error kind = token_error::none;
    std::string line;

    explicit operator bool() const { return kind != token_error::none; }
};

// A PKCS#11 return value in words, p11-kit's, lower-case: "an error occurred on the device".
std::string return_value_text(unsigned long value);

} // namespace rsaencrypt::pkcs11
