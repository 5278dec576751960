#include "io/signal_cleanup.hpp"

#include <csignal>

#include <unistd.h>

#include "io/signal_cleanup_slots.hpp"

namespace rsaencrypt {

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void unlink_path(const char* path) {
    ::unlink(path);
}

void remove_registered(int signal) {
    remove_registered_files(unlink_path);
    // Die of the same signal, so that the caller sees what stopped the run.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The mask from before signals_held, to go back to exactly that.
sigset_t saved_mask;

} // namespace

void install_signal_handler() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = remove_registered;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : signals) {
        // One call sets it and tells what was there: put an ignored signal back (nohup).
        struct sigaction before {};
        if (::sigaction(signal, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
            ::sigaction(signal, &before, nullptr);
        }
    }
}

signals_held::signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    ::sigprocmask(SIG_BLOCK, &set, &saved_mask);
}

signals_held::~signals_held() {
    ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

} // namespace rsaencrypt
