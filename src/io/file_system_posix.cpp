#include "io/file_system.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "io/signal_cleanup.hpp"

namespace rsaencrypt::file_system {

namespace {

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces name, a symlink, with what it points to, as a path: false if it cannot be read.
bool next_link(std::string& name) {
    char link[4096];
    const ssize_t size = ::readlink(name.c_str(), link, sizeof link);
    if (size <= 0 || static_cast<std::size_t>(size) == sizeof link) {
        return false;
    }
    const std::string to(link, static_cast<std::size_t>(size));
    name = to[0] == '/' ? to : directory_of(name) + "/" + to;
    return true;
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
        if (target.rfind("/proc/", 0) == 0 || !next_link(target)) {
            return false;
        }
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

// Whether /proc shows this process's descriptors, as on any Linux system but a bare chroot.
bool proc_available() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// The names of the extended attributes of path, each ending in a NUL, or "" for none.
std::string attribute_names(const std::string& path) {
    std::string names(256, '\0');
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return names;
        }
        if (errno != ERANGE) {
            return "";
        }
        names.resize(names.size() * 4);
    }
}

// What a user may copy to a file of its own: its access ACL and the user namespace.
bool copyable(const std::string& name) {
    return name == "system.posix_acl_access" || name.rfind("user.", 0) == 0;
}

int copy_attribute(const std::string& from, const std::string& name, int fd) {
    const ssize_t size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
    std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size < 0 || ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size()) != size) {
        return size < 0 ? errno : ERANGE; // ERANGE: it changed between the two calls
    }
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

} // namespace

const char separators[] = "/";

int check_name(const std::string&) {
    return 0;
}

// What st tells of a file, for probe and probe_in.
void describe(const struct stat& st, probe_result& result) {
    result.replaceable = S_ISREG(st.st_mode) && st.st_nlink == 1;
    result.regular = S_ISREG(st.st_mode);
    result.owner = st.st_uid;
    result.group = st.st_gid;
    result.mode = st.st_mode & 07777;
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
        // The name as the kernel follows it, fs.protected_symlinks and all, must lead to the
        // file the links were read to: a link swapped for another file meanwhile leads
        // elsewhere, and the file it pointed to is not this run's to replace.
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            result.error = errno; // dangling: ENOENT, and the target is made once complete
            return result;
        }
        struct stat target {};
        const bool same = ::fstat(fd, &st) == 0 && ::stat(result.target.c_str(), &target) == 0 &&
                          st.st_dev == target.st_dev && st.st_ino == target.st_ino;
        ::close(fd);
        if (!same) {
            result.error = EAGAIN;
            return result;
        }
    }
    describe(st, result);
    return result;
}

probe_result probe_in(const folder& in) {
    probe_result result;
    result.target = in.path + in.leaf;
    struct stat st {};
    if (::fstatat(in.fd, in.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = errno;
    } else {
        describe(st, result);
    }
    return result;
}

int inherited_descriptor(const std::string& path) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    std::string name = path;
    for (int hops = 0; hops < 40; ++hops) {
        int number = name == "/dev/stdout" ? 1 : name == "/dev/stderr" ? 2 : -1;
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                          std::string("/proc/thread-self/fd/"), own}) {
            number = number >= 0 ? number : descriptor_number(name, prefix);
        }
        if (number >= 0) {
            errno = 0;
            return ::fcntl(number, F_DUPFD_CLOEXEC, 3);
        }
        // A symlink that leads to one of those names stands for it too (a shell's >> appends).
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            name.rfind("/proc/", 0) == 0 || !next_link(name)) {
            break;
        }
    }
    errno = 0;
    return -1;
}

int identify_name(const std::string& path, file_id& id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    id = {st.st_dev, st.st_ino};
    return 0;
}

int check_writable(const folder& in) {
    return ::faccessat(in.fd, in.leaf.c_str(), W_OK, 0) == 0 ? 0 : errno;
}

