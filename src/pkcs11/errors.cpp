/*
 * Puts a PKCS#11 return value into words with p11-kit's strerror, first letter lowered, and adds
 * the number in decimal: without p11-kit, 160 gives "unknown failure (CKR 160)".
 */
#include "pkcs11/errors.hpp"

#include <cctype>

#include "pkcs11/p11_kit.hpp"

namespace rsaencrypt::pkcs11 {

std::string return_value_text(unsigned long value) {
    std::string unused;
    const p11_kit_functions* kit = loaded_p11_kit(unused);
    const char* words = kit != nullptr ? kit->strerror(value) : nullptr;
    std::string text = words != nullptr ? words : "unknown failure";
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text + " (CKR " + std::to_string(value) + ")";
}

} // namespace rsaencrypt::pkcs11
