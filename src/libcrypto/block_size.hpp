// The size of a block from malloc, known to the C library alone: libcrypto frees without one.
#pragma once

#include <cstddef>

namespace rsaencrypt {

// The bytes usable in block, which malloc, calloc or realloc gave: at least those asked for.
std::size_t block_size(void* block);

} // namespace rsaencrypt
