#include "age/armor.hpp"

#include <algorithm>

#include "core/base64.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t columns = 64;
constexpr std::size_t bytes_per_line = columns / 4 * 3;

// Appends the base64 of bytes to out in lines of 64 columns, each with its LF.
void append_lines(std::string_view bytes, std::string& out) {
    const std::string text = base64_encode(bytes);
    for (std::size_t at = 0; at < text.size(); at += columns) {
        out.append(text, at, columns);
        out += '\n';
    }
}

bool is_whitespace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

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
    // The end line may lack its line end.
    if (!failed_ && !partial_.empty()) {
        std::string ignored;
        failed_ = !line(partial_, ignored);
        partial_.clear();
    }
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
