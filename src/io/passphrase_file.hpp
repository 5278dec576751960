// A passphrase given in a file: its first line, without its line end or a byte order mark
// (Notepad starts a UTF-8 file with one).
#pragma once

#include <string>

#include "core/secret.hpp"

namespace rsaencrypt {

// 0 or the errno of the failure to read path (- for standard input; at most 64 KiB).
int read_passphrase_file(const std::string& path, secret& passphrase);

// Removes a UTF-8 byte order mark from the start of text.
template <typename Text> void skip_byte_order_mark(Text& text) {
    if (text.rfind("\xef\xbb\xbf", 0) == 0) {
        text.erase(0, 3);
    }
}

} // namespace rsaencrypt
