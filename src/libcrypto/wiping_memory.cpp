/*
 * Gives libcrypto an allocator whose blocks are zeroed over their whole size before the C library
 * gets them back.
 */
#include "libcrypto/wiping_memory.hpp"

#include <cstdlib>

#include <openssl/crypto.h>

#include "core/secret.hpp"
#include "core/wiping_numbers.hpp"
#include "libcrypto/block_size.hpp"

namespace rsaencrypt {

namespace {

// libcrypto gives no size: the C library knows it.
void* crypto_allocate(std::size_t size, const char*, int) {
    return std::malloc(size);
}

void crypto_free(void* block, const char*, int) {
    if (block != nullptr) {
        wipe_memory(block, block_size(block));
        std::free(block);
    }
}

void* crypto_reallocate(void* old, std::size_t size, const char* file, int line) {
    if (old == nullptr) {
        return std::malloc(size);
    }
    if (size == 0) {
        crypto_free(old, file, line);
        return nullptr;
    }
    // A plain realloc could move the block and free the old one with its contents intact.
    return moved_block(old, block_size(old), size);
}

} // namespace

bool wipe_freed_memory() {
    wipe_freed_numbers();
    // libcrypto accepts new functions only before its first allocation and otherwise returns 0.
    return CRYPTO_set_mem_functions(crypto_allocate, crypto_reallocate, crypto_free) == 1;
}

} // namespace rsaencrypt
