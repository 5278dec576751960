// The process's terminal and standard output. A prompt needs a terminal of its own, not
// standard input, which may be a pipe that carries something else.
#pragma once

#include <string>
#include <string_view>

namespace rsaencrypt {

// True when the process has a controlling terminal that it can open.
bool has_terminal();

// True when standard input is a terminal (a console on Windows), where someone types it.
bool standard_input_is_terminal();
// The same for standard output, where someone reads it, and standard error.
bool standard_output_is_terminal();
bool standard_error_is_terminal();

// The keys that end what is typed on standard input, at the start of a line: "Ctrl-D", or on
// Windows "Ctrl-Z then Enter".
const char* end_of_input_keys();

// Whether an argument is text that can be given back as it was typed: on Windows, none with a
// lone UTF-16 surrogate, which wmain passes on as its own three bytes; elsewhere any bytes.
bool argument_is_text(std::string_view argument);

// Makes standard output take bytes as they are: on Windows, no CR before each LF.
void set_binary_stdout();

// Writes a message to standard output: its bytes as they are, but on a Windows console as the
// UTF-8 text it is (WriteConsoleW), so that "café" does not show as mojibake. Returns 0 or the
// errno of a failure.
int write_message(std::string_view text);

// Writes an error line to standard error as write_message writes to standard output, so that a
// name in any script shows as it is on a Windows console too. A failure goes unreported: there
// is nowhere left to report it.
void write_error(const std::string& text);

// 0, or the errno of the first write_message that failed: on a Windows console, a failure that
// standard output's own error flag does not hold, for finish_stdout to report.
int message_error();

// On Windows: asks for a passphrase on the console itself (CONIN$, whatever standard input
// is), with echo off, and gives it as UTF-8 in buffer (at most size bytes, no NUL): its
// length, or -1. Elsewhere -1: libcrypto's own prompt on /dev/tty does it.
int console_passphrase(const char* prompt, char* buffer, int size);

} // namespace rsaencrypt
