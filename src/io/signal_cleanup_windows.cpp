#include "io/signal_cleanup.hpp"

#include <windows.h>

#include "io/signal_cleanup_slots.hpp"
#include "io/wide_windows.hpp"

namespace rsaencrypt {

namespace {

void delete_path(const char* path) {
    DeleteFileW(wide(path).c_str());
}

// Ctrl-C, Ctrl-Break and closing the console window: Windows runs this on a thread of its
// own, then ends the process as it would have.
BOOL WINAPI remove_registered(DWORD) {
    remove_registered_files(delete_path);
    return FALSE;
}

} // namespace

void install_signal_handler() {
    static const bool installed = SetConsoleCtrlHandler(remove_registered, TRUE) != 0;
    (void)installed;
}

// Windows stops a console process between two calls only by ending it, which the handler
// above already answers; there is nothing to hold back.
signals_held::signals_held() = default;
signals_held::~signals_held() = default;

} // namespace rsaencrypt
