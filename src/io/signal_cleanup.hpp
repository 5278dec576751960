// Temporaries that an interrupted run must not leave behind.
#pragma once

namespace rsaencrypt {

// Registers path for removal if SIGINT, SIGTERM, SIGHUP or SIGQUIT stops the process; the signal
// then ends the process as it would have (a signal that was ignored stays ignored). The text must
// stay valid and unchanged until forget_on_signal. Room for four paths at a time.
void remove_on_signal(const char* path);
void forget_on_signal(const char* path);

// Holds those signals back for its lifetime, so that a step of several calls (putting two
// files in place) is never cut in half; a signal that came meanwhile acts when it ends.
// Not nested.
class signals_held {
  public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

} // namespace rsaencrypt
