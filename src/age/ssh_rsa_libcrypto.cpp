/*
 * Builds an ssh-rsa identity whose decryption callback calls oaep_decrypt on the private key,
 * which it holds by reference, not copied.
 */
#include "age/ssh_rsa_libcrypto.hpp"

#include "core/secret.hpp"

namespace rsaencrypt::age {

ssh_rsa_identity ssh_rsa_identity_of(const rsa_private_key& key) {
    return ssh_rsa_identity(
        key.public_numbers(),
        [&key](std::string_view ciphertext, std::string_view label) -> std::optional<secret> {
            return oaep_decrypt(key, ciphertext, label);
        });
}

} // namespace rsaencrypt::age
