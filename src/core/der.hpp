// The DER form of an RSA public key that openssl and X.509 use (RFC 5280's
// SubjectPublicKeyInfo around RFC 8017's RSAPublicKey), whose SHA-256 is the key's fingerprint
// as `openssl pkey -pubin -outform DER | openssl dgst -sha256` prints it; and DER read back,
// element by element, as the private keys of PEM files hold their numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace rsaencrypt {

// The content of rsaEncryption's AlgorithmIdentifier: its object identifier,
// 1.2.840.113549.1.1.1, and NULL parameters.
constexpr std::string_view
    rsa_encryption_algorithm("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);

// The SubjectPublicKeyInfo of the RSA key (n, e), both positive.
std::string rsa_public_key_der(const mpz_class& n, const mpz_class& e);

// Reads the elements of a DER text, which must outlive it, in turn (X.690: one-byte tags,
// definite lengths in their shortest form); each gives nothing once the text is short or in
// any other form.
class der_reader {
  public:
    explicit der_reader(std::string_view text) : text_(text) {}
    // The content of the next element, which has the tag given.
    std::optional<std::string_view> element(unsigned char tag);
    // A non-negative INTEGER in its shortest form.
    std::optional<mpz_class> natural();
    bool at_end() const { return text_.empty(); }

  private:
    std::string_view text_;
};

} // namespace rsaencrypt
