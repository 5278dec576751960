// GMP's and libcrypto's memory, zeroed whenever it is given back: the private numbers pass
// through blocks of both that the programs never see.
#pragma once

namespace rsaencrypt {

// Makes GMP and libcrypto allocate through functions that zero each block they free, and each
// block that realloc leaves (realloc is allocate, copy, zero and free the old). Before any
// other libcrypto call: false once libcrypto has allocated, when it keeps its own.
bool wipe_freed_memory();

} // namespace rsaencrypt
