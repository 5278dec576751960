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
    file_system::close_folder(folder_);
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
        const int error = file_system::open_folder(target_, folder_);
        return error != 0 ? error : open_temporary(mode_);
    }

    // A descriptor the process already has, under a name of its own.
    fd_ = file_system::inherited_descriptor(path_);
    if (fd_ >= 0 || errno != 0) {
        return fd_ >= 0 ? 0 : errno;
    }
    // Anything but one regular file under one name, or a name that open() alone would refuse
    // (a path ending in a separator, a missing folder), is opened in place, which reports it.
    const file_system::probe_result found = file_system::probe(path_, true);
    target_ = found.target;
    const bool a_file_name = !path_.empty() && !ends_in_separator(path_);
    if (found.error != 0 && !(found.error == ENOENT && a_file_name)) {
        return open_in_place();
    }
    if (found.error == 0 && !found.replaceable) {
        return open_in_place();
    }
    // From here on the file in the folder opened, whatever the folder's name leads to since.
    if (const int error = file_system::open_folder(target_, folder_)) {
        return found.error == 0 ? open_in_place() : error;
    }
    const file_system::probe_result name = file_system::probe_in(folder_);
    if (name.error == ENOENT) {
        return open_temporary(mode_);
    }
    if (name.error != 0 || !name.replaceable) {
        return open_in_place();
    }
    if (const int error = file_system::check_writable(folder_)) {
        return error;
    }
    if (const int error = open_temporary(0600)) {
        return folder_refuses_temporary(error) ? open_in_place() : error;
    }
    replacing_ = true;
    if (const int error = file_system::take_attributes(fd_, name)) {
        return abandon(error);
    }
    if (const int error = file_system::take_extended_attributes(fd_, folder_)) {
        return abandon(error);
    }
    return 0;
}

int output_file::open_temporary(mode_t mode) {
    fd_ = file_system::create_unnamed(folder_, mode);
    if (fd_ < 0 && errno != EOPNOTSUPP) {
        return errno;
    }
    if (fd_ < 0) {
        if (const int error = name_temporary(mode, false)) {
            return error;
        }
    }
    in_temporary_ = true;
    return 0;
}

int output_file::name_temporary(mode_t mode, bool unnamed) {
    // ".NAME.XXXXXX" beside the file, of at most NAME_MAX bytes whatever the file's own name.
    const std::string stem = "." + folder_.leaf.substr(0, 200) + ".";
    // Signals wait until the temporary is registered for removal, so that none leaves it.
    const signals_held held;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + unique_suffix(attempt);
        removal_ = file_system::path_in(folder_, temp_);
        remove_on_signal(removal_.c_str());
        const int error = unnamed ? file_system::link_unnamed(fd_, folder_, temp_)
                          : (fd_ = file_system::create_exclusive(folder_, temp_, mode)) >= 0
                              ? 0
                              : errno;
        if (error == 0) {
            return 0;
        }
        forget_on_signal(removal_.c_str());
        temp_.clear();
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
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

// The unnamed temporary gets the file's own name where nothing is there, else a hidden one to
// be renamed over it: Linux links no file over an existing name.
int output_file::link_unnamed() {
    if (existing_ == if_exists::refuse || !replacing_) {
        const int error = file_system::link_unnamed(fd_, folder_, folder_.leaf);
        if (error == 0) {
            made_name_ = committed_ = true;
            return 0;
        }
        if (error != EEXIST || existing_ == if_exists::refuse) {
            return abandon(error);
        }
    }
    if (const int error = name_temporary(0, true)) {
        return abandon(error);
    }
    return 0;
}

int output_file::commit() {
    if (!in_temporary_) {
        // In place: a file system may report a failed write only at close.
        if (fd_ >= 0) {
            if (const int error = file_system::close_file(std::exchange(fd_, -1))) {
                return abandon(error);
            }
        }
        committed_ = true;
        return 0;
    }
    // On the disk before it gets the name: after a power cut the name holds this text or the old.
    if (fd_ >= 0) {
        if (const int error = file_system::write_out(fd_)) {
            return abandon(error);
        }
        if (const int error = file_system::identify(fd_, temp_id_)) {
            return abandon(error);
        }
    }
    // From naming an unnamed temporary to renaming it, no signal can leave the name behind.
    const signals_held held;
    if (temp_.empty() && fd_ >= 0) {
        if (const int error = link_unnamed()) {
            return error;
        }
    }
    if (fd_ >= 0) {
        if (const int error = file_system::close_file(std::exchange(fd_, -1))) {
            return abandon(error);
        }
    }
    if (!temp_.empty()) {
        const bool replace = existing_ == if_exists::replace;
        const int error = file_system::put_in_place(folder_, temp_, replace);
        if (error != 0 && !(replacing_ && name_refuses_replacement(error))) {
            return abandon(error);
        }
        if (error != 0) {
            // The file's name cannot be renamed over, but the file itself can be written.
            if (const int failed = copy_in_place()) {
                return failed;
            }
        }
        made_name_ = !replace;
        forget_on_signal(removal_.c_str());
        temp_.clear();
    }
    in_temporary_ = false;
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
        error = from.open(removal_);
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
    file_system::remove(folder_, temp_);
    return 0;
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        file_system::close_file(std::exchange(fd_, -1));
    }
    if (!temp_.empty()) {
        file_system::remove(folder_, temp_);
        forget_on_signal(removal_.c_str());
        temp_.clear();
    } else if (made_name_) {
        // Only while the name is still this run's file, not one put there since.
        if (file_system::is_file(folder_, folder_.leaf, temp_id_)) {
            file_system::remove(folder_, folder_.leaf);
        }
    }
    if (created_) {
        file_system::remove(path_);
    }
    in_temporary_ = false;
    made_name_ = false;
    committed_ = false;
    created_ = false;
    return error;
}

} // namespace rsaencrypt
