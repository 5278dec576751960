/*
 * Opens and reads input through POSIX calls, with failures returned as errno values; a read
 * interrupted by a signal is tried again, not reported.
 */
#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace rsaencrypt {

void input_stream::close_descriptor(int fd) {
    ::close(fd);
}

int input_stream::open(const std::string& path) {
    standard_input_ = path == "-";
    fd_ = standard_input_ ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

int input_stream::read_some(int fd, char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t count = ::read(fd, data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 is the end of input, not an error: got is 0.
        got = count < 0 ? 0 : static_cast<std::size_t>(count);
        return count < 0 ? errno : 0;
    }
}

} // namespace rsaencrypt
