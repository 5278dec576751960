// Where p11-kit is not: a pkcs11: URI is still told from a file's name, and refused.
#include "pkcs11/token_identity.hpp"

#include "pkcs11/scheme.hpp"

namespace rsaencrypt {

struct token_identity::state {};

bool is_token_key(std::string_view key_argument) {
    return pkcs11::is_pkcs11_uri(key_argument);
}

token_identity::token_identity(std::unique_ptr<state> held) : state_(std::move(held)) {}
token_identity::~token_identity() = default;

token_identity::opened token_identity::open(const std::string&, const std::string*) {
#ifdef _WIN32
    return {nullptr, "keys on a token are not supported on Windows yet"};
#else
    return {nullptr, "this build has no p11-kit, so it takes no key on a token"};
#endif
}

// Never reached: open makes no identity.
const rsa_public_numbers& token_identity::public_numbers() const {
    static const rsa_public_numbers none;
    return none;
}
age::unwrapped token_identity::unwrap(const age::stanza&) const {
    return {age::unwrapped::verdict::not_mine, {}};
}
line_fault token_identity::decrypt_line(const line_ciphertext&, secret&) {
    return line_fault::libcrypto_failed;
}
const std::string& token_identity::fault() const {
    static const std::string none;
    return none;
}

} // namespace rsaencrypt
