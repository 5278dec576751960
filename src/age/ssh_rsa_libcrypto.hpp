// The ssh-rsa identity of rsadecrypt's private key: its OAEP decryption blinded, and one
// failure for every fault of the padding.
#pragma once

#include "age/ssh_rsa.hpp"
#include "private_key/private_key.hpp"

namespace rsaencrypt::age {

// key must outlive the identity.
ssh_rsa_identity ssh_rsa_identity_of(const rsa_private_key& key);

} // namespace rsaencrypt::age
