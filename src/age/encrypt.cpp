#include "age/encrypt.hpp"

#include "age/format.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"

namespace rsaencrypt::age {

file_sealer::file_sealer(const rsa_public_numbers& key, const aead_cipher& cipher) {
    const secret file_key = random_bytes(file_key_size);
    const std::optional<stanza> wrapped = ssh_rsa_wrap(key, file_key);
    if (wrapped) {
        const std::string nonce(random_bytes(payload_nonce_size));
        binary_ = format_header({*wrapped}, file_key) + nonce;
        payload_.emplace(cipher, file_key, nonce);
    }
}

void file_sealer::add(std::string_view message, std::string& out) {
    payload_->add(message, binary_);
    armor_.add(binary_, out);
    binary_.clear();
}

void file_sealer::finish(std::string& out) {
    payload_->finish(binary_);
    armor_.add(binary_, out);
    binary_.clear();
    armor_.finish(out);
}

} // namespace rsaencrypt::age
