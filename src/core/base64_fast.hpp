// Base64's whole groups many at a time, where the processor can (x86 with SSSE3): 12 bytes as
// 16 characters, and back. Each does what it can of the front of its input and says how much;
// the portable loop does the rest, and alone elsewhere.
#pragma once

#include <cstddef>

namespace rsaencrypt::base64_fast {

// Encodes the longest front of bytes it can, a multiple of 12 bytes, into out (4 characters
// for each 3); returns the bytes it took.
std::size_t encode(const unsigned char* bytes, std::size_t size, char* out);

// Encodes lines of 48 bytes each as 64 characters and an LF into out (65 for each line), as
// armor is written; returns the lines it did, all of them or none.
std::size_t encode_lines(const unsigned char* bytes, std::size_t lines, char* out);

// Decodes the longest front of text it can, a multiple of 16 characters, into out (3 bytes for
// each 4); returns the characters it took, stopping before a group holding any character
// outside the alphabet (which the portable loop then finds).
std::size_t decode(const char* text, std::size_t size, char* out);

} // namespace rsaencrypt::base64_fast