int open_folder(const std::string& target, folder& into) {
    const std::size_t slash = target.rfind('/');
    into.path = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    into.leaf = target.substr(into.path.size());
    // O_PATH: a folder that this user may enter but not list is still one to write in.
    into.fd = ::open(into.path.empty() ? "." : into.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return into.fd >= 0 ? 0 : errno;
}

void close_folder(folder& f) {
    if (f.fd >= 0) {
        ::close(f.fd);
        f.fd = -1;
    }
}

int create_unnamed(const folder& in, unsigned mode) {
    // Linking it in later goes through /proc (AT_EMPTY_PATH needs a privilege): without /proc,
    // a named temporary instead.
    if (!proc_available()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::openat(in.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // EISDIR from a kernel that predates O_TMPFILE, EOPNOTSUPP from a file system without it.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) {
        errno = EOPNOTSUPP;
    }
    return fd;
}

int link_unnamed(int fd, const folder& in, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), in.fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                         : errno;
}

int create_exclusive(const folder& in, const std::string& name, unsigned mode) {
    return ::openat(in.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int keep(int) {
    return 0;
}

std::string path_in(const folder& in, const std::string& name) {
    return proc_available() ? "/proc/self/fd/" + std::to_string(in.fd) + "/" + name
                            : in.path + name;
}

int open_in_place(const std::string& path, unsigned mode, int& fd, bool& created, bool& regular) {
    // Created first, to know whether a failure later must remove it; never emptied here: what
    // replaces the content is copied over it once whole.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        return errno;
    }
    // A file system or a kind of file that takes no lock is written without one.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    regular = S_ISREG(st.st_mode);
    return 0;
}

int create_staging(const folder& beside) {
    // Beside the file where its folder takes one: the same file system and quota.
    if (beside.fd >= 0 && proc_available()) {
        const int fd = ::openat(beside.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
    }
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    // A file system without unnamed files: a name of its own, removed at once, the signals
    // held in between so that none leaves it.
    std::string name = folder + "/.rsaencrypt-XXXXXX";
    const signals_held held;
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(name.c_str());
    }
    return named;
}

int open_for_reading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int reserve(int fd, std::uint64_t size) {
    if (size == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        return 0;
    }
    // No such call for this file system or this kind of file: nothing reserved.
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV ? 0 : errno;
}

int size_of(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int rewind(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

int set_size(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int read_some(int fd, char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t count = ::read(fd, data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        got = count < 0 ? 0 : static_cast<std::size_t>(count);
        return count < 0 ? errno : 0;
    }
}

int take_attributes(int fd, const probe_result& existing) {
    // root may give both; others a group they are in; else the file is this user's, as any
    // file it creates. Then the permission bits, which chown may have cleared.
    if (::fchown(fd, existing.owner, existing.group) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), existing.group) != 0) {
    }
    return ::fchmod(fd, existing.mode & 0777) == 0 ? 0 : errno;
}

int take_extended_attributes(int fd, const folder& from) {
    const std::string names = attribute_names(path_in(from, from.leaf));
    bool has_acl = false;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        has_acl = has_acl || name == "system.posix_acl_access";
        if (copyable(name)) {
            if (const int error = copy_attribute(path_in(from, from.leaf), name, fd)) {
                return error;
            }
        }
    }
    // An ACL that the folder's default gave the new file would grant what the old did not.
    if (!has_acl && ::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        return errno;
    }
    return 0;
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

int write_out(int fd) {
    // Waiting for the write to end waits for what the file system does at its end (ext4
    // converts the blocks from unwritten, XFS logs the size), so a journal that commits the
    // rename later commits that too, and its flush takes the data. No commit of its own.
    constexpr unsigned whole =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, 0, 0, whole) == 0) {
        return 0;
    }
    if (errno != ENOSYS && errno != EINVAL && errno != ESPIPE && errno != EOPNOTSUPP) {
        return errno;
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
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

bool is_file(const folder& in, const std::string& name, const file_id& id) {
    struct stat st {};
    return ::fstatat(in.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == id.device && st.st_ino == id.index;
}

int put_in_place(const folder& in, const std::string& name, bool replace) {
    const char* from = name.c_str();
    const char* to = in.leaf.c_str();
    if (replace) {
        // A plain rename: it refuses a folder put at the name.
        return ::renameat(in.fd, from, in.fd, to) == 0 ? 0 : errno;
    }
    if (::renameat2(in.fd, from, in.fd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // A file system without it: link() refuses an existing name just the same.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (::linkat(in.fd, from, in.fd, to, 0) != 0) {
        return errno;
    }
    ::unlinkat(in.fd, from, 0);
    return 0;
}

void remove(const folder& in, const std::string& name) {
    ::unlinkat(in.fd, name.c_str(), 0);
}

void remove(const std::string& path) {
    ::unlink(path.c_str());
}

} // namespace rsaencrypt::file_system
