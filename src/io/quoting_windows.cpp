#include "io/quoting.hpp"

#include <utility>

namespace rsaencrypt::quoting {

// A name on Windows is Unicode and a backslash ends a folder's name, so letters of any script
// and the backslash are shown as they are. Escaped is only what could break the line or hide
// where the text ends: controls, the quote, line and paragraph separators, the marks that
// reorder text, bytes that are not UTF-8, and a backslash that would read as an escape.

namespace {

// The code point that starts text and its length, or a length of 0 where text does not start
// with a character in UTF-8 (a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF).
std::pair<char32_t, std::size_t> first_character(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xc2 && lead < 0xe0 ? 2
                               : lead >= 0xe0 && lead < 0xf0 ? 3
                               : lead >= 0xf0 && lead < 0xf5 ? 4
                                                             : 0;
    if (length == 0 || text.size() < length) {
        return {0, 0};
    }
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) {
            return {0, 0};
        }
        c = (c << 6) | (next & 0x3f);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff) {
        return {0, 0};
    }
    return {c, length};
}

bool escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == '\'' || c == 0x2028 || c == 0x2029 ||
           c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::size_t plain_length(std::string_view text) {
    if (text[0] == '\\') {
        // Before "x" and two hex digits it is \x5c, so that \xNN always means an escape.
        return text.size() >= 4 && text[1] == 'x' && is_hex(text[2]) && is_hex(text[3]) ? 0 : 1;
    }
    const auto [c, length] = first_character(text);
    return length == 0 || escaped(c) ? 0 : length;
}

} // namespace rsaencrypt::quoting
