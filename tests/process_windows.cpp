#include "process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "io/wide_windows.hpp"

using rsaencrypt::wide;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

// One argument as the C runtime's command-line parser reads it back: quoted when empty or
// holding white space or quotes, with the backslashes before a quote doubled.
std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// What a pipe carries until its writer closes it.
void drain(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
}

std::string lf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

// An argument as UTF-16, where a surrogate's own three bytes ("\xed\xa0\x80" for U+D800), as the
// programs' wmain passes a lone one on, stand for that surrogate alone: so a test can give one.
std::wstring utf16(const std::string& arg) {
    const auto byte = [&arg](std::size_t i) { return static_cast<unsigned char>(arg[i]); };
    std::wstring out;
    std::size_t done = 0;
    for (std::size_t i = 0; i + 2 < arg.size(); ++i) {
        if (byte(i) == 0xed && byte(i + 1) >= 0xa0 && byte(i + 1) <= 0xbf &&
            (byte(i + 2) & 0xc0) == 0x80) {
            out += wide(arg.substr(done, i - done));
            out += static_cast<wchar_t>(0xd000 | (byte(i + 1) & 0x3f) << 6 | (byte(i + 2) & 0x3f));
            done = i + 3;
            i += 2;
        }
    }
    return out + wide(arg.substr(done));
}

HANDLE inheritable_file(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE file = CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("open " + path);
    }
    return file;
}

} // namespace

// The umask, file size limit and unprivileged user have no Windows meaning; the tests that
// need them are POSIX's alone.
child start(const std::string& program, const std::vector<std::string>& argv,
            const run_options& options) {
    std::wstring line;
    for (const std::string& arg : argv) {
        line += (line.empty() ? L"" : L" ") + quote(utf16(arg));
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        fail("CreatePipe");
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE in = options.stdin_path.empty() ? GetStdHandle(STD_INPUT_HANDLE)
                                                 : inheritable_file(options.stdin_path, false);
    const HANDLE out =
        options.stdout_path.empty() ? out_write : inheritable_file(options.stdout_path, true);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::wstring application = wide(program), folder = wide(options.dir);
    // As bare an environment as the POSIX runner's: what the test's own environment holds
    // (OPENSSL_CONF, say) must not reach the program.
    const char* root = std::getenv("SystemRoot");
    std::wstring environment = L"SystemRoot=" + wide(root != nullptr ? root : "C:\\windows");
    environment += L'\0';
    for (const std::string& entry : options.environment) {
        environment += wide(entry) + L'\0';
    }
    environment += L'\0';
    const DWORD flags = (options.no_terminal ? DETACHED_PROCESS : 0) | CREATE_UNICODE_ENVIRONMENT;
    // wine's process creation fails now and then under load with ERROR_INTERNAL_ERROR; a
    // Windows one does not, so a few tries only hide wine's hiccup, never a program's fault.
    for (int tries = 1;
         !CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                         environment.data(), folder.c_str(), &startup, &process);
         ++tries) {
        if (GetLastError() != ERROR_INTERNAL_ERROR || tries == 5) {
            fail("CreateProcessW " + program);
        }
        Sleep(100);
    }
    CloseHandle(process.hThread);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!options.stdin_path.empty()) {
        CloseHandle(in);
    }
    if (!options.stdout_path.empty()) {
        CloseHandle(out);
    }
    child c;
    c.pid = static_cast<pid_t>(process.dwProcessId);
    c.process = process.hProcess;
    c.out = _open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY);
    c.err = _open_osfhandle(reinterpret_cast<intptr_t>(err_read), _O_RDONLY);
    return c;
}

run_result finish(child& c) {
    run_result result;
    std::string out, err;
    const HANDLE out_pipe = reinterpret_cast<HANDLE>(_get_osfhandle(c.out));
    const HANDLE err_pipe = reinterpret_cast<HANDLE>(_get_osfhandle(c.err));
    // Both pipes at once, so that neither can fill up and stall the child.
    std::thread out_reader([&] { drain(out_pipe, out); });
    drain(err_pipe, err);
    out_reader.join();
    _close(c.out);
    _close(c.err);
    const HANDLE process = static_cast<HANDLE>(c.process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    c = child{};
    result.status = static_cast<int>(code);
    result.raw_out = out;
    result.out = lf(out);
    result.err = lf(err);
    return result;
}

double cpu_seconds(const child& c) {
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(static_cast<HANDLE>(c.process), &created, &ended, &kernel, &user) == 0) {
        return 0;
    }
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7; // in units of 100 ns
}

run_result run(const std::string& program, const std::vector<std::string>& argv,
               const run_options& options) {
    child c = start(program, argv, options);
    return finish(c);
}

temp_dir::temp_dir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    // Under wine, in the Linux /tmp (seen as \\tmp on drive Z:), so that the machine's own
    // tools, openssl among them, can name the same files.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const std::filesystem::path base =
        wine ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("rsaencrypt-test-" + std::to_string(100000 + random() % 900000));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_file(const std::string& path) {
    return lf(read_bytes(path));
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
    _wchmod(wide(path).c_str(), (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD);
}

bool exists(const std::string& path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir))) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::string& path) {
    struct _stat64 st {};
    if (_wstat64(wide(path).c_str(), &st) != 0) {
        throw std::runtime_error("stat " + path);
    }
    return static_cast<mode_t>(st.st_mode & 0777);
}

const bool posix_modes = false;

const char line_end[] = "\r\n";
