#include "core/fastpowmod.hpp"

#include <utility>

namespace rsaencrypt {

mpz_class fastpowmod(mpz_class base, mpz_class exponent, mpz_class modulus) {
    // 1 is already a residue for every modulus but 1, where x^0 mod 1 is 0.
    mpz_class result = 1 % modulus;
    mpz_class power = std::move(base);

    // Each pass consumes the lowest bit of the exponent: multiply it in when set, then
    // square the running power for the next bit. Every product is reduced in full.
    while (exponent > 0) {
        if (exponent % 2 == 1) {
            result = result * power % modulus;
        }
        exponent /= 2;
        power = power * power % modulus;
    }
    return result;
}

} // namespace rsaencrypt
