/*
 * Writes text to a path so that an existing file keeps its old content until the new text is
 * complete. The calls run open(), write(), commit(): the text normally goes to a temporary, which
 * commit() moves onto the target, and only where a temporary cannot serve is the path itself
 * written. A failing write() or commit() ends in abandon(), which reads fd_, temp_, created_ and
 * committed_ to undo just what this run made, then hands the error back.
 */
#include "io/output_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "io/signal_cleanup.hpp"
#include "io/wide_windows.hpp"

namespace rsaencrypt {

// Windows has no POSIX modes, owners or symlinks to follow here: a file is written in text mode
// (its line ends become CR LF) and readable and writable by whoever the folder lets.

namespace {

// Both slashes count; without one the result is npos.
std::size_t last_separator(const std::string& path) {
    return path.find_last_of("/\\");
}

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
    default:
        return EIO;
    }
}

// A regular file under one name, which can be replaced through a temporary.
bool replaceable(const std::wstring& path) {
    // Access 0 asks for attributes only, so a file that others hold open can still be examined.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, to be turned down by its attribute. A
    // second hard link rules a file out, since a move would replace one name and leave the other
    // on the old content.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks == 1;
    CloseHandle(file);
    return plain;
}

} // namespace

const char output_file::separators[] = "/\\";

int output_file::create_exclusive(const std::string& path, mode_t) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT,
                  _S_IREAD | _S_IWRITE);
}

int output_file::open() {
    target_ = path_;
    const std::wstring name = wide(path_);
    const bool exists = GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (existing_ == if_exists::refuse) {
        return exists ? EEXIST : open_temporary(mode_);
    }
    // Such a path gives no file name to move a temporary onto: in "out/" the last separator is at
    // 3, which is size 4 less 1.
    if (path_.empty() || last_separator(path_) == path_.size() - 1 ||
        (exists && !replaceable(name))) {
        return open_in_place();
    }
    // A folder that takes no temporary: an existing file is written in place.
    if (const int error = open_temporary(mode_)) {
        return exists ? open_in_place() : error;
    }
    replacing_ = exists;
    return 0;
}

int output_file::open_in_place() {
    const std::wstring name = wide(path_);
    // The exclusive attempt comes first so that created_ tells whether this run made the file;
    // abandon() must not delete one that was there before. Only on EEXIST does the second open
    // empty the existing file.
    fd_ = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
        fd_ = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    }
    return fd_ >= 0 ? 0 : errno;
}

int output_file::write(std::string_view text) {
    while (!text.empty()) {
        const int done = _write(fd_, text.data(), static_cast<unsigned>(text.size()));
        if (done < 0) {
            return abandon(errno);
        }
        // A short write continues with the rest. The count leaves out the CRs that text mode adds,
        // so it matches text.
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    // fd_ becomes -1 before the result is known, so abandon() cannot close it a second time.
    if (_close(std::exchange(fd_, -1)) != 0) {
        return abandon(errno);
    }
    return 0;
}

int output_file::commit() {
    if (!temp_.empty()) {
        // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that appeared meanwhile.
        const DWORD flags = existing_ == if_exists::replace ? MOVEFILE_REPLACE_EXISTING : 0;
        if (MoveFileExW(wide(temp_).c_str(), wide(target_).c_str(), flags) == 0) {
            return abandon(errno_of(GetLastError()));
        }
        // Slots are matched by pointer, so this must come before clear() changes the string.
        forget_on_signal(temp_.c_str());
        temp_.clear();
    }
    committed_ = true;
    return 0;
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        _close(std::exchange(fd_, -1));
    }
    // A leftover temporary means the target was never touched. After a commit under refuse, the
    // target is this run's own file and goes too; a replaced one stays.
    if (!temp_.empty()) {
        DeleteFileW(wide(temp_).c_str());
        forget_on_signal(temp_.c_str());
        temp_.clear();
    } else if (committed_ && existing_ == if_exists::refuse) {
        DeleteFileW(wide(target_).c_str());
    } else if (created_) {
        DeleteFileW(wide(path_).c_str());
    }
    committed_ = false;
    created_ = false;
    return error;
}

} // namespace rsaencrypt
