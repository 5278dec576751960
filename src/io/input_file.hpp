// Reading a small file whole.
#pragma once

#include <cstddef>
#include <string>

namespace rsaencrypt {

// Reads the file at path, or standard input when path is "-", into text. Returns 0, or the
// errno of the failure: EFBIG when there are more than limit bytes.
int read_file(const std::string& path, std::string& text, std::size_t limit);

} // namespace rsaencrypt
