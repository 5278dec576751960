// How libcrypto starts in each program that uses it.
#pragma once

namespace rsaencrypt {

// First, GMP and libcrypto are made to zero each block of memory they give back
// (wipe_freed_memory). Then, on Windows, libcrypto runs with no configuration file at all: a
// folder that the build named, or that OPENSSL_CONF names, may be one that any local user can
// make, and a planted openssl.cnf could load a DLL. Elsewhere libcrypto keeps the system's own
// configuration (/usr/lib/ssl), read when first needed. Call before any other libcrypto work;
// false if libcrypto failed, or had allocated memory already.
bool start_libcrypto();

} // namespace rsaencrypt
