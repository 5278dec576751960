#include "age/ssh_rsa_libcrypto.hpp"

#include "core/secret.hpp"
#include "libcrypto/oaep.hpp"
#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt::age {

ssh_rsa_identity ssh_rsa_identity_of(EVP_PKEY* key) {
    return ssh_rsa_identity(
        {modulus(key), public_exponent(key)},
        [key](std::string_view ciphertext, std::string_view label) -> std::optional<secret> {
            return oaep_decrypt(key, ciphertext, label);
        });
}

} // namespace rsaencrypt::age
