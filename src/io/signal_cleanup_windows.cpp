#include "signal_cleanup.hpp"

#include <atomic>

#include <windows.h>

#include "wide_windows.hpp"

namespace {

std::atomic<const char*> registered[4];

// Ctrl-C, Ctrl-Break and closing the console window: Windows runs this on a thread of its
// own, then ends the process as it would have.
BOOL WINAPI remove_registered(DWORD) {
    for (std::atomic<const char*>& slot : registered) {
        if (const char* path = slot.load()) {
            DeleteFileW(wide(path).c_str());
        }
    }
    return FALSE;
}

} // namespace

void remove_on_signal(const char* path) {
    static const bool installed = SetConsoleCtrlHandler(remove_registered, TRUE) != 0;
    (void)installed;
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

// Windows stops a console process between two calls only by ending it, which the handler
// above already answers; there is nothing to hold back.
signals_held::signals_held() = default;
signals_held::~signals_held() = default;
