#include "io/output_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "io/input_file.hpp"
#include "io/signal_cleanup.hpp"

namespace rsaencrypt {

namespace {

// Six letters that differ between processes and calls, for a temporary's name; the exclusive
// create makes the name safe, so they need only make a clash rare. The clock and the stack's
// randomised address vary between processes without a system call.
std::string unique_suffix(unsigned attempt) {
    const unsigned local = attempt;
    std::uint64_t x =
        reinterpret_cast<std::uintptr_t>(&local) ^ attempt ^
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // splitmix64's finaliser spreads every input bit over the output.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
    x ^= x >> 31;
    std::string out;
    for (int i = 0; i < 6; ++i, x /= 36) {
        out += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
    }
    return out;
}

// Failures of the temporary that writing the file itself in place does not share: a folder
// that takes no new file from this user, or a name that cannot be renamed over.
bool folder_refuses_temporary(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}
bool name_refuses_replacement(int error) {
    return error == EPERM || error == EBUSY || error == EXDEV;
}

} // namespace

bool ends_in_separator(const std::string& path) {
    return !path.empty() &&
           std::string(file_system::separators).find(path.back()) != std::string::npos;
}

output_file::~output_file() {
    if (!committed_) {
        abandon(0);
    }
}

int output_file::open() {
    if (const int error = file_system::check_name(path_)) {
        return error;
    }
    if (existing_ == if_exists::refuse) {
        const file_system::probe_result name = file_system::probe(path_, false);
        if (name.error != ENOENT) {
            return name.error == 0 ? EEXIST : name.error;
        }
        target_ = path_;
        return open_temporary(mode_);
    }

    // A descriptor the process already has, under a name of its own.
    fd_ = file_system::inherited_descriptor(path_);
    if (fd_ >= 0 || errno != 0) {
        return fd_ >= 0 ? 0 : errno;
    }
    // Anything but one regular file under one name, or a name that open() alone would refuse
    // (a path ending in a separator, a missing folder), is opened in place, which reports it.
    const file_system::probe_result name = file_system::probe(path_, true);
    target_ = name.target;
    if (name.error == ENOENT && !path_.empty() && !ends_in_separator(path_)) {
        return open_temporary(mode_);
    }
    if (name.error != 0 || !name.replaceable) {
        return open_in_place();
    }
    if (const int error = file_system::check_writable(target_)) {
        return error;
    }
    if (const int error = open_temporary(0600)) {
        return folder_refuses_temporary(error) ? open_in_place() : error;
    }
    replacing_ = true;
    if (const int error = file_system::take_attributes(fd_, name)) {
        return abandon(error);
    }
    return 0;
}

int output_file::open_temporary(mode_t mode) {
    // ".NAME.XXXXXX" beside the file, of at most NAME_MAX bytes whatever the file's own name.
    const std::size_t cut = target_.find_last_of(file_system::separators);
    const std::string folder = cut == std::string::npos ? "" : target_.substr(0, cut + 1);
    const std::string stem = folder + "." + target_.substr(folder.size()).substr(0, 200) + ".";
    // Signals wait until the temporary is registered for removal, so that none leaves it.
    const signals_held held;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + unique_suffix(attempt);
        fd_ = file_system::create_exclusive(temp_, mode);
        if (fd_ >= 0) {
            remove_on_signal(temp_.c_str());
            return 0;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    temp_.clear();
    return error;
}

int output_file::open_in_place() {
    return file_system::open_in_place(path_, mode_, fd_, created_);
}

int output_file::write(std::string_view text) {
    if (const int error = file_system::write_all(fd_, text)) {
        return abandon(error);
    }
    return 0;
}

int output_file::close_written() {
    if (!temp_.empty()) {
        // Ordered before the rename: after a power cut the name holds this text or the old.
        file_system::start_write_out(fd_);
        if (existing_ == if_exists::refuse) {
            if (const int error = file_system::identify(fd_, temp_id_)) {
                return abandon(error);
            }
        }
    }
    // A file system may report a failed write only at close.
    if (const int error = file_system::close_file(std::exchange(fd_, -1))) {
        return abandon(error);
    }
    return 0;
}

int output_file::commit() {
    if (fd_ >= 0) {
        if (const int error = close_written()) {
            return error;
        }
    }
    if (!temp_.empty()) {
        const bool replace = existing_ == if_exists::replace;
        const int error = file_system::put_in_place(temp_, target_, replace);
        if (error != 0 && !(replacing_ && name_refuses_replacement(error))) {
            return abandon(error);
        }
        if (error != 0) {
            // The file's name cannot be renamed over, but the file itself can be written.
            if (const int failed = copy_in_place()) {
                return failed;
            }
        }
        forget_on_signal(temp_.c_str());
        temp_.clear();
    }
    committed_ = true;
    return 0;
}

int output_file::copy_in_place() {
    int error = open_in_place();
    if (error == 0) {
        // The temporary holds the text as written, line ends and all. Closed before any
        // abandon, which Windows would not let remove it while it is open.
        file_system::keep_bytes(fd_);
        input_stream from;
        error = from.open(temp_);
        for (std::string piece; error == 0;) {
            error = from.read(piece, 64 * 1024);
            if (error != 0 || piece.empty()) {
                break;
            }
            error = file_system::write_all(fd_, piece);
        }
    }
    if (error == 0) {
        error = file_system::close_file(std::exchange(fd_, -1));
    }
    if (error != 0) {
        return abandon(error);
    }
    file_system::remove(temp_);
    return 0;
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        file_system::close_file(std::exchange(fd_, -1));
    }
    if (!temp_.empty()) {
        file_system::remove(temp_);
        forget_on_signal(temp_.c_str());
        temp_.clear();
    } else if (committed_ && existing_ == if_exists::refuse) {
        // Only while the name is still this run's file, not one put there since.
        if (file_system::is_file(target_, temp_id_)) {
            file_system::remove(target_);
        }
    }
    if (created_) {
        file_system::remove(path_);
    }
    committed_ = false;
    created_ = false;
    return error;
}

} // namespace rsaencrypt
