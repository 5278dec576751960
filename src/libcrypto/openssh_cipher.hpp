// The ciphers of OpenSSH's private keys under a passphrase (those ssh-keygen -Z offers), through
// libcrypto: the key and IV that bcrypt_pbkdf derives for each, and the opening of the private
// section. The AEAD ciphers' tag follows the section in the file; chacha20-poly1305@openssh.com
// is OpenSSH's composition of ChaCha20 and Poly1305, with sequence number 0 for a key file.
#pragma once

#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

#include "core/secret.hpp"

namespace rsaencrypt {

struct openssh_cipher {
    enum class mode { plain, gcm, chacha20_poly1305 };
    std::string_view name;
    const EVP_CIPHER* (*evp)();
    mode how;
    std::size_t key_size, iv_size; // what the KDF derives: the key, then the IV
    std::size_t block_size;        // the section is whole blocks
    std::size_t tag_size;          // after the section, 0 for none
};

// The cipher of that name, or null for a name OpenSSH does not give a key file.
const openssh_cipher* find_openssh_cipher(std::string_view name);

enum class section_opening {
    opened,
    tag_mismatch,     // a wrong key, or a damaged section or tag
    libcrypto_failed, // no memory, or the cipher is missing from libcrypto
};

// The section, whole blocks, decrypted under key_material (the key and then the IV) into plain,
// its tag checked first where the cipher has one. A cipher without a tag opens anything: only
// what the section holds then tells a wrong key.
section_opening open_openssh_section(const openssh_cipher& cipher, std::string_view key_material,
                                     std::string_view sealed, std::string_view tag, secret& plain);

} // namespace rsaencrypt
