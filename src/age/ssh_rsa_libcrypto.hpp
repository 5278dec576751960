// The ssh-rsa identity of a private key held by libcrypto: its OAEP decryption is libcrypto's
// (blinded, and one failure for every fault of the padding).
#pragma once

#include <openssl/evp.h>

#include "age/ssh_rsa.hpp"

namespace rsaencrypt::age {

// key must outlive the identity.
ssh_rsa_identity ssh_rsa_identity_of(EVP_PKEY* key);

} // namespace rsaencrypt::age
