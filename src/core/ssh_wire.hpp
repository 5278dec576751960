// OpenSSH's wire form (RFC 4251 section 5: uint32, string, mpint), the RSA public key in it
// (RFC 4253 section 6.6) and its one-line text, "ssh-rsa BASE64 comment", as ssh-keygen
// writes NAME.pub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace rsaencrypt {

// value >= 0 as big-endian bytes, with zeros in front to make at least size of them. Straight
// between GMP's limbs and the bytes, with no text between that would outlive a secret number.
std::string big_endian(const mpz_class& value, std::size_t size = 0);
mpz_class from_big_endian(std::string_view bytes);
// The bytes that big_endian needs for value, at the least; and value written into exactly size
// bytes at out, size being at least that many.
std::size_t byte_size(const mpz_class& value);
void write_big_endian(const mpz_class& value, char* out, std::size_t size);

std::string ssh_uint32(std::uint32_t value);
std::string ssh_string(std::string_view bytes);
std::string ssh_mpint(const mpz_class& value); // value >= 0

// Reads the fields of a wire-form text in turn; each gives nothing once the text is short or
// malformed (an mpint must be non-negative and minimal).
class ssh_reader {
  public:
    explicit ssh_reader(std::string_view text) : text_(text) {}
    std::optional<std::uint32_t> uint32();
    std::optional<std::string_view> string();
    std::optional<mpz_class> mpint();
    bool at_end() const { return text_.empty(); }
    std::string_view rest() const { return text_; } // what is left unread

  private:
    std::string_view text_;
};

struct rsa_public_numbers {
    mpz_class n; // the modulus
    mpz_class e; // the public exponent
};

// The key's wire form: string "ssh-rsa", mpint e, mpint n.
std::string ssh_rsa_blob(const rsa_public_numbers& key);
// The numbers of such a blob with nothing after it; nothing for any other text.
std::optional<rsa_public_numbers> parse_ssh_rsa_blob(std::string_view blob);

// "ssh-rsa BASE64\n" (no comment).
std::string ssh_public_line(const rsa_public_numbers& key);

// A public key line: its type (the first word) and the decoded blob of the second word, when
// the text is one such line (a comment after them, and a last line end, allowed).
struct ssh_public_line_parts {
    std::string type;
    std::string blob;
};
std::optional<ssh_public_line_parts> parse_ssh_public_line(std::string_view text);

} // namespace rsaencrypt
