// RSA-OAEP decryption through libcrypto: what rsadecrypt opens the earlier rsaseal's files and
// age's ssh-rsa stanzas with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/secret.hpp"

namespace rsaencrypt {

// RSA-OAEP with SHA-256 as the hash and for MGF1, under label (empty for the earlier rsaseal).
// Gives nothing for any fault, whatever it is.
std::optional<secret> oaep_decrypt(EVP_PKEY* key, std::string_view ciphertext,
                                   std::string_view label = {});

} // namespace rsaencrypt
