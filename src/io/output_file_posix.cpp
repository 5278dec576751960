#include "io/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/signal_cleanup.hpp"

namespace rsaencrypt {

namespace {

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that path leads to: its symlinks followed, the last one possibly dangling. False
// for a link under /proc (/dev/stdout's road), a window onto an open file, not a name to
// replace; and for a loop.
bool follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        if (target.rfind("/proc/", 0) == 0) {
            return false;
        }
        char link[4096];
        const ssize_t size = ::readlink(target.c_str(), link, sizeof link);
        if (size <= 0 || static_cast<std::size_t>(size) == sizeof link) {
            return false;
        }
        const std::string to(link, static_cast<std::size_t>(size));
        target = to[0] == '/' ? to : directory_of(target) + "/" + to;
    }
    return false;
}

} // namespace

const char output_file::separators[] = "/";

int output_file::create_exclusive(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int output_file::open() {
    struct stat st {};
    if (existing_ == if_exists::refuse) {
        if (::lstat(path_.c_str(), &st) == 0) {
            return EEXIST;
        }
        target_ = path_;
        return open_temporary(mode_);
    }

    // Anything but one regular file under one name, or a name that open() alone would refuse
    // (a path ending in '/', a missing folder), is opened in place, which reports the fault.
    // lstat first: for the usual plain file it is all that is needed.
    bool exists = ::lstat(path_.c_str(), &st) == 0;
    const bool symlink = exists && S_ISLNK(st.st_mode);
    if (symlink) {
        exists = ::stat(path_.c_str(), &st) == 0;
    }
    target_ = path_;
    if ((!exists && errno != ENOENT) || path_.empty() || path_.back() == '/' ||
        (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) ||
        (symlink && !follow_links(path_, target_))) {
        return open_in_place();
    }
    if (!exists) {
        return open_temporary(mode_);
    }

    // Replacing a file this user may not write would get round its permissions.
    if (::access(target_.c_str(), W_OK) != 0) {
        return errno;
    }
    if (open_temporary(0600) != 0) {
        return open_in_place();
    }
    replacing_ = true;
    // The old file's owner and group where the process may set them (root: both; others: a
    // group they are in), then its permission bits, which chown may have cleared.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Neither: the new file is this user's, as any file it creates.
    }
    if (::fchmod(fd_, st.st_mode & 0777) != 0) {
        return abandon(errno);
    }
    return 0;
}

int output_file::open_in_place() {
    // Try to create it first, to know whether a failure later must remove it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_);
    }
    return fd_ >= 0 ? 0 : errno;
}

int output_file::write(std::string_view text) {
    // write() may take less than asked (a signal, a pipe): go on from where it stopped.
    while (!text.empty()) {
        const ssize_t done = ::write(fd_, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return abandon(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    if (!temp_.empty() && existing_ == if_exists::refuse) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            return abandon(errno);
        }
        temp_inode_ = st.st_ino;
    }

    // A file system may report a failed write only at close.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return abandon(errno);
    }
    return 0;
}

int output_file::commit() {
    if (!temp_.empty()) {
        int placed = 0;
        if (existing_ == if_exists::replace) {
            // Over an existing file: swap the two names, then remove the old file. A rename
            // over it does the same, but ext4 then starts writing the new file out at once
            // (auto_da_alloc), a cost that this job, which needs no durability, can spare.
            placed = replacing_ ? ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(),
                                              RENAME_EXCHANGE)
                                : -1;
            if (placed == 0) {
                ::unlink(temp_.c_str());
            } else {
                placed = std::rename(temp_.c_str(), target_.c_str());
            }
        } else {
            placed =
                ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
            // A file system without it: link() refuses an existing name just the same.
            if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                placed = ::link(temp_.c_str(), target_.c_str());
                if (placed == 0) {
                    ::unlink(temp_.c_str());
                }
            }
        }
        if (placed != 0) {
            return abandon(errno);
        }
        forget_on_signal(temp_.c_str());
        temp_.clear();
    }
    committed_ = true;
    return 0;
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forget_on_signal(temp_.c_str());
        temp_.clear();
    } else if (committed_ && existing_ == if_exists::refuse) {
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && st.st_ino == temp_inode_) {
            ::unlink(target_.c_str());
        }
    } else if (created_) {
        ::unlink(path_.c_str());
    }
    committed_ = false;
    created_ = false;
    return error;
}

} // namespace rsaencrypt
