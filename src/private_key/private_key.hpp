// rsadecrypt's RSA private key: its numbers as libcrypto's big numbers, and the private-key
// operation on them, which fetches none of libcrypto's algorithms and sets up none of its
// random generators (milliseconds, at a program's start): blinded by a factor of libsodium's
// random bytes, the two halves of the CRT raised by libcrypto's constant-time exponentiation
// (for a key of more than two primes, the whole of c to d modulo n in one), the result checked
// with the public exponent before it is unblinded.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <gmpxx.h>

#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "libcrypto/handles.hpp"
#include "libcrypto/private_numbers.hpp"

namespace rsaencrypt {

class rsa_private_key {
  public:
    // The numbers as read_private_key checked them; throws std::bad_alloc when libcrypto has no
    // memory for them. Before it, age::start_primitives.
    explicit rsa_private_key(const rsa_private_numbers& numbers);

    const rsa_public_numbers& public_numbers() const { return public_; }
    // The modulus' size in bytes: a ciphertext's, and an OAEP block's.
    std::size_t size() const { return size_; }

    // c to the private exponent, modulo n, for 0 <= c < n; nothing when libcrypto failed or
    // the result does not check.
    std::optional<mpz_class> raise(const mpz_class& c) const;

  private:
    rsa_public_numbers public_;
    std::size_t size_;
    bignum n_, e_, p_, q_, dp_, dq_, qinv_;
    bignum d_; // a key of more than two primes only: one exponentiation is the simplest sound one
    montgomery n_montgomery_, p_montgomery_, q_montgomery_;
};

// RSA-OAEP with SHA-256 as the hash and for MGF1, under label (empty for the earlier rsaseal),
// of a ciphertext of the modulus' size; nothing for any fault, whatever it is.
std::optional<secret> oaep_decrypt(const rsa_private_key& key, std::string_view ciphertext,
                                   std::string_view label = {});

} // namespace rsaencrypt
