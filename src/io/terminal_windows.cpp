#include "io/terminal.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "core/secret.hpp"
#include "io/file_error_windows.hpp"
#include "io/wide_windows.hpp"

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

bool standard_input_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool argument_is_text(std::string_view argument) {
    return is_utf8(argument);
}

bool standard_output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

const char* end_of_input_keys() {
    return "Ctrl-Z then Enter";
}

namespace {

int console_error = 0;

} // namespace

namespace {

// Whether the standard handle which is a console; if it is, text is written to it as the UTF-8
// text it is and error is set to 0 or the errno of a failure.
bool to_console(DWORD which, std::FILE* stream, std::string_view text, int& error) {
    const HANDLE out = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) == 0) {
        return false;
    }
    std::fflush(stream);
    // A message is a secret: its UTF-16 is wiped when freed too.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::basic_string<wchar_t, std::char_traits<wchar_t>, wiping_allocator<wchar_t>> wide_text(
        static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide_text.data(),
                        size);
    DWORD written = 0;
    error = WriteConsoleW(out, wide_text.data(), static_cast<DWORD>(wide_text.size()), &written,
                          nullptr) == 0 ||
                    written != wide_text.size()
                ? errno_of(GetLastError())
                : 0;
    return true;
}

} // namespace

int write_message(std::string_view text) {
    int error = 0;
    if (!to_console(STD_OUTPUT_HANDLE, stdout, text, error)) {
        // A file or a pipe: the bytes as they are.
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : errno;
    }
    if (console_error == 0) {
        console_error = error;
    }
    return error;
}

void write_error(const std::string& text) {
    int error = 0;
    if (!to_console(STD_ERROR_HANDLE, stderr, text, error)) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

int message_error() {
    return console_error;
}

int console_passphrase(const char* prompt, char* buffer, int size) {
    const HANDLE in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE ||
        GetConsoleMode(in, &mode) == 0) {
        CloseHandle(in);
        CloseHandle(out);
        return -1;
    }
    // Echo off for the line, and back as it was.
    SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    const std::wstring shown = wide(prompt);
    DWORD count = 0;
    WriteConsoleW(out, shown.data(), static_cast<DWORD>(shown.size()), &count, nullptr);
    std::wstring line(1024, L'\0');
    DWORD got = 0;
    const bool read =
        ReadConsoleW(in, line.data(), static_cast<DWORD>(line.size()), &got, nullptr) != 0;
    SetConsoleMode(in, mode);
    WriteConsoleW(out, L"\r\n", 2, &count, nullptr);
    CloseHandle(in);
    CloseHandle(out);
    line.resize(read ? got : 0);
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) {
        line.pop_back();
    }
    // The UTF-8 a passphrase typed on Linux is, whatever the console's code page.
    const int length = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                           buffer, size, nullptr, nullptr);
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    return read && (length > 0 || line.empty()) ? length : -1;
}

void set_binary_stdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace rsaencrypt
