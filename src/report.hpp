// One-line errors on standard error, in the form "rsadecrypt: cannot read 'x': reason".
#pragma once

#include <string>

// Writes "program: message" and a newline to standard error; returns 1, the failure status.
int fail(const char* program, const std::string& message);

// "cannot VERB 'path': " and the text of errno value error.
std::string cannot(const char* verb, const std::string& path, int error);
