// The process's terminal and standard output. A prompt needs a terminal of its own, not
// standard input, which may be a pipe that carries something else.
#pragma once

namespace rsaencrypt {

// True when the process has a controlling terminal that it can open.
bool has_terminal();

// Makes standard output take bytes as they are: on Windows, no CR before each LF.
void set_binary_stdout();

} // namespace rsaencrypt
