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

} // namespace rsaencrypt
