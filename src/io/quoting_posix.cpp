#include "io/quoting.hpp"

namespace rsaencrypt::quoting {

// Printable ASCII only: a name is any bytes, in no one encoding, and the backslash is escaped
// so that \xNN always means an escape.
std::size_t plain_length(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    return byte >= 32 && byte < 127 && byte != '\'' && byte != '\\' ? 1 : 0;
}

} // namespace rsaencrypt::quoting
