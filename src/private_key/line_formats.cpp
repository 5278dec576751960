/*
 * Sorts a line into one of two ciphertext formats, then decrypts it in the way that format needs.
 * The reader sets one field of line_ciphertext and the decrypter picks its branch by it, so
 * decrypting must follow a read that returned none.
 */
#include "private_key/line_formats.hpp"

#include "core/base64.hpp"
#include "core/ciphertext.hpp"
#include "core/pack.hpp"

namespace rsaencrypt {

// Pass a fresh read: sealed is assigned only when the digits fail, and decrypt_line_ciphertext
// looks at sealed first.
line_fault read_line_ciphertext(std::string_view text, line_ciphertext& read) {
    // A line of decimal digits is rsaencrypt's, any other line the earlier rsaseal's base64.
    const std::optional<std::string_view> line = one_line(text);
    if (!line) {
        return line_fault::not_one_line;
    }
    // Digits are tried first because they are base64 characters too: "12345678" would also decode.
    read.digits = parse_ciphertext(text);
    if (!read.digits) {
        read.sealed = base64_decode(*line);
        if (!read.sealed) {
            return line_fault::not_sealed;
        }
    }
    return line_fault::none;
}

line_fault decrypt_line_ciphertext(const rsa_private_key& key, const line_ciphertext& read,
                                   secret& message) {
    if (read.sealed) {
        std::optional<secret> opened = oaep_decrypt(key, *read.sealed);
        // A wrong length, a value not below the modulus and a failed private-key operation all end
        // here too, not just bad padding.
        if (!opened) {
            return line_fault::not_sealed;
        }
        message = std::move(*opened);
        return line_fault::none;
    }
    // Results modulo n run from 0 to n - 1, so with n = 3233 the digits 3232 pass and 3233 do not.
    if (*read.digits >= key.public_numbers().n) {
        return line_fault::not_below_modulus;
    }
    const std::optional<mpz_class> plaintext = key.raise(*read.digits);
    if (!plaintext) {
        return line_fault::libcrypto_failed;
    }
    std::optional<secret> words = unpack(*plaintext);
    if (!words) {
        return line_fault::not_a_message;
    }
    // message is written only on success; every fault above leaves it as it was.
    message = std::move(words->append("\n"));
    return line_fault::none;
}

} // namespace rsaencrypt
