/*
 * Words an errno value as the C library does.
 */
#include <cstring>

#include "io/report.hpp"

namespace rsaencrypt {

// The returned string is a copy, since later strerror calls may overwrite theirs.
std::string error_text(int error) {
    return std::strerror(error);
}

} // namespace rsaencrypt
