#include "io/input_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "io/file_system.hpp"
#include "io/signal_cleanup.hpp"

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

// Shared by the stream and its reader thread, which is never joined: a read from a pipe may wait
// for ever, and the program must still be able to end. Once the thread starts it owns the
// descriptor, closed by the last of the two to let go, so that no number the program opens
// later can be read from.
struct input_stream::ahead {
    ahead(int fd_in, std::size_t size_in) : fd(fd_in), size(size_in) {}
    ~ahead() {
        if (owned) {
            close_descriptor(fd);
        }
    }

    static constexpr std::size_t depth = 4;
    const int fd;
    std::atomic<bool> owned = false; // closes fd when the last holder lets go, once set
    const std::size_t size;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<secret> ready;  // read, in order; the last one empty at the end or on an error
    std::vector<secret> spare; // buffers handed back, to read into again
    int error = 0;
    bool stopping = false;
};

std::uint64_t input_stream::size() const {
    std::uint64_t size = 0;
    return fd_ >= 0 && file_system::size_of(fd_, size) == 0 ? size : 0;
}

int input_stream::identify(file_system::file_id& id) const {
    return file_system::identify(fd_, id);
}

template <typename text_type>
int input_stream::read_piece(int fd, text_type& piece, std::size_t size) {
    piece.resize(size);
    std::size_t got = 0;
    const int error = file_system::read_some(fd, piece.data(), size, got);
    piece.resize(got);
    return error;
}

void input_stream::read_ahead(const std::shared_ptr<ahead>& state) {
    for (;;) {
        secret buffer;
        {
            std::unique_lock<std::mutex> hold(state->lock);
            state->changed.wait(
                hold, [&] { return state->stopping || state->ready.size() < ahead::depth; });
            if (state->stopping) {
                return;
            }
            if (!state->spare.empty()) {
                buffer = std::move(state->spare.back());
                state->spare.pop_back();
            }
        }
        const int error = read_piece(state->fd, buffer, state->size);
        const bool ended = buffer.empty();
        std::lock_guard<std::mutex> hold(state->lock);
        state->error = error;
        state->ready.push_back(std::move(buffer));
        state->changed.notify_all();
        if (ended) {
            return;
        }
    }
}

input_stream::~input_stream() {
    if (ahead_) {
        std::lock_guard<std::mutex> hold(ahead_->lock);
        ahead_->stopping = true;
        ahead_->changed.notify_all();
    } else if (fd_ >= 0 && !standard_input_) {
        close_descriptor(fd_);
    }
}

int input_stream::read(std::string& piece, std::size_t size) {
    return read_piece(fd_, piece, size);
}

int input_stream::read(secret& piece, std::size_t size) {
    if (!ahead_ && (direct_reads_ < 2 || no_thread_)) {
        ++direct_reads_;
        return read_piece(fd_, piece, size);
    }
    if (!ahead_) {
        // Started with the ending signals held, which it keeps: they reach the program's
        // own threads. A thread the system will not make means reading without one; the
        // descriptor stays the stream's until a thread has it.
        auto state = std::make_shared<ahead>(fd_, size);
        try {
            const signals_held held;
            std::thread(read_ahead, state).detach();
        } catch (const std::system_error&) {
            no_thread_ = true;
            return read_piece(fd_, piece, size);
        }
        // The stream holds state until here: the thread's copy cannot be the last yet.
        state->owned = !standard_input_;
        ahead_ = std::move(state);
    }
    std::unique_lock<std::mutex> hold(ahead_->lock);
    // The caller's last buffer is read into again; what it held is overwritten or, at the end,
    // zeroed when freed.
    if (piece.capacity() >= size) {
        ahead_->spare.push_back(std::move(piece));
    }
    piece = secret();
    ahead_->changed.wait(hold, [&] { return !ahead_->ready.empty(); });
    // The end, or the error, stays for every call after it.
    if (ahead_->ready.front().empty()) {
        return ahead_->error;
    }
    piece = std::move(ahead_->ready.front());
    ahead_->ready.pop_front();
    ahead_->changed.notify_all();
    return 0;
}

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
