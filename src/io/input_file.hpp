// Reading a small file whole, or any file in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/secret.hpp"
#include "io/file_system.hpp"

namespace rsaencrypt {

// A file, or standard input for "-", read in pieces of any size in constant memory.
class input_stream {
    struct ahead; // the pieces a thread of its own reads ahead

  public:
    input_stream() = default;
    ~input_stream();
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // 0 or the errno of the failure.
    int open(const std::string& path);
    // Replaces piece with the next at most size bytes, empty at the end: 0 or an errno.
    int read(std::string& piece, std::size_t size);
    // The same for a large input: from the third call on, a thread of its own reads up to four
    // pieces ahead into buffers that piece hands over, so that reading overlaps the caller's
    // work; a short input starts none. Give the same size each time, and once this has been
    // called, read through it alone.
    int read(secret& piece, std::size_t size);

    // The size of the file opened, or 0 where it has none to tell (a pipe, a terminal).
    std::uint64_t size() const;
    // Which file it is (see file_system::identify): 0 or an errno.
    int identify(file_system::file_id& id) const;

  private:
    // The same into piece, which is left holding what came.
    template <typename text_type> static int read_piece(int fd, text_type& piece, std::size_t size);
    static void close_descriptor(int fd);
    static void read_ahead(const std::shared_ptr<ahead>& state);

    int fd_ = -1;
    bool standard_input_ = false;
    unsigned direct_reads_ = 0;
    bool no_thread_ = false; // the system made no thread to read ahead: read directly
    std::shared_ptr<ahead> ahead_;
};

// Reads the rest of in, appending it to text. Returns 0, or the errno of the failure: EFBIG
// once text holds more than limit bytes. Every buffer it leaves behind is zeroed first, text's
// as it grows and its own, so that a key file or a passphrase read into a secret leaves no copy.
int read_rest(input_stream& in, std::string& text, std::size_t limit);
int read_rest(input_stream& in, secret& text, std::size_t limit);

// Reads the file at path, or standard input when path is "-", into text, as read_rest.
int read_file(const std::string& path, std::string& text, std::size_t limit);
int read_file(const std::string& path, secret& text, std::size_t limit);

} // namespace rsaencrypt
