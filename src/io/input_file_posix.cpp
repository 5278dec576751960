#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rsaencrypt {

int read_file(const std::string& path, std::string& text, std::size_t limit) {
    const bool standard_input = path == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }

    // Read one byte past the limit, to tell a file of exactly limit bytes from a larger one.
    text.clear();
    char buffer[4096];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) {
            error = EFBIG;
            break;
        }
    }
    if (!standard_input) {
        ::close(fd);
    }
    return error;
}

input_stream::~input_stream() {
    if (fd_ >= 0 && !standard_input_) {
        ::close(fd_);
    }
}

int input_stream::open(const std::string& path) {
    standard_input_ = path == "-";
    fd_ = standard_input_ ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int input_stream::read(std::string& piece, std::size_t size) {
    piece.resize(size);
    for (;;) {
        const ssize_t got = ::read(fd_, piece.data(), size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        piece.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return got < 0 ? errno : 0;
    }
}

} // namespace rsaencrypt
