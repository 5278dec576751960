// A test's folder as Windows names it in full, for paths that need one (\\?\ before it).
#pragma once

#include <string>

#include <windows.h>

#include "io/wide_windows.hpp"
#include "process.hpp"

// The folder as a full Windows path, "Z:\\tmp\\rsaencrypt-test-N" under wine.
inline std::string full_path(const std::string& folder) {
    wchar_t full[MAX_PATH];
    const DWORD length =
        GetFullPathNameW(rsaencrypt::wide(folder).c_str(), MAX_PATH, full, nullptr);
    require(length > 0 && length < MAX_PATH, "GetFullPathNameW");
    std::string out;
    for (const wchar_t c : std::wstring(full, length)) {
        require(c < 0x80, "a temporary folder outside ASCII");
        out += static_cast<char>(c);
    }
    return out;
}
