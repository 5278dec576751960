// The public key built into rsaencrypt, as decimal text with no sign, prefix or leading zero.
#pragma once

extern const char modulus_text[];  // n: 1232 digits, a 4092-bit RSA modulus
extern const char exponent_text[]; // e: 6 digits, prime
