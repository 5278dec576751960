#include "io/input_file.hpp"

#include <algorithm>
#include <cerrno>

namespace rsaencrypt {

namespace {

// Appends piece to text; when text must grow, it moves to a buffer twice as large and zeroes
// the one it leaves, which a plain append would free as it is: a key file passes through here.
template <typename text_type> void append(text_type& text, const std::string& piece) {
    if (text.size() + piece.size() > text.capacity()) {
        text_type larger;
        larger.reserve(std::max(2 * text.capacity(), text.size() + piece.size()));
        larger.assign(text);
        wipe(text);
        text.swap(larger);
    }
    text.append(piece);
}

template <typename text_type> int read_all(input_stream& in, text_type& text, std::size_t limit) {
    // One byte past the limit tells a file of exactly limit bytes from a larger one.
    std::string piece;
    int error = 0;
    while ((error = in.read(piece, 4096)) == 0 && !piece.empty()) {
        append(text, piece);
        if (text.size() > limit) {
            error = EFBIG;
            break;
        }
    }
    piece.resize(piece.capacity());
    wipe(piece);
    return error;
}

template <typename text_type>
int read_whole(const std::string& path, text_type& text, std::size_t limit) {
    input_stream in;
    wipe(text);
    const int error = in.open(path);
    return error != 0 ? error : read_all(in, text, limit);
}

} // namespace

int read_rest(input_stream& in, std::string& text, std::size_t limit) {
    return read_all(in, text, limit);
}

int read_rest(input_stream& in, secret& text, std::size_t limit) {
    return read_all(in, text, limit);
}

int read_file(const std::string& path, std::string& text, std::size_t limit) {
    return read_whole(path, text, limit);
}

int read_file(const std::string& path, secret& text, std::size_t limit) {
    return read_whole(path, text, limit);
}

} // namespace rsaencrypt
