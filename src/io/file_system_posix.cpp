#include "io/file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rsaencrypt::file_system {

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

// The number N of "PREFIX" N, or -1.
int descriptor_number(const std::string& path, const std::string& prefix) {
    if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() ||
        path.size() > prefix.size() + 9 ||
        path.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
        return -1;
    }
    return std::atoi(path.c_str() + prefix.size());
}

} // namespace

const char separators[] = "/";

int check_name(const std::string&) {
    return 0;
}

probe_result probe(const std::string& path, bool follow) {
    probe_result result;
    result.target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (follow && S_ISLNK(st.st_mode)) {
        if (!follow_links(path, result.target)) {
            return result; // written in place
        }
        if (::stat(path.c_str(), &st) != 0) {
            result.error = errno; // dangling: ENOENT, and the target is made once complete
            return result;
        }
    }
    result.replaceable = S_ISREG(st.st_mode) && st.st_nlink == 1;
    result.owner = st.st_uid;
    result.group = st.st_gid;
    result.mode = st.st_mode & 07777;
    return result;
}

int inherited_descriptor(const std::string& path) {
    errno = 0;
    int number = path == "/dev/stdout" ? 1 : path == "/dev/stderr" ? 2 : -1;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        number = number >= 0 ? number : descriptor_number(path, prefix);
    }
    return number < 0 ? -1 : ::fcntl(number, F_DUPFD_CLOEXEC, 3);
}

int check_writable(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int create_exclusive(const std::string& path, unsigned mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int open_in_place(const std::string& path, unsigned mode, int& fd, bool& created) {
    // Created first, to know whether a failure later must remove it; never truncated before
    // the lock is held, so that another run's text is not cut while it is being written.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        return errno;
    }
    // A file system or a kind of file that takes no lock is written without one.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        return errno;
    }
    return 0;
}

int take_attributes(int fd, const probe_result& existing) {
    // root may give both; others a group they are in; else the file is this user's, as any
    // file it creates. Then the permission bits, which chown may have cleared.
    if (::fchown(fd, existing.owner, existing.group) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), existing.group) != 0) {
    }
    return ::fchmod(fd, existing.mode & 0777) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view text) {
    // write() may take less than asked (a signal, a pipe): go on from where it stopped.
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return 0;
}

void keep_bytes(int) {
    // POSIX descriptors never change the bytes.
}

void start_write_out(int fd) {
    // The write-out that ext4 starts itself for a rename over a file (auto_da_alloc), for every
    // temporary: with data=ordered the rename is then not committed before the data.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int close_file(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

int identify(int fd, file_id& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    id = {st.st_dev, st.st_ino};
    return 0;
}

bool is_file(const std::string& path, const file_id& id) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.index;
}

int put_in_place(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        // A plain rename: it refuses a folder put at the name, and ext4 orders it after the data.
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // A file system without it: link() refuses an existing name just the same.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
}

} // namespace rsaencrypt::file_system
