#include "io/input_file.hpp"

#include <algorithm>
#include <cerrno>

namespace rsaencrypt {

int read_rest(input_stream& in, std::string& text, std::size_t limit) {
    // One byte past the limit tells a file of exactly limit bytes from a larger one.
    std::string piece;
    int error = 0;
    while ((error = in.read(piece, 4096)) == 0 && !piece.empty()) {
        text += piece;
        if (text.size() > limit) {
            error = EFBIG;
            break;
        }
    }
    // A key file passes through here.
    piece.resize(piece.capacity());
    std::fill(piece.begin(), piece.end(), '\0');
    return error;
}

int read_file(const std::string& path, std::string& text, std::size_t limit) {
    input_stream in;
    text.clear();
    const int error = in.open(path);
    return error != 0 ? error : read_rest(in, text, limit);
}

} // namespace rsaencrypt
