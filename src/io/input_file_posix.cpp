#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rsaencrypt {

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
