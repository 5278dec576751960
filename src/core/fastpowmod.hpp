// Modular exponentiation on big integers.
#pragma once

#include <gmpxx.h>

namespace rsaencrypt {

// Returns base to the power exponent, modulo modulus, by binary square-and-multiply
// from the least significant bit of the exponent.
//
// Takes: base >= 0, modulus > 0 (the arguments are copies; the caller's objects are untouched).
// Returns: a value in [0, modulus): for exponent 0 what mpz_powm gives, 1 % modulus (0 modulo
// 1); a negative exponent runs no step and gives 1 % modulus too (no inverse is taken).
// Limits: a zero modulus with a positive exponent divides by zero (GMP aborts).
mpz_class fastpowmod(mpz_class base, mpz_class exponent, mpz_class modulus);

} // namespace rsaencrypt
