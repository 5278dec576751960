// hold_file PATH MILLISECONDS [SHARE]: holds PATH open for reading for that long, as an
// antivirus, indexer or backup tool does, letting others share what SHARE names: r (read, the
// default), w (write), d (delete), any of them together, or none; prints "held" once it holds it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

DWORD share_of(const std::wstring& letters) {
    DWORD share = 0;
    for (const wchar_t c : letters == L"none" ? L"" : letters) {
        share |= c == L'r' ? FILE_SHARE_READ : c == L'w' ? FILE_SHARE_WRITE : FILE_SHARE_DELETE;
    }
    return share;
}

} // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: hold_file PATH MILLISECONDS [r|w|d...|none]\n", stderr);
        return 2;
    }
    const DWORD share = share_of(argc == 4 ? argv[3] : L"r");
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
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
