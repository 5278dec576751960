#include "terminal.hpp"

#include <windows.h>

bool has_terminal() {
    // The console's own input, whatever standard input has been redirected to.
    const HANDLE console =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(console);
    return true;
}
