#include "io/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace rsaencrypt {

bool has_terminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

void set_binary_stdout() {
    // POSIX streams never change the bytes.
}

} // namespace rsaencrypt
