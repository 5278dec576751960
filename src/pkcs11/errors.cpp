#include "pkcs11/errors.hpp"

#include <cctype>

#include <p11-kit/p11-kit.h>

namespace rsaencrypt::pkcs11 {

std::string return_value_text(unsigned long value) {
    const char* words = p11_kit_strerror(value);
    std::string text = words != nullptr ? words : "unknown failure";
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text + " (CKR " + std::to_string(value) + ")";
}

} // namespace rsaencrypt::pkcs11
