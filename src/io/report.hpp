// One-line errors on standard error, in the form "rsadecrypt: cannot read 'x': reason".
#pragma once

#include <string>
#include <string_view>

namespace rsaencrypt {

// Writes "program: message" and a newline to standard error.
void note(const char* program, const std::string& message);

// note, then returns 1, the failure status.
int fail(const char* program, const std::string& message);

// A name or word from outside, quoted for an error line: 'text', with control bytes, bytes of
// 127 and above, the quote and the backslash shown as \xNN (so each text shows one way), and
// anything past the first 40 bytes cut to "...". So an error line stays one bounded line and sends
// the terminal nothing it obeys.
std::string quoted(std::string_view text);

// The words for errno value error: strerror's, but for the errors that Windows names its own
// way there ("in use by another program", "is a folder").
std::string error_text(int error);

// "cannot VERB 'path': " and the text of errno value error, the path quoted as above.
std::string cannot(const char* verb, std::string_view path, int error);

// Flushes standard output: 0, or 1 after reporting "cannot write WHAT: reason", so that a
// full disk or a closed pipe is not taken for success.
int finish_stdout(const char* program, const char* what);

} // namespace rsaencrypt
