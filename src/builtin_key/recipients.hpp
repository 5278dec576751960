// Whom rsaseal seals every file for, in order: the built-in key alone (single_recipient.cpp),
// or each member of a recipients file given as RSAENCRYPT_PUBLIC_KEY (made by rsakeysource).
#pragma once

#include <cstddef>

namespace rsaencrypt {

struct builtin_recipient {
    const char* modulus_text;  // an RSA key's n, as key.hpp writes it; null for X25519
    const char* exponent_text; // its e
    const char* age_text;      // an X25519 recipient, "age1..."; null for an RSA key
};

extern const builtin_recipient builtin_recipients[];
extern const std::size_t builtin_recipient_count;

} // namespace rsaencrypt
