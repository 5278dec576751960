// An RSA private key as its numbers, what rsadecrypt holds: read from an unencrypted PEM block
// without libcrypto's decoders, which would first set up every algorithm it has, and checked
// to make one key by arithmetic alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

namespace rsaencrypt {

// A prime r_i of a key of more than two (RFC 8017's OtherPrimeInfo): d's residue modulo
// r_i - 1, and t_i, the inverse modulo r_i of the product of the primes before it.
struct rsa_other_prime {
    mpz_class r, d, t;
};

// n = pq; d the private exponent, dp and dq its residues modulo p - 1 and q - 1, qinv the
// inverse of q modulo p: the CRT values of RFC 8017's RSAPrivateKey. A key of more than two
// primes has the rest in others, and n is the product of them all.
struct rsa_private_numbers {
    mpz_class n, e, d, p, q, dp, dq, qinv;
    std::vector<rsa_other_prime> others{}; // none for a key of two primes
};

// A private key read from a file, or, when key is empty, why not, as key_result's lines.
struct private_key_result {
    std::optional<rsa_private_numbers> key;
    std::string error;
};

// The numbers when they make one key, else "cannot use NAME: not a valid RSA private key": p
// and q odd, n = pq, ed = 1 modulo p - 1 and q - 1, dp, dq and qinv exactly as d, p and q
// give them; with other primes, each odd, n their product with p and q, ed = 1 modulo r_i - 1,
// and d_i and t_i as d and the primes give them. Arithmetic only: libcrypto's own check also
// tests the primes for primality, which takes a 4096-bit key a fifth of a second. name is the
// file's quoted name.
private_key_result checked_key(std::optional<rsa_private_numbers> numbers, const std::string& name);

// The numbers of text's one PEM block when it is an unencrypted RSA key, PKCS#1's RSA PRIVATE
// KEY or PKCS#8's PRIVATE KEY of rsaEncryption, in DER's one form; nothing for any other text,
// which is libcrypto's to read.
std::optional<rsa_private_numbers> unencrypted_pem_numbers(std::string_view text);

} // namespace rsaencrypt
