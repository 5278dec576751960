#include "core/wiping_numbers.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gmp.h>

#include "core/secret.hpp"

namespace rsaencrypt {

namespace {

// GMP gives each block's size, and has no answer to a failed allocation but to stop, as its
// own functions do.
void* allocate(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

void* reallocate(void* old, std::size_t old_size, std::size_t size) {
    void* block = moved_block(old, old_size, size);
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

void release(void* block, std::size_t size) {
    wipe_memory(block, size);
    std::free(block);
}

} // namespace

void* moved_block(void* old, std::size_t old_size, std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) {
        std::memcpy(block, old, std::min(old_size, size));
        wipe_memory(old, old_size);
        std::free(old);
    }
    return block;
}

void wipe_freed_numbers() {
    mp_set_memory_functions(allocate, reallocate, release);
}

} // namespace rsaencrypt
