// What the worker threads need of the platform: how many CPUs this process may run on, and
// threads started so that the signals that end the program reach only its own threads.
#pragma once

namespace rsaencrypt::age {

// The CPUs this process may run on: those of its affinity mask, fewer where a CPU quota (a
// cgroup's cpu.max) allows less; at least 1.
unsigned usable_cpus();

// While it lives, the calling thread blocks the asynchronous signals that end a program, so
// that every thread it starts inherits the block: Ctrl-C and a kill then run the clean-up on
// a thread of the program's own, never on a worker. Nothing on Windows, which has no signals.
class signals_blocked_for_new_threads {
  public:
    signals_blocked_for_new_threads();
    ~signals_blocked_for_new_threads();
    signals_blocked_for_new_threads(const signals_blocked_for_new_threads&) = delete;
    signals_blocked_for_new_threads& operator=(const signals_blocked_for_new_threads&) = delete;

  private:
    unsigned char saved_[128]; // the mask before, as the platform keeps it
};

} // namespace rsaencrypt::age
