// What was read and not yet worked on, kept in the pieces it came in and shared with the jobs
// that work on it, so that the thread that reads copies none of it: positions count from the
// first byte ever pushed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace rsaencrypt::age {

// Bytes of a piece, which the view keeps alive.
struct piece_view {
    std::shared_ptr<const secret> piece;
    std::string_view bytes;
};

class piece_queue {
  public:
    // Adds piece's bytes from offset from on.
    void push(std::shared_ptr<const secret> piece, std::size_t from = 0);
    // The positions of the first byte held and of the byte after the last.
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }
    // The byte at position at, which must be held.
    char at(std::uint64_t at) const;
    // The bytes from position from to position to, both within what is held.
    std::vector<piece_view> views(std::uint64_t from, std::uint64_t to) const;
    std::string copy(std::uint64_t from, std::uint64_t to) const;
    // Lets go of the pieces wholly before position at, handing them back: for the caller to
    // free where it will.
    std::vector<std::shared_ptr<const secret>> drop_before(std::uint64_t at);
    void clear();

  private:
    struct held {
        std::shared_ptr<const secret> piece;
        std::size_t from;
        std::uint64_t at; // the position of the piece's byte from
    };
    std::deque<held> pieces_;
    std::uint64_t begin_ = 0, end_ = 0;
};

// The bytes of views in one run: the only view's, or copied into room.
std::string_view gathered(const std::vector<piece_view>& views, std::string& room);

} // namespace rsaencrypt::age
