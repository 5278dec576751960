#include "core/base64_fast.hpp"

// No vector form here: the portable loop does it all.
namespace rsaencrypt::base64_fast {

std::size_t encode(const unsigned char*, std::size_t, char*) {
    return 0;
}

std::size_t encode_lines(const unsigned char*, std::size_t, char*) {
    return 0;
}

std::size_t decode(const char*, std::size_t, char*) {
    return 0;
}

} // namespace rsaencrypt::base64_fast
