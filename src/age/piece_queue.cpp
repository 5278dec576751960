/*
 * Keeps a deque of shared pieces, each with the position of its first usable byte, so that
 * consecutive entries cover consecutive positions. Pushing moves the end on, and reading cuts a
 * range of positions into slices that hold a share of their piece, so a slice stays valid after
 * its piece is dropped here. Positions are never reset: an emptied queue begins at its old end.
 */
#include "age/piece_queue.hpp"

#include <algorithm>

namespace rsaencrypt::age {

void piece_queue::push(std::shared_ptr<const secret> piece, std::size_t from) {
    if (piece->size() > from) {
        // Taken before the move below, which leaves piece null.
        const std::size_t size = piece->size() - from;
        pieces_.push_back({std::move(piece), from, end_});
        end_ += size;
    }
}

char piece_queue::at(std::uint64_t at) const {
    // From the back: what is asked for is most often what came last.
    for (auto held = pieces_.rbegin(); held != pieces_.rend(); ++held) {
        if (at >= held->at) {
            return (*held->piece)[held->from + static_cast<std::size_t>(at - held->at)];
        }
    }
    return '\0';
}

std::vector<piece_view> piece_queue::views(std::uint64_t from, std::uint64_t to) const {
    std::vector<piece_view> views;
    for (const held& each : pieces_) {
        const std::uint64_t start = each.at;
        const std::uint64_t stop = start + (each.piece->size() - each.from);
        // With pieces at 0 to 9 and 10 to 19, the range 8 to 13 gives two bytes of the first and
        // three of the second.
        if (stop <= from || start >= to) {
            continue;
        }
        const std::uint64_t first = std::max(from, start);
        const std::uint64_t last = std::min(to, stop);
        views.push_back(
            {each.piece, std::string_view(*each.piece)
                             .substr(each.from + static_cast<std::size_t>(first - start),
                                     static_cast<std::size_t>(last - first))});
    }
    return views;
}

std::string piece_queue::copy(std::uint64_t from, std::uint64_t to) const {
    std::string text;
    for (const piece_view& view : views(from, to)) {
        text.append(view.bytes);
    }
    return text;
}

std::vector<std::shared_ptr<const secret>> piece_queue::drop_before(std::uint64_t at) {
    std::vector<std::shared_ptr<const secret>> dropped;
    while (!pieces_.empty()) {
        held& first = pieces_.front();
        // A piece partly before at stays whole, so begin_ may end up below at.
        if (first.at + (first.piece->size() - first.from) > at) {
            break;
        }
        dropped.push_back(std::move(first.piece));
        pieces_.pop_front();
    }
    begin_ = pieces_.empty() ? end_ : pieces_.front().at;
    return dropped;
}

void piece_queue::clear() {
    pieces_.clear();
    begin_ = end_;
}

std::string_view gathered(const std::vector<piece_view>& views, std::string& room) {
    // The result points into the piece or into room, so views and room must both outlive it.
    if (views.size() == 1) {
        return views.front().bytes;
    }
    room.clear();
    for (const piece_view& view : views) {
        room.append(view.bytes);
    }
    return room;
}

} // namespace rsaencrypt::age
