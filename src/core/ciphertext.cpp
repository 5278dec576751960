/*
 * Writes a ciphertext as a decimal line and reads it back, with one_line() stripping the line end
 * before parse_ciphertext() checks the digits.
 */
#include "core/ciphertext.hpp"

namespace rsaencrypt {

std::string format_ciphertext(const mpz_class& ciphertext) {
    return ciphertext.get_str() + "\n";
}

std::optional<std::string_view> one_line(std::string_view text) {
    // The longer ending goes first: "12\r\n" also ends in "\n", and taking that alone would leave
    // "12\r", which is refused below.
    for (const std::string_view end : {"\r\n", "\n"}) {
        if (text.size() >= end.size() && text.substr(text.size() - end.size()) == end) {
            text.remove_suffix(end.size());
            break;
        }
    }
    if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    return text;
}

std::optional<mpz_class> parse_ciphertext(std::string_view text) {
    // One line, and nothing but digits in it.
    const std::optional<std::string_view> line = one_line(text);
    if (!line || line->find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return mpz_class(std::string(*line), 10);
}

} // namespace rsaencrypt
