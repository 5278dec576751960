// Inside the io library only: which characters an error line shows as they are, which differs
// between systems; quoted() in report.cpp shows every other byte as \xNN.
#pragma once

#include <cstddef>
#include <string_view>

namespace rsaencrypt::quoting {

// The length in bytes of the character that starts text (not empty) when an error line shows
// it as it is, or 0 when its first byte is shown as \xNN.
std::size_t plain_length(std::string_view text);

} // namespace rsaencrypt::quoting
