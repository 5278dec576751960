// Temporaries that an interrupted run must not leave behind.
#pragma once

namespace rsaencrypt {

// Registers path for removal if a signal ends the process: on POSIX any whose default action
// ends it (SIGKILL aside, which nothing sees), on Windows Ctrl-C, Ctrl-Break and closing the
// console. The signal then ends the process as it would have (a signal that was ignored stays
// ignored). The text must stay valid and unchanged until forget_on_signal. Room for four paths
// at a time.
void remove_on_signal(const char* path);
void forget_on_signal(const char* path);

// Holds those signals back for its lifetime, so that a step of several calls (putting two
// files in place) is never cut in half; a signal that came meanwhile acts when it ends.
// Nested, they hold until the outermost ends.
class signals_held {
  public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

} // namespace rsaencrypt
