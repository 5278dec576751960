#include "io/signal_cleanup.hpp"

#include <windows.h>

#include "io/signal_cleanup_slots.hpp"
#include "io/wide_windows.hpp"

namespace rsaencrypt {

namespace {

// Held by signals_held on the main thread and by the handler: a Ctrl-C waits until a step that
// must not be cut in half (making and registering a temporary, rsakeygen's two moves) is done.
CRITICAL_SECTION step_lock;
const bool step_lock_ready = (InitializeCriticalSection(&step_lock), true);

void delete_path(const char* path) {
    DeleteFileW(wide(path).c_str());
}

// Ctrl-C, Ctrl-Break and closing the console window: Windows runs this on a thread of its
// own. The temporaries are opened sharing deletion, so they go even while the main thread
// holds them. Then the process ends as Ctrl-C ends it, without the C runtime's exit, which
// could wait for a lock that the stopped main thread holds.
BOOL WINAPI remove_registered(DWORD) {
    EnterCriticalSection(&step_lock);
    remove_registered_files(delete_path);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void path_registered() {
    static const bool installed = SetConsoleCtrlHandler(remove_registered, TRUE) != 0;
    (void)installed;
}

signals_held::signals_held() {
    (void)step_lock_ready;
    EnterCriticalSection(&step_lock);
}

signals_held::~signals_held() {
    LeaveCriticalSection(&step_lock);
}

} // namespace rsaencrypt
