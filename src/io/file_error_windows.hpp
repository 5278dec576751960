// Inside the io library on Windows only: Windows' errors as the errno values the programs report,
// a step tried again while another program holds its file, and the names that are devices.
#pragma once

#include <cerrno>
#include <string>

#include <windows.h>

namespace rsaencrypt {

// A file that another program holds is ETXTBSY ("in use by another program"), never EBUSY,
// which output_file takes for a name that cannot be renamed over but can be written in place.
inline int errno_of(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ETXTBSY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
        return EPIPE;
    default:
        return EIO;
    }
}

// Runs step (true for done) again while another program holds the file: antivirus, indexers,
// backup and sync tools open files for a moment all the time, and a file being deleted refuses
// access until its last handle closes. About 1 s in all, with backoff, as careful Windows tools
// do; then the step's own error stands.
template <typename Step> bool retrying(Step step) {
    for (DWORD wait = 1;; wait *= 2) {
        if (step()) {
            return true;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION &&
             error != ERROR_ACCESS_DENIED) ||
            wait > 512) {
            SetLastError(error);
            return false;
        }
        Sleep(wait);
    }
}

} // namespace rsaencrypt

namespace rsaencrypt::file_system {

// ENODEV for a path that Windows opens as a device rather than a file, told from the name alone,
// so that nothing is opened: a DOS device's name as its last part, in any folder, in any case,
// with any extension and spaces or dots after it (CON, nul.txt, sub\COM1, LPT² .log), except
// after \\?\, which takes a name as it is; and a path in the device namespace (\\.\..., \??\...,
// \\?\ before anything but a drive's root or UNC\, as \\?\GLOBALROOT\...). 0 for any other.
int check_device(const std::string& path);

} // namespace rsaencrypt::file_system
