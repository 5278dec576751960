#include "io/file_system.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "io/file_error_windows.hpp"
#include "io/wide_windows.hpp"

namespace rsaencrypt::file_system {

// Windows has no POSIX modes, owners or symlinks to follow here: a file is written in text mode
// (its line ends become CR LF) and readable and writable by whoever the folder lets.

namespace {

// A descriptor of the C runtime for a handle, by default for writing in text mode (its line
// ends become CR LF).
int descriptor_of(HANDLE file, int flags = _O_WRONLY | _O_TEXT) {
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0) {
        CloseHandle(file);
    }
    return fd;
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether another program has the file open: a handle that shares nothing is refused then,
// whatever that program shares, where a replacement that was refused for want of permission
// is not.
bool held_by_another_program(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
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

// What a replacement keeps of the file it replaces: all that a file can be given but read-only,
// which is refused, and offline, which says where the data is and no new file's is elsewhere.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

// Whether the file goes when its last handle closes: 0 or the errno.
int delete_on_close(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0
               ? 0
               : errno_of(GetLastError());
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Whether path begins with prefix, either slash matching each backslash of it.
bool begins_with(const std::string& path, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= path.size() ||
            (prefix[i] == '\\' ? !is_separator(path[i]) : path[i] != prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whether a path's last part is the name of a DOS device, as Windows reads it: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (1 to 3 as superscripts too), in any case,
// alone or before an extension or a stream (NUL.tar.gz and COM1: are NUL and COM1), with any
// spaces before that.
bool is_device_name(const std::string& last) {
    std::string stem = upper(last.substr(0, last.find_first_of(".:")));
    stem.erase(stem.find_last_not_of(' ') + 1);
    const std::string kind = stem.substr(0, 3), number = stem.substr(kind.size());
    const bool numbered =
        (kind == "COM" || kind == "LPT") &&
        ((number.size() == 1 && std::isdigit(static_cast<unsigned char>(number[0]))) ||
         number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3");
    return numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
           stem == "CONIN$" || stem == "CONOUT$";
}

// A drive letter and its colon ("C:"), and the same with a separator after: the drive's root.
bool has_drive(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}
bool is_drive_root(const std::string& path) {
    return has_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

} // namespace

const char separators[] = "/\\";

int check_device(const std::string& path) {
    // \\.\ and \??\ lead into the device namespace, whatever follows.
    if (begins_with(path, R"(\\.\)") || begins_with(path, R"(\??\)")) {
        return ENODEV;
    }
    // \\?\ does too, but for a drive's root or a share, after which names are taken as they are.
    if (begins_with(path, R"(\\?\)")) {
        const std::string rest = path.substr(4);
        return is_drive_root(rest) || begins_with(upper(rest.substr(0, 4)), R"(UNC\)") ? 0 : ENODEV;
    }
    // The last part, after the last separator or a drive (C:NUL is NUL).
    const std::size_t cut = path.find_last_of(separators);
    const std::size_t last = cut != std::string::npos ? cut + 1 : has_drive(path) ? 2 : 0;
    return is_device_name(path.substr(last)) ? ENODEV : 0;
}

int check_name(const std::string& path) {
    if (!is_utf8(path)) {
        return EILSEQ;
    }
    if (const int error = check_device(path)) {
        return error;
    }
    // After \\?\ (a drive's root or a share, all that check_device lets through) the path is
    // judged as without it.
    const std::string name = begins_with(path, R"(\\?\)") ? path.substr(4) : path;
    // A colon only after a drive letter that starts a path from its root ("C:\x", "C:/x").
    const bool drive = has_drive(name);
    if (drive && !is_drive_root(name)) {
        return EINVAL;
    }
    if (name.find(':', drive ? 2 : 0) != std::string::npos) {
        return EINVAL;
    }
    const std::size_t cut = name.find_last_of(separators);
    const std::string last = name.substr(cut == std::string::npos ? 0 : cut + 1);
    // Windows drops a final dot or space, and through \\?\ makes a file that Explorer cannot
    // open.
    if (last != "." && last != ".." && !last.empty() &&
        (last.back() == '.' || last.back() == ' ')) {
        return EINVAL;
    }
    // So it would of a device's name, which \\?\ takes as a file's.
    return is_device_name(last) ? EINVAL : 0;
}

probe_result probe(const std::string& path, bool) {
    probe_result result;
    result.target = path;
    if ((result.error = check_device(path)) != 0) {
        return result;
    }
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        result.error = errno_of(GetLastError());
        return result;
    }
    // A regular file under one name can be replaced through a temporary.
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    result.mode = attributes & kept_attributes;
    result.regular = file_information(name, info, type) && type == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    result.replaceable = result.regular && info.nNumberOfLinks == 1;
    return result;
}

int inherited_descriptor(const std::string&) {
    errno = 0;
    return -1;
}

int identify_name(const std::string& path, file_id& id) {
    if (const int error = check_device(path)) {
        return error;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    if (!file_information(wide(path), info, type)) {
        return errno_of(GetLastError());
    }
    id = {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
}

probe_result probe_in(const folder& in) {
    return probe(in.path + in.leaf, false);
}

int check_writable(const folder& in) {
    const std::string path = in.path + in.leaf;
    // A read-only file is refused, as POSIX refuses a file the user may not write.
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0
               ? EACCES
               : 0;
}

int open_folder(const std::string& target, folder& into) {
    // Named by path: a Windows folder in use cannot be swapped for another meanwhile.
    const std::size_t cut = target.find_last_of(separators);
    into.path = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    into.leaf = target.substr(into.path.size());
    return 0;
}

void close_folder(folder&) {}

int create_unnamed(const folder&, unsigned) {
    errno = EOPNOTSUPP;
    return -1;
}

int link_unnamed(int, const folder&, const std::string&) {
    return EOPNOTSUPP;
}

std::string path_in(const folder& in, const std::string& name) {
    return in.path + name;
}

int create_exclusive(const folder& in, const std::string& name, unsigned) {
    const std::wstring path = wide(in.path + name);
    // Shared for deletion, so that Ctrl-C or an abandon can always remove it while it is open.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    // Gone with its last handle, so that a process killed or crashed leaves no temporary; a
    // disposition, unlike FILE_FLAG_DELETE_ON_CLOSE, can be cleared again to keep it.
    if (file != INVALID_HANDLE_VALUE) {
        if (const int error = delete_on_close(file, true)) {
            CloseHandle(file);
            DeleteFileW(path.c_str());
            errno = error;
            return -1;
        }
    }
    return descriptor_of(file);
}

int keep(int fd) {
    return delete_on_close(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), false);
}

int open_in_place(const std::string& path, unsigned, int& fd, bool& created, bool& regular) {
    const std::wstring name = wide(path);
    if (is_folder(name)) {
        return EISDIR;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    // Created first, to know whether a failure later must remove it; an existing file is opened
    // as it is (truncating at open would reset its attributes, refused for a hidden file).
    retrying([&] {
        file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        created = file != INVALID_HANDLE_VALUE;
        if (!created && GetLastError() == ERROR_FILE_EXISTS) {
            file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        return file != INVALID_HANDLE_VALUE;
    });
    regular = file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
    fd = descriptor_of(file);
    return fd >= 0 ? 0 : errno;
}

int create_staging(const folder& beside) {
    // Deleted by Windows with its last handle, however the process ends.
    const auto create = [](const std::wstring& path) {
        return CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    };
    wchar_t temporaries[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporaries);
    const std::wstring places[] = {wide(beside.path.empty() ? std::string(".\\") : beside.path),
                                   std::wstring(temporaries, length)};
    DWORD error = ERROR_PATH_NOT_FOUND;
    for (const std::wstring& place : places) {
        if (place.empty()) {
            continue;
        }
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const unsigned long long stamp =
                GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                (static_cast<unsigned long long>(attempt) << 40);
            const HANDLE file = create(place + L".rsaencrypt-" + std::to_wstring(stamp) + L".tmp");
            if (file != INVALID_HANDLE_VALUE) {
                return descriptor_of(file, _O_RDWR | _O_TEXT);
            }
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
    }
    errno = errno_of(error);
    return -1;
}

int open_for_reading(const std::string& path) {
    return descriptor_of(CreateFileW(wide(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr),
                         _O_RDONLY | _O_BINARY);
}

int reserve(int fd, std::uint64_t size) {
    // Only growth needs room: the file's own clusters take its new bytes where it is as long.
    std::uint64_t now = 0;
    if (const int error = size_of(fd, now); error != 0 || size <= now) {
        return error;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : 0;
}

int size_of(int fd, std::uint64_t& size) {
    LARGE_INTEGER length{};
    if (GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &length) == 0) {
        return errno_of(GetLastError());
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return 0;
}

int rewind(int fd) {
    _setmode(fd, _O_BINARY);
    return _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

int set_size(int fd, std::uint64_t size) {
    return _chsize_s(fd, static_cast<long long>(size));
}

int read_some(int fd, char* data, std::size_t size, std::size_t& got) {
    const int done = _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
    if (done < 0) {
        got = 0;
        return errno;
    }
    got = static_cast<std::size_t>(done);
    return 0;
}

int take_attributes(int fd, const probe_result& existing) {
    // A new file has archive set, as any file written does, so that backups take it.
    if (existing.mode == 0) {
        return 0;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = existing.mode | FILE_ATTRIBUTE_ARCHIVE;
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0
               ? 0
               : errno_of(GetLastError());
}

int take_extended_attributes(int, const folder&) {
    return 0;
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        SetLastError(ERROR_SUCCESS);
        const int done = _write(fd, text.data(), static_cast<unsigned>(text.size()));
        if (done < 0) {
            // msvcrt's text mode reports a full disk as EINVAL; Windows' own error says it. A
            // write cut short with no error at all (wine's C runtime fails it so) found the disk
            // full too, as Windows' own C runtime reads a write that wrote nothing.
            const DWORD error = GetLastError();
            return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
                           (error == ERROR_SUCCESS && errno == EINVAL)
                       ? ENOSPC
                       : errno;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return 0;
}

void keep_bytes(int fd) {
    _setmode(fd, _O_BINARY);
}

int write_out(int fd) {
    // On the disk before the name is given, as on POSIX: after a power cut the name holds
    // the old file or the whole new one.
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return FlushFileBuffers(file) != 0 ? 0 : errno_of(GetLastError());
}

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

bool is_file(const folder& in, const std::string& name, const file_id& id) {
    const std::string path = in.path + name;
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD type = FILE_TYPE_UNKNOWN;
    return file_information(wide(path), info, type) && info.dwVolumeSerialNumber == id.device &&
           ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
               id.index;
}

int put_in_place(const folder& in, const std::string& name, bool replace) {
    const std::string from = in.path + name, to = in.path + in.leaf;
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that appeared meanwhile; with
    // MOVEFILE_WRITE_THROUGH it returns once the new name is on the disk.
    const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
    const std::wstring source = wide(from), target = wide(to);
    if (retrying([&] { return MoveFileExW(source.c_str(), target.c_str(), flags) != 0; })) {
        return 0;
    }
    const DWORD error = GetLastError();
    if (is_folder(target)) {
        return EISDIR;
    }
    return error == ERROR_ACCESS_DENIED && held_by_another_program(target) ? ETXTBSY
                                                                           : errno_of(error);
}

void remove(const std::string& path) {
    const std::wstring name = wide(path);
    retrying([&] { return DeleteFileW(name.c_str()) != 0; });
}

void remove(const folder& in, const std::string& name) {
    remove(in.path + name);
}

} // namespace rsaencrypt::file_system
