// RSA keys through OpenSSL's libcrypto: making them, PEM in and out, fingerprints, and the
// numbers of a private key read. Key generation, its randomness and PEM are libcrypto's own;
// the private-key operation is private_key's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>
#include <openssl/evp.h>

#include "core/secret.hpp"
#include "libcrypto/openssh_key.hpp"
#include "libcrypto/private_numbers.hpp"

namespace rsaencrypt {

struct rsa_key_free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using rsa_key = std::unique_ptr<EVP_PKEY, rsa_key_free>;

// A key read from a file, or, when key is null, why not: "cannot read 'x': ...",
// "cannot use 'x': ...", "'x' needs a passphrase; ..." or "'x' is a public key; ...", never
// quoting what the file holds.
struct key_result {
    rsa_key key;
    std::string error;
};

// A new key pair with a modulus of bits bits and public exponent e; null on failure.
rsa_key generate_rsa_key(int bits, unsigned long e);

// The private key as unencrypted PKCS#8 PEM, the public key as SubjectPublicKeyInfo PEM.
std::string private_key_pem(const EVP_PKEY* key);
std::string public_key_pem(const EVP_PKEY* key);

// A private key file as read before any passphrase is asked for, its text held in a secret. An
// OpenSSH key under a passphrase shows its public key, so that a caller may ask for the
// passphrase only once it needs the private key; every other key is read by open().
class private_key_file {
  public:
    explicit private_key_file(const std::string& path);

    // Why the file is refused already: it cannot be read, or it is an OpenSSH key with a fault
    // that needs no passphrase to see; empty for none.
    const std::string& error() const { return error_; }
    // The public key of an OpenSSH key under a passphrase; nothing for any other key.
    std::optional<rsa_public_numbers> locked_public_key() const;

    // The numbers of the RSA private key, PEM (PKCS#8 or PKCS#1) or OpenSSH's (what ssh-keygen
    // writes by default), checked to make one key, or why not. An encrypted key takes passphrase
    // when given; otherwise it is asked for on the terminal (libcrypto's prompt for PEM, one that
    // names the file for OpenSSH), and without a terminal the key is refused: standard input is
    // never read for it.
    private_key_result open(const secret* passphrase) const;

  private:
    std::string name_;
    secret text_;
    std::optional<openssh_key_file> openssh_;
    std::string error_;
};

// private_key_file's open(), at once.
private_key_result read_private_key(const std::string& path, const secret* passphrase = nullptr);

// The SHA-256 digest of the key's DER SubjectPublicKeyInfo, in lower-case hexadecimal: what
// `openssl pkey -pubin -outform DER | sha256sum` prints. Empty on failure.
std::string fingerprint(const EVP_PKEY* key);

mpz_class modulus(const EVP_PKEY* key);
mpz_class public_exponent(const EVP_PKEY* key);

// The RSA public key (n, e), such as the one built into the programs; null on failure.
rsa_key public_key_from(const mpz_class& n, const mpz_class& e);

} // namespace rsaencrypt
