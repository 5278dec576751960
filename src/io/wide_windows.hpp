// UTF-8 text (what the programs hold names in) as the UTF-16 that Windows' wide calls take.
#pragma once

#include <string>
#include <string_view>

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

// Whether text is UTF-8 that wide() keeps as it is: a lone UTF-16 surrogate, which wmain passes
// on as its own three bytes, would come back as U+FFFD and so name another file.
inline bool is_utf8(std::string_view text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) != 0;
}

} // namespace rsaencrypt
