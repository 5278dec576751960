#include "libcrypto/library_start.hpp"

#include <openssl/crypto.h>

#include "libcrypto/wiping_memory.hpp"

namespace rsaencrypt {

bool start_libcrypto() {
    // Settles the configuration as none for the whole process: libcrypto's later requests to
    // load one (its object names ask for it whatever the build) then find it done.
    return wipe_freed_memory() && OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

} // namespace rsaencrypt
