// A string's bytes as the C libraries (libsodium, libcrypto) take them: unsigned char.
#pragma once

#include <string_view>

namespace rsaencrypt {

inline const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
inline unsigned char* bytes(char* text) {
    return reinterpret_cast<unsigned char*>(text);
}

} // namespace rsaencrypt
