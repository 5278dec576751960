#include "libcrypto/library_start.hpp"

namespace rsaencrypt {

bool start_libcrypto() {
    return true;
}

} // namespace rsaencrypt
