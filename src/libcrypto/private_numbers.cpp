/*
 * Parses the DER inside an unencrypted PEM block into GMP integers, and decides by modular
 * arithmetic whether such integers form one RSA key. The two halves are separate entry points:
 * unencrypted_pem_numbers only reads, so what it returns must still go through checked_key before
 * use. Each parser takes its fields in encoded order and then requires the end of its input, so
 * one missing or surplus element rejects the whole key.
 */
#include "libcrypto/private_numbers.hpp"

#include <initializer_list>

#include "core/der.hpp"
#include "core/secret.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

// Excluding 1 matters as much as parity: the callers divide by the value less one.
bool odd_above_one(const mpz_class& x) {
    return x > 1 && mpz_odd_p(x.get_mpz_t()) != 0;
}

bool consistent(const rsa_private_numbers& key) {
    // This must come before the remainders below, because GMP aborts the process on division by
    // zero. From here on p and q are at least 3, so p1 and q1 are at least 2.
    if (!odd_above_one(key.p) || !odd_above_one(key.q) || !odd_above_one(key.e) || key.d <= 0) {
        return false;
    }
    const mpz_class p1 = key.p - 1;
    const mpz_class q1 = key.q - 1;
    // ed = 1 modulo p - 1 exactly when p - 1 divides ed - 1. With p = 5, q = 11, e = 3 and d = 27,
    // ed1 is 80, which both 4 and 10 divide; dp is then 3, dq is 7 and qinv is 1.
    const mpz_class ed1 = key.e * key.d - 1;
    mpz_class product = key.p * key.q;
    // Each other prime as p and q are, its coefficient the inverse of the primes before it.
    for (const rsa_other_prime& other : key.others) {
        const mpz_class r1 = other.r - 1;
        // The parity test stands first so that r1 is not zero when the remainders are taken.
        if (!odd_above_one(other.r) || ed1 % r1 != 0 || other.d != key.d % r1 ||
            other.t >= other.r || other.t * product % other.r != 1) {
            return false;
        }
        // Multiplied in only after the check, since t inverts the product of the primes before r,
        // not including it.
        product *= other.r;
    }
    // The bound qinv < p admits only the reduced inverse; qinv + p would satisfy the product test
    // too.
    return key.n == product && ed1 % p1 == 0 && ed1 % q1 == 0 && key.dp == key.d % p1 &&
           key.dq == key.d % q1 && key.qinv < key.p && key.qinv * key.q % key.p == 1;
}

// The content of the SEQUENCE that der is, with nothing after it.
std::optional<std::string_view> whole_sequence(std::string_view der) {
    der_reader outer(der);
    const std::optional<std::string_view> body = outer.element(0x30);
    return outer.at_end() ? body : std::nullopt;
}

// Reads each of numbers in turn from fields; false when one is not there.
bool read_naturals(der_reader& fields, std::initializer_list<mpz_class*> numbers) {
    // A failure part way leaves the earlier numbers already overwritten, so callers drop the whole
    // key.
    for (mpz_class* number : numbers) {
        std::optional<mpz_class> read = fields.natural();
        if (!read) {
            return false;
        }
        *number = std::move(*read);
    }
    return true;
}

// otherPrimeInfos: one OtherPrimeInfo or more, each its prime, exponent and coefficient.
bool read_other_primes(der_reader& fields, std::vector<rsa_other_prime>& others) {
    const std::optional<std::string_view> infos = fields.element(0x30);
    if (!infos) {
        return false;
    }
    for (der_reader list(*infos); !list.at_end();) {
        const std::optional<std::string_view> info = list.element(0x30);
        if (!info) {
            return false;
        }
        der_reader triple(*info);
        // Appended before it is read: a bad triple leaves a partly filled entry behind, which goes
        // when pkcs1_numbers discards its key.
        rsa_other_prime& other = others.emplace_back();
        if (!read_naturals(triple, {&other.r, &other.d, &other.t}) || !triple.at_end()) {
            return false;
        }
    }
    return !others.empty();
}

// RSAPrivateKey (RFC 8017, A.1.2): version 0 of two primes, or version 1 with the others.
std::optional<rsa_private_numbers> pkcs1_numbers(std::string_view der) {
    const std::optional<std::string_view> body = whole_sequence(der);
    if (!body) {
        return std::nullopt;
    }
    der_reader fields(*body);
    const std::optional<mpz_class> version = fields.natural();
    // A version that could not be read is an empty optional, which differs from both values and so
    // is refused here too.
    if (version != 0 && version != 1) {
        return std::nullopt;
    }
    rsa_private_numbers key;
    // The list order is the encoding order. Fields after qinv under version 0 are left unread, and
    // at_end then refuses them.
    if (!read_naturals(fields,
                       {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) ||
        (version == 1 && !read_other_primes(fields, key.others)) || !fields.at_end()) {
        return std::nullopt;
    }
    return key;
}

// PrivateKeyInfo (RFC 5208), version 0, of rsaEncryption and without attributes.
std::optional<rsa_private_numbers> pkcs8_numbers(std::string_view der) {
    const std::optional<std::string_view> body = whole_sequence(der);
    if (!body) {
        return std::nullopt;
    }
    der_reader fields(*body);
    const std::optional<mpz_class> version = fields.natural();
    const std::optional<std::string_view> algorithm = fields.element(0x30);
    const std::optional<std::string_view> key = fields.element(0x04);
    // Failed reads are caught here together: an empty optional compares unequal to the expected
    // version and algorithm.
    if (version != 0 || algorithm != rsa_encryption_algorithm || !key || !fields.at_end()) {
        return std::nullopt;
    }
    return pkcs1_numbers(*key);
}

} // namespace

private_key_result checked_key(std::optional<rsa_private_numbers> numbers,
                               const std::string& name) {
    // A failed parse and inconsistent numbers give the same line.
    if (!numbers || !consistent(*numbers)) {
        return refused<private_key_result>("cannot use " + name + ": not a valid RSA private key");
    }
    return {std::move(numbers), {}};
}

std::optional<rsa_private_numbers> unencrypted_pem_numbers(std::string_view text) {
    constexpr std::string_view begin = "-----BEGIN ";
    const std::size_t at = text.find(begin);
    // One block only: which of several is the key is libcrypto's reader's to say.
    if (at == std::string_view::npos || text.find(begin, at + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    // The label is compared right after the BEGIN prefix, so "ENCRYPTED PRIVATE KEY-----" matches
    // neither form and falls through to the empty result.
    for (const bool pkcs8 : {false, true}) {
        const std::string label = pkcs8 ? "PRIVATE KEY-----" : "RSA PRIVATE KEY-----";
        if (text.substr(at + begin.size(), label.size()) == label) {
            // The decoded bytes must outlive the parsing, which works on views into them; the
            // numbers returned own their storage.
            const std::optional<secret> der =
                block_bytes(text, std::string(begin) + label, "-----END " + label);
            return !der ? std::nullopt : pkcs8 ? pkcs8_numbers(*der) : pkcs1_numbers(*der);
        }
    }
    return std::nullopt;
}

} // namespace rsaencrypt
