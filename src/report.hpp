// One-line errors on standard error, in the form "rsadecrypt: cannot read 'x': reason".
#pragma once

#include <string>

// Writes "program: message" and a newline to standard error; returns 1, the failure status.
int fail(const char* program, const std::string& message);

// "cannot VERB 'path': " and the text of errno value error.
std::string cannot(const char* verb, const std::string& path, int error);

// Flushes standard output: 0, or 1 after reporting "cannot write WHAT: reason", so that a
// full disk or a closed pipe is not taken for success.
int finish_stdout(const char* program, const char* what);
