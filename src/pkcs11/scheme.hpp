// Whether a text is meant as a PKCS#11 URI: it begins with the scheme, in any case. Header
// only, so that a build without p11-kit still tells a URI from a file's name.
#pragma once

#include <cctype>
#include <string_view>

namespace rsaencrypt::pkcs11 {

inline bool is_pkcs11_uri(std::string_view text) {
    constexpr std::string_view scheme = "pkcs11:";
    if (text.size() < scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace rsaencrypt::pkcs11
