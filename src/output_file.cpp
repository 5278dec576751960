#include "output_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

output_file::~output_file() {
    if (fd_ >= 0) {
        abandon(0);
    }
}

int output_file::open() {
    // Try to create it first, to know whether a failure later must remove it.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST && existing_ == if_exists::replace) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_);
    }
    return fd_ >= 0 ? 0 : errno;
}

int output_file::write_and_close(std::string_view text) {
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

    // A file system may report a failed write only at close.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return abandon(errno);
    }
    return 0;
}

int output_file::abandon(int error) {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    if (created_) {
        ::unlink(path_.c_str());
    }
    return error;
}
