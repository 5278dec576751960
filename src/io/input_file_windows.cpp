#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

#include "io/wide_windows.hpp"

namespace rsaencrypt {

int read_file(const std::string& path, std::string& text, std::size_t limit) {
    // Binary: the callers take CR LF or LF themselves, and a key is read byte for byte.
    const bool standard_input = path == "-";
    const int fd = standard_input ? 0 : _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        return errno;
    }
    if (standard_input) {
        _setmode(fd, _O_BINARY);
    }

    // Read one byte past the limit, to tell a file of exactly limit bytes from a larger one.
    text.clear();
    char buffer[4096];
    int error = 0;
    for (;;) {
        const int got = _read(fd, buffer, sizeof buffer);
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
        _close(fd);
    }
    return error;
}

} // namespace rsaencrypt
