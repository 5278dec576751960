#include "libcrypto/wiping_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gmp.h>
#include <openssl/crypto.h>

#include "core/secret.hpp"
#include "libcrypto/block_size.hpp"

namespace rsaencrypt {

namespace {

// A block of size bytes with the first kept bytes of old, which is zeroed and freed.
void* moved(void* old, std::size_t old_size, std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) {
        std::memcpy(block, old, std::min(old_size, size));
        wipe_memory(old, old_size);
        std::free(old);
    }
    return block;
}

// GMP gives each block's size, and has no answer to a failed allocation but to stop, as its
// own functions do.
void* gmp_allocate(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

void* gmp_reallocate(void* old, std::size_t old_size, std::size_t size) {
    void* block = moved(old, old_size, size);
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

void gmp_free(void* block, std::size_t size) {
    wipe_memory(block, size);
    std::free(block);
}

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
    return moved(old, block_size(old), size);
}

} // namespace

bool wipe_freed_memory() {
    mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);
    return CRYPTO_set_mem_functions(crypto_allocate, crypto_reallocate, crypto_free) == 1;
}

} // namespace rsaencrypt
