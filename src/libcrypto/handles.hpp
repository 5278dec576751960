// Inside the libraries over libcrypto only: owning handles for libcrypto's objects, big
// numbers between GMP and libcrypto, and reading a key file that may hold a secret.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "core/secret.hpp"
#include "io/report.hpp"
#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt {

template <typename T, void (*Free)(T*)> struct freer {
    void operator()(T* p) const { Free(p); }
};
// Zeroed when freed: any of them may be a private number.
using bignum = std::unique_ptr<BIGNUM, freer<BIGNUM, BN_clear_free>>;
using bio = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using pkey_ctx = std::unique_ptr<EVP_PKEY_CTX, freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using bn_context = std::unique_ptr<BN_CTX, freer<BN_CTX, BN_CTX_free>>;
using montgomery = std::unique_ptr<BN_MONT_CTX, freer<BN_MONT_CTX, BN_MONT_CTX_free>>;

// Big numbers cross between GMP and libcrypto as big-endian bytes, in memory zeroed after; null
// on failure.
bignum to_bignum(const mpz_class& value);
mpz_class to_mpz(const BIGNUM* bn);

// An RSA key from its numbers, named by libcrypto's OSSL_PKEY_PARAM_RSA_* names, for selection
// (EVP_PKEY_PUBLIC_KEY or EVP_PKEY_KEYPAIR); null on failure.
rsa_key rsa_key_from(const std::vector<std::pair<const char*, mpz_class>>& numbers, int selection);

// A read-only BIO over text, which must outlive it.
bio memory_bio(std::string_view text);

// A key refused for reason: a key_result, or a private_key_result.
template <typename Result = key_result> Result refused(std::string reason) {
    return {{}, std::move(reason)};
}

// The bytes between the block's lines begin and end in text, its base64 lines joined; nothing
// when either line is missing or the base64 is not in its one form.
std::optional<secret> block_bytes(std::string_view text, std::string_view begin,
                                  std::string_view end);

// The key file at path (at most 1 MiB) read into text, a secret: it may hold a private key,
// given on purpose or by mistake; 0 or the error.
int read_key_text(const std::string& path, secret& text);

// Reads the key file at path and gives its text and its quoted name to parse, which returns a
// key_result or a private_key_result, and clears libcrypto's errors if it used libcrypto.
template <typename Parse> auto read_key_file(const std::string& path, const Parse& parse) {
    using result = decltype(parse(std::string_view(), std::string()));
    secret text;
    if (const int error = read_key_text(path, text)) {
        return refused<result>(cannot("read", path, error));
    }
    return parse(text, quoted(path));
}

} // namespace rsaencrypt
