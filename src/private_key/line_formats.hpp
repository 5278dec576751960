// The ciphertexts of one line that rsadecrypt opens besides age files: rsaencrypt's decimal
// digits (textbook RSA of the packed words) and the earlier rsaseal's base64 (RSA-OAEP with
// SHA-256, empty label). Told apart by their text alone, never by trying keys or paddings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

#include "core/secret.hpp"
#include "private_key/private_key.hpp"

namespace rsaencrypt {

enum class line_fault {
    none,
    not_one_line,      // neither format: not a single line
    not_sealed,        // base64 that does not decode, or an OAEP text that does not open
    not_below_modulus, // digits of a value the key cannot have made
    not_a_message,     // digits that decrypt to no packed message: another key
    libcrypto_failed,
};

struct line_ciphertext {
    std::optional<mpz_class> digits;   // rsaencrypt's
    std::optional<std::string> sealed; // the earlier rsaseal's, decoded
};

// Which format text is, read without a key.
line_fault read_line_ciphertext(std::string_view text, line_ciphertext& read);

// The message: rsaencrypt's words joined by single spaces and a newline, or the sealed bytes
// exactly; the caller wipes it.
line_fault decrypt_line_ciphertext(const rsa_private_key& key, const line_ciphertext& read,
                                   secret& message);

} // namespace rsaencrypt
