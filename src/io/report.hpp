// One-line errors on standard error, in the form "rsadecrypt: cannot read 'x': reason".
#pragma once

#include <string>
#include <string_view>

namespace rsaencrypt {

// Writes "program: message" and a newline to standard error.
void note(const char* program, const std::string& message);

// note, then returns 1, the failure status.
int fail(const char* program, const std::string& message);

// A name or word from outside, quoted for an error line: 'text', with what could break the line
// or hide the text's end shown byte by byte as \xNN, and anything past the first 40 characters
// or escapes cut to "...". On POSIX only printable ASCII but the quote and the backslash is
// shown as it is (so a character is a byte); on Windows, where a name is Unicode and the
// backslash a separator, any character but a control, the quote, a line separator or a mark
// that reorders text, and a backslash unless x and two hex digits follow it. So each text
// shows one way, an error line stays one bounded line, and the terminal is sent nothing it
// obeys.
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
