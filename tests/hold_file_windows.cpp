// hold_file PATH MILLISECONDS: holds PATH open for that long, sharing reads only, as an
// antivirus, indexer or backup tool does; prints "held" once it holds it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 3) {
        std::fputs("usage: hold_file PATH MILLISECONDS\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open: Windows error %lu\n", GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
