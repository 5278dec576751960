/*
 * Takes the size from the Microsoft C runtime, through its _msize.
 */
#include "libcrypto/block_size.hpp"

#include <malloc.h>

namespace rsaencrypt {

std::size_t block_size(void* block) {
    return _msize(block);
}

} // namespace rsaencrypt
