#include "io/input_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <io.h>

#include "io/wide_windows.hpp"

namespace rsaencrypt {

input_stream::~input_stream() {
    if (fd_ >= 0 && !standard_input_) {
        _close(fd_);
    }
}

int input_stream::open(const std::string& path) {
    // Binary, as read_file.
    standard_input_ = path == "-";
    fd_ = standard_input_ ? 0 : _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY);
    if (standard_input_) {
        _setmode(fd_, _O_BINARY);
    }
    return fd_ < 0 ? errno : 0;
}

int input_stream::read(std::string& piece, std::size_t size) {
    piece.resize(size);
    const int got = _read(fd_, piece.data(), static_cast<unsigned>(size));
    piece.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return got < 0 ? errno : 0;
}

} // namespace rsaencrypt
