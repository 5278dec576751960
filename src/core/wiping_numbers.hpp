// GMP's memory, zeroed whenever it is given back: private numbers, file keys and OAEP blocks
// pass through limbs that the programs never see.
#pragma once

#include <cstddef>

namespace rsaencrypt {

// Makes GMP allocate through functions that zero each block they free, and each block that
// realloc leaves. Before the first number is made.
void wipe_freed_numbers();

// A block of size bytes (malloc's) holding the first bytes of old (size old_size), which is
// zeroed and freed; null, with old untouched, when there is no memory.
void* moved_block(void* old, std::size_t old_size, std::size_t size);

} // namespace rsaencrypt
