/*
 * Sets up the wiping alone; libcrypto then initialises itself on first use.
 */
#include "libcrypto/library_start.hpp"

#include "libcrypto/wiping_memory.hpp"

namespace rsaencrypt {

bool start_libcrypto() {
    return wipe_freed_memory();
}

} // namespace rsaencrypt
