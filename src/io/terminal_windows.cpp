#include "io/terminal.hpp"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace rsaencrypt {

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

void set_binary_stdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace rsaencrypt
