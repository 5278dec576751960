// The public key built into rsaencrypt, as decimal text with no sign, prefix or leading zero:
// the shipped demonstration key (key.cpp), or one built in with RSAENCRYPT_PUBLIC_KEY.
#pragma once

namespace rsaencrypt {

extern const char modulus_text[];  // n, the modulus: 1232 digits (4092 bits) in the shipped key
extern const char exponent_text[]; // e, the public exponent: 100003 in the shipped key

} // namespace rsaencrypt
