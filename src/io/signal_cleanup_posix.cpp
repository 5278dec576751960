#include "signal_cleanup.hpp"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free, so that the handler may read them.
std::atomic<const char*> registered[4];

void remove_registered(int signal) {
    for (std::atomic<const char*>& slot : registered) {
        if (const char* path = slot.load()) {
            ::unlink(path);
        }
    }
    // Die of the same signal, so that the caller sees what stopped the run.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install_handler() {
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

sigset_t saved_mask;

} // namespace

void remove_on_signal(const char* path) {
    install_handler();
    for (std::atomic<const char*>& slot : registered) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) {
            return;
        }
    }
}

void forget_on_signal(const char* path) {
    for (std::atomic<const char*>& slot : registered) {
        const char* expected = path;
        slot.compare_exchange_strong(expected, nullptr);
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
