#include "io/file_system.hpp"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "io/wide_windows.hpp"

namespace rsaencrypt::file_system {

// Windows has no POSIX modes, owners or symlinks to follow here: a file is written in text mode
// (its line ends become CR LF) and readable and writable by whoever the folder lets.

namespace {

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// The file's identity and kind, through a handle that shares everything.
bool file_information(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info, DWORD& type) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    type = GetFileType(file);
    const bool got = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return got;
}

} // namespace

const char separators[] = "/\\";

probe_result probe(const std::string& path, bool) {
    probe_result result;
    result.target = path;
    const std::wstring name = wide(path);
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
        result.error = errno_of(GetLastError());
        return result;
    }
    // A regular file under one name can be replaced through a temporary.
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    result.replaceable = file_information(name, info, type) && type == FILE_TYPE_DISK &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         info.nNumberOfLinks == 1;
    return result;
}

int inherited_descriptor(const std::string&) {
    errno = 0;
    return -1;
}

int check_writable(const std::string&) {
    return 0;
}

int create_exclusive(const std::string& path, unsigned) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT,
                  _S_IREAD | _S_IWRITE);
}

int open_in_place(const std::string& path, unsigned, int& fd, bool& created) {
    const std::wstring name = wide(path);
    fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    }
    return fd >= 0 ? 0 : errno;
}

int take_attributes(int, const probe_result&) {
    return 0;
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const int done = _write(fd, text.data(), static_cast<unsigned>(text.size()));
        if (done < 0) {
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return 0;
}

void start_write_out(int) {}

int close_file(int fd) {
    return _close(fd) == 0 ? 0 : errno;
}

int identify(int fd, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info) == 0) {
        return errno_of(GetLastError());
    }
    id = {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
}

bool is_file(const std::string& path, const file_id& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    return file_information(wide(path), info, type) && info.dwVolumeSerialNumber == id.device &&
           ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
               id.index;
}

int put_in_place(const std::string& from, const std::string& to, bool replace) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that appeared meanwhile.
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), flags) != 0 ? 0
                                                                         : errno_of(GetLastError());
}

void remove(const std::string& path) {
    DeleteFileW(wide(path).c_str());
}

} // namespace rsaencrypt::file_system
