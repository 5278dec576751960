/*
 * Opens input on Windows as a C runtime descriptor: "-" takes descriptor 0, and another path is
 * checked, opened with CreateFileW and then wrapped. Failures of either layer come back as errno
 * values.
 */
#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

#include "io/file_error_windows.hpp"
#include "io/wide_windows.hpp"

namespace rsaencrypt {

void input_stream::close_descriptor(int fd) {
    _close(fd);
}

int input_stream::open(const std::string& path) {
    // Binary, as read_file.
    standard_input_ = path == "-";
    if (standard_input_) {
        fd_ = 0;
        _setmode(fd_, _O_BINARY);
        return 0;
    }
    if (!is_utf8(path)) {
        return EILSEQ;
    }
    if (const int error = file_system::check_device(path)) {
        return error;
    }
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // CreateFileW would refuse a folder as access denied, so it is told apart first. A failed
    // lookup passes on to the open, which reports the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
    }
    // Shared with every other program, and waited for while one holds it, as a write is.
    HANDLE file = INVALID_HANDLE_VALUE;
    retrying([&] {
        file = CreateFileW(name.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (file == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    // From here the descriptor owns the handle, and _close closes both; only on failure is the
    // handle still closed here.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(file);
        return EMFILE;
    }
    return 0;
}

} // namespace rsaencrypt
