// Whether this process can talk to a person: a prompt needs a terminal of its own, not
// standard input, which may be a pipe that carries something else.
#pragma once

// True when the process has a controlling terminal that it can open.
bool has_terminal();
