// Modular exponentiation on big integers.
#pragma once

#include <gmpxx.h>

// Returns base to the power exponent, modulo modulus, by binary square-and-multiply
// from the least significant bit of the exponent.
//
// Takes: base >= 0, modulus > 0 (the arguments are copies; the caller's objects are untouched).
// Returns: a value in [0, modulus) when exponent > 0; exactly 1, not reduced, when
// exponent <= 0, whatever the modulus.
// Limits: a zero modulus with a positive exponent divides by zero (GMP aborts).
mpz_class fastpowmod(mpz_class base, mpz_class exponent, mpz_class modulus);
