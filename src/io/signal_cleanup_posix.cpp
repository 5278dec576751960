#include "io/signal_cleanup.hpp"

#include <csignal>
#include <utility>
#include <vector>

#include <unistd.h>

#include "io/signal_cleanup_slots.hpp"

namespace rsaencrypt {

namespace {

// Every signal whose default action ends the process, but SIGKILL and SIGSTOP, which no
// handler sees, and SIGXFSZ, which the programs ignore to see EFBIG instead.
const std::vector<int>& ending_signals() {
    static const std::vector<int> signals = [] {
        std::vector<int> all{SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                             SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                             SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            all.push_back(signal);
        }
        return all;
    }();
    return signals;
}

void unlink_path(const char* path) {
    ::unlink(path);
}

void remove_registered(int signal) {
    remove_registered_files(unlink_path);
    // Die of the same signal, so that the caller sees what stopped the run.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ending_signals()) {
        sigaddset(&set, signal);
    }
    return set;
}

// The mask from before the outermost signals_held, to go back to exactly that.
sigset_t saved_mask;
int held_depth = 0;
// A path registered while signals were held, whose handler the hold's end installs.
bool handler_wanted = false;

void install_signal_handler() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_registered;
    action.sa_mask = ending_set();
    for (const int signal : ending_signals()) {
        // One call sets it and tells what was there: put an ignored signal back (nohup).
        struct sigaction before {};
        if (::sigaction(signal, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
            ::sigaction(signal, &before, nullptr);
        }
    }
}

} // namespace

void path_registered() {
    // A temporary named and put in place within one hold (the usual commit) never needs the
    // handler: its sixty-odd calls were a tenth of a short seal.
    if (held_depth > 0) {
        handler_wanted = true;
    } else {
        install_signal_handler();
    }
}

signals_held::signals_held() {
    if (held_depth++ == 0) {
        const sigset_t set = ending_set();
        ::sigprocmask(SIG_BLOCK, &set, &saved_mask);
    }
}

signals_held::~signals_held() {
    if (--held_depth == 0) {
        if (std::exchange(handler_wanted, false) && any_path_registered()) {
            install_signal_handler();
        }
        ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    }
}

} // namespace rsaencrypt
