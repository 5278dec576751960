#include "io/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/secret.hpp"
#include "io/input_file.hpp"
#include "io/report.hpp"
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

// What the copy over a file written in place moves at a time.
constexpr std::size_t copy_piece = 1 << 20;

} // namespace

int replaced_file_start(const std::string& path, std::size_t size,
                        std::optional<std::string>& start) {
    start.reset();
    if (const int fd = file_system::inherited_descriptor(path); fd >= 0) {
        file_system::close_file(fd);
        return 0;
    }
    const file_system::probe_result found = file_system::probe(path, true);
    if (found.error != 0 || !found.regular) {
        return 0;
    }
    input_stream in;
    std::string text, piece;
    int error = in.open(path);
    while (error == 0 && text.size() < size && (error = in.read(piece, size - text.size())) == 0 &&
           !piece.empty()) {
        text += piece;
    }
    if (error == 0) {
        start = std::move(text);
    }
    return error;
}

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
        streams_ = fd_ >= 0;
        return fd_ >= 0 ? 0 : errno;
    }
    // Anything but one regular file under one name, or a name that open() alone would refuse
    // (a path ending in a separator, a missing folder), is opened in place, which reports it.
    const file_system::probe_result found = file_system::probe(path_, true);
    target_ = found.target;
    // A symlink that changed while it was followed: neither where it led nor what is there now.
    if (found.error == EAGAIN) {
        return EAGAIN;
    }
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

int output_file::open_target(bool& regular) {
    return file_system::open_in_place(path_, mode_, in_place_fd_, created_, regular);
}

int output_file::open_in_place() {
    bool regular = false;
    if (const int error = open_target(regular)) {
        return abandon(error);
    }
    if (!regular) {
        fd_ = std::exchange(in_place_fd_, -1);
        streams_ = true;
        return 0;
    }
    // The text waits in a file of its own until it is whole: until then the file is as it was.
    if (folder_.fd < 0) {
        file_system::open_folder(target_.empty() ? path_ : target_, folder_);
    }
    fd_ = file_system::create_staging(folder_);
    return fd_ >= 0 ? 0 : abandon(errno);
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
    if (in_place_fd_ >= 0) {
        const int error = copy_over(fd_);
        file_system::close_file(std::exchange(fd_, -1));
        if (error != 0) {
            return abandon(error);
        }
        committed_ = true;
        return 0;
    }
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
        // Only now may the temporary outlive the process, just before it gets the name.
        if (const int error = file_system::keep(fd_)) {
            return abandon(error);
        }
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
    bool regular = false;
    int error = open_target(regular);
    const int from = error == 0 ? file_system::open_for_reading(removal_) : -1;
    if (error == 0 && from < 0) {
        error = errno;
    }
    if (error == 0) {
        error = copy_over(from);
    }
    // Closed before any abandon, which Windows would not let remove it while it is open.
    if (from >= 0) {
        file_system::close_file(from);
    }
    if (error != 0) {
        return abandon(error);
    }
    file_system::remove(folder_, temp_);
    return 0;
}

int output_file::copy_over(int from) {
    std::uint64_t size = 0;
    int error = file_system::size_of(from, size);
    if (error == 0) {
        error = file_system::rewind(from);
    }
    if (error == 0) {
        error = file_system::rewind(in_place_fd_);
    }
    // Room first: a full disk refuses here, before a byte of the file has changed.
    if (error == 0) {
        error = file_system::reserve(in_place_fd_, size);
    }
    if (error != 0) {
        return error;
    }
    // Ctrl-C waits for the copy's end rather than leave the file half old, half new.
    const signals_held held;
    // No bigger than the text: a short one pays for no megabyte of pages to fill and wipe.
    secret buffer(static_cast<std::size_t>(std::min<std::uint64_t>(copy_piece, size + 1)), '\0');
    for (std::size_t got = 0;;) {
        if ((error = file_system::read_some(from, buffer.data(), buffer.size(), got)) != 0 ||
            got == 0) {
            break;
        }
        damaged_ = true;
        if ((error = file_system::write_all(in_place_fd_, std::string_view(buffer.data(), got)))) {
            break;
        }
    }
    if (error == 0) {
        damaged_ = true;
        error = file_system::set_size(in_place_fd_, size);
    }
    if (const int closed = file_system::close_file(std::exchange(in_place_fd_, -1)); error == 0) {
        error = closed;
    }
    if (error == 0) {
        damaged_ = false;
    }
    return error;
}

std::string output_file::failure(int error) const {
    return cannot("write", path_, error) +
           (damaged_ ? "; it was overwritten in part and is damaged" : "");
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        file_system::close_file(std::exchange(fd_, -1));
    }
    if (in_place_fd_ >= 0) {
        file_system::close_file(std::exchange(in_place_fd_, -1));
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
