// An RSA key on a PKCS#11 token, named by a URI. Opening finds the token and the key and reads
// the key's public numbers without logging in, from its public object (or a private one that
// the token shows before a login); a token that shows neither is logged in to then, to find
// it. The PIN is asked for once, at the first private-key operation: the raw one,
// CKM_RSA_X_509 (c to d modulo n), as SoftHSM2 and others refuse RSA-OAEP with SHA-256 or its
// label; the padding is the caller's. Nothing private leaves the token.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <p11-kit/pkcs11.h>

#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "pkcs11/errors.hpp"
#include "pkcs11/modules.hpp"
#include "pkcs11/uri.hpp"

namespace rsaencrypt::pkcs11 {

struct pin_answer {
    std::optional<secret> pin;
    std::string failure; // without a PIN: the line that says why
};
// Asked at most once, with the token's label, when the token needs a PIN typed.
using pin_callback = std::function<pin_answer(const std::string& token_label)>;

class token_key {
  public:
    struct opened;
    static opened open(const uri& which, pin_callback pin);

    token_key(const token_key&) = delete;
    token_key& operator=(const token_key&) = delete;
    ~token_key(); // logs out, closes the session, finishes the modules

    const rsa_public_numbers& public_numbers() const { return public_; }
    std::size_t size() const { return size_; } // the modulus' bytes
    const std::string& token_label() const { return label_; }

    // The raw private-key operation on ciphertext, size() bytes below the modulus: its result,
    // as many bytes, in block, checked with the public exponent. Logs in first.
    token_failure raise(std::string_view ciphertext, secret& block);

  private:
    token_key() = default;
    token_failure log_in();
    token_failure find_private_key();

    std::unique_ptr<module_set> modules_;
    CK_FUNCTION_LIST* functions_ = nullptr;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    bool logged_in_ = false;
    std::string label_; // the token's
    uri which_;
    pin_callback pin_;
    CK_OBJECT_HANDLE found_ = CK_INVALID_HANDLE; // the object the numbers came from
    CK_OBJECT_HANDLE private_ = CK_INVALID_HANDLE;
    rsa_public_numbers public_;
    std::size_t size_ = 0;
};

struct token_key::opened {
    std::unique_ptr<token_key> key;
    token_failure failure;
};

} // namespace rsaencrypt::pkcs11
