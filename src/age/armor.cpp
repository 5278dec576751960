#include "age/armor.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/base64_fast.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t columns = 64;
constexpr std::size_t bytes_per_line = columns / 4 * 3;

// The lines of whole groups of 48 bytes into out, each 64 columns and its LF.
void encode_lines(std::string_view bytes, char* out) {
    const std::size_t fast = base64_fast::encode_lines(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / bytes_per_line, out);
    bytes.remove_prefix(fast * bytes_per_line);
    out += fast * (columns + 1);
    for (; !bytes.empty(); bytes.remove_prefix(bytes_per_line), out += columns + 1) {
        base64_encode_groups(bytes.substr(0, bytes_per_line), out);
        out[columns] = '\n';
    }
}

// Appends the base64 of bytes to out in lines of 64 columns, each with its LF.
void append_lines(std::string_view bytes, std::string& out) {
    // Whole lines a batch at a time through a buffer in the cache, appended to out without
    // first filling it with zeros; then what is left, padded.
    constexpr std::size_t batch = 64;
    char lines[batch * (columns + 1)];
    while (bytes.size() >= bytes_per_line) {
        const std::size_t count = std::min(bytes.size() / bytes_per_line, batch);
        encode_lines(bytes.substr(0, count * bytes_per_line), lines);
        out.append(lines, count * (columns + 1));
        bytes.remove_prefix(count * bytes_per_line);
    }
    if (!bytes.empty()) {
        out += base64_encode(bytes);
        out += '\n';
    }
}

bool is_whitespace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

armored_piece armor_piece(std::string_view bytes, std::uint64_t offset) {
    piece_armorer armorer(offset, bytes.size());
    armorer.add(bytes);
    return armorer.take();
}

piece_armorer::piece_armorer(std::uint64_t offset, std::size_t size)
    : head_left_((bytes_per_line - offset % bytes_per_line) % bytes_per_line) {
    piece_.lines.reserve(size / bytes_per_line * (columns + 1));
}

void piece_armorer::add(std::string_view bytes) {
    // The bytes owed to the line before, then any line begun in the last part.
    const std::size_t head = std::min(head_left_, bytes.size());
    piece_.head.append(bytes.substr(0, head));
    head_left_ -= head;
    bytes.remove_prefix(head);
    if (!carry_.empty()) {
        const std::size_t taken = std::min(bytes_per_line - carry_.size(), bytes.size());
        carry_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (carry_.size() < bytes_per_line) {
            return;
        }
        append_lines(carry_, piece_.lines);
        carry_.clear();
    }
    const std::size_t whole = bytes.size() / bytes_per_line * bytes_per_line;
    append_lines(bytes.substr(0, whole), piece_.lines);
    carry_.assign(bytes.substr(whole));
}

armored_piece piece_armorer::take() {
    piece_.tail = std::move(carry_);
    carry_.clear();
    return std::move(piece_);
}

std::optional<std::string> decode_full_lines(std::string_view block) {
    std::string bytes(block.size() / (columns + 1) * bytes_per_line, '\0');
    std::size_t size = 0;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::size_t length = end == columns + 1 && block[columns] == '\r' ? columns : end;
        if (length != columns || size + bytes_per_line > bytes.size() ||
            !base64_decode_groups(block.substr(0, columns), &bytes[size])) {
            return std::nullopt;
        }
        size += bytes_per_line;
        block.remove_prefix(end + 1);
    }
    bytes.resize(size);
    return bytes;
}

void armor_writer::add(armored_piece&& piece, text_parts& out) {
    const auto give = [&out](std::string text) {
        if (!text.empty()) {
            out.push_back(std::move(text));
        }
    };
    // The line that the head completes, the piece's own lines, and what the tail completes.
    std::string seam;
    add(piece.head, seam);
    give(std::move(seam));
    give(std::move(piece.lines));
    std::string rest;
    add(piece.tail, rest);
    give(std::move(rest));
}

void armor_writer::add(std::string_view bytes, std::string& out) {
    if (!started_) {
        out += armor_begin;
        out += '\n';
        started_ = true;
    }
    // What is pending first, completed to a whole line, then the whole lines of bytes.
    if (!pending_.empty()) {
        const std::size_t taken = std::min(bytes_per_line - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (pending_.size() < bytes_per_line) {
            return;
        }
        append_lines(pending_, out);
        pending_.clear();
    }
    const std::size_t whole = bytes.size() / bytes_per_line * bytes_per_line;
    append_lines(bytes.substr(0, whole), out);
    pending_.assign(bytes.substr(whole));
}

void armor_writer::finish(std::string& out) {
    add("", out);
    append_lines(pending_, out);
    pending_.clear();
    out += armor_end;
    out += '\n';
}

bool armor_reader::add(std::string_view text, std::string& out) {
    while (!failed_ && !text.empty()) {
        if (state_ == state::leading) {
            // Whitespace before the first line is passed over.
            const std::size_t start = text.find_first_not_of(" \t\r\n");
            text.remove_prefix(std::min(start, text.size()));
            if (start != std::string_view::npos) {
                state_ = state::begin;
            }
            continue;
        }
        if (state_ == state::ended) {
            // Only whitespace may follow the end line.
            failed_ = !is_whitespace(text);
            break;
        }
        const std::size_t end = text.find('\n');
        partial_.append(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A line longer than any armor line, with its CR, is not armor: stop holding it.
        if (partial_.size() > columns + 1) {
            failed_ = true;
        } else if (end != std::string_view::npos) {
            failed_ = !line(partial_, out);
            partial_.clear();
        }
    }
    return !failed_;
}

bool armor_reader::finish() {
    // The end line may lack its line end; any other line left unended is where the file stops.
    if (!failed_ && !partial_.empty()) {
        std::string ignored;
        const bool end_line = line(partial_, ignored) && state_ == state::ended;
        partial_.clear();
        cut_short_ = !end_line;
        failed_ = !end_line;
        return end_line;
    }
    cut_short_ = !failed_ && state_ != state::ended;
    return !failed_ && state_ == state::ended;
}

bool armor_reader::line(std::string_view text, std::string& out) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    switch (state_) {
    case state::leading:
    case state::begin:
        state_ = state::body;
        return text == armor_begin;
    case state::body:
        if (text == armor_end) {
            state_ = state::ended;
            return true;
        }
        // A line shorter than 64 columns, or with padding, is the last of the base64.
        if (text.size() < columns || text.find('=') != std::string_view::npos) {
            state_ = state::last_seen;
        }
        if (text.empty() || text.size() > columns) {
            return false;
        }
        if (const std::optional<std::string> bytes = base64_decode(text)) {
            out += *bytes;
            return true;
        }
        return false;
    case state::last_seen:
        state_ = state::ended;
        return text == armor_end;
    case state::ended:
        return is_whitespace(text);
    }
    return false;
}

} // namespace rsaencrypt::age
