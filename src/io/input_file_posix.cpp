/*
 * Opens a path for reading, or takes standard input for "-", and returns 0 or the errno of the
 * failure.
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

} // namespace rsaencrypt
