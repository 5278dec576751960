// UTF-8 text (what the programs hold names in) as the UTF-16 that Windows' wide calls take.
#pragma once

#include <string>

#include <windows.h>

namespace rsaencrypt {

inline std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

} // namespace rsaencrypt
