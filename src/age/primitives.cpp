/*
 * Wraps libsodium's hashing, HMAC and random calls, giving each result in a secret buffer; the key
 * derivation is two HMAC calls, the output of the first keying the second.
 */
#include "age/primitives.hpp"

#include <sodium.h>

#include "core/bytes.hpp"

namespace rsaencrypt::age {

bool start_primitives() {
    // 0 the first time, 1 after: both mean ready.
    return sodium_init() >= 0;
}

secret sha256(std::string_view message) {
    secret digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(bytes(digest.data()), bytes(message), message.size());
    return digest;
}

secret hmac_sha256(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state state;
    secret mac(crypto_auth_hmacsha256_BYTES, '\0');
    // The init, update and final form takes a key of any length, which the salts passed below
    // need.
    crypto_auth_hmacsha256_init(&state, bytes(key), key.size());
    crypto_auth_hmacsha256_update(&state, bytes(message), message.size());
    crypto_auth_hmacsha256_final(&state, bytes(mac.data()));
    // The state is derived from the key and would otherwise stay on the stack.
    sodium_memzero(&state, sizeof state);
    return mac;
}

secret hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info) {
    // Extract: an empty salt is a hash's length of zeros. Expand: one block is 32 bytes.
    const std::string zeros(crypto_auth_hmacsha256_BYTES, '\0');
    const secret prk = hmac_sha256(salt.empty() ? std::string_view(zeros) : salt, ikm);
    secret block(info);
    // The block counter of Expand, 1 for its first and here only block.
    block += '\x01';
    return hmac_sha256(prk, block);
}

secret random_bytes(std::size_t size) {
    secret out(size, '\0');
    randombytes_buf(out.data(), size);
    return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Sizes are compared first because sodium_memcmp reads the same count from both.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace rsaencrypt::age
