#include "age/decrypt.hpp"

#include "age/primitives.hpp"

namespace rsaencrypt::age {

namespace {

constexpr char whitespace[] = " \t\r\n";

error from(stream_fault fault) {
    switch (fault) {
    case stream_fault::none:
        return error::none;
    case stream_fault::damaged:
        return error::payload_damaged;
    case stream_fault::truncated:
        return error::payload_truncated;
    case stream_fault::trailing_data:
        return error::trailing_data;
    }
    return error::payload_damaged;
}

} // namespace

file_form form_of(std::string_view start) {
    if (start.rfind(version_prefix, 0) == 0) {
        return file_form::binary;
    }
    const std::size_t text = start.find_first_not_of(whitespace);
    if (text == std::string_view::npos) {
        return file_form::need_more;
    }
    const std::string_view rest = start.substr(text, sizeof armor_begin - 1);
    if (std::string_view(armor_begin).rfind(rest, 0) != 0) {
        return file_form::other;
    }
    return rest.size() < sizeof armor_begin - 1 ? file_form::need_more : file_form::armored;
}

error file_opener::add(std::string_view bytes, std::string& out) {
    if (error_ != error::none || bytes.empty()) {
        return error_;
    }
    if (!started_) {
        started_ = true;
        // A binary file begins with its version line; anything else must be armor.
        if (bytes[0] != version_prefix[0]) {
            armor_.emplace();
        }
    }
    if (armor_) {
        error_ = armor_->add(bytes, decoded_) ? take(decoded_, out) : error::malformed_armor;
        decoded_.clear();
    } else {
        error_ = take(bytes, out);
    }
    return error_;
}

error file_opener::finish(std::string& out) {
    if (error_ != error::none) {
        return error_;
    }
    if (armor_ && !armor_->finish()) {
        error_ = error::malformed_armor;
    } else if (!payload_) {
        // The file ends in its header, or in the payload's nonce, which is read with it.
        error_ = error::malformed_header;
    } else {
        error_ = from(payload_->finish(out));
    }
    return error_;
}

error file_opener::take(std::string_view bytes, std::string& out) {
    if (payload_) {
        return from(payload_->add(bytes, out));
    }
    // The header is read and checked once whole, the payload started once its nonce is.
    before_.append(bytes);
    if (header_size_ == 0) {
        header_size_ = finder_.find(before_);
        if (header_size_ == 0) {
            return before_.size() > header_limit ? error::header_too_large : error::none;
        }
        if (header_size_ > header_limit) {
            return error::header_too_large;
        }
        if (const error failure = open_header(); failure != error::none) {
            return failure;
        }
    }
    if (before_.size() < header_size_ + payload_nonce_size) {
        return error::none;
    }
    payload_.emplace(cipher_, file_key_,
                     std::string_view(before_).substr(header_size_, payload_nonce_size));
    wipe(file_key_);
    const std::string rest = before_.substr(header_size_ + payload_nonce_size);
    before_.clear();
    before_.shrink_to_fit();
    return from(payload_->add(rest, out));
}

error file_opener::open_header() {
    header read;
    switch (parse_header(std::string_view(before_).substr(0, header_size_), read)) {
    case header_fault::none:
        break;
    case header_fault::unsupported_version:
        return error::unsupported_version;
    case header_fault::malformed:
        return error::malformed_header;
    }
    // The stanzas in order: the first that the identity unwraps gives the file key.
    for (const stanza& each : read.stanzas) {
        unwrapped answer = key_.unwrap(each);
        switch (answer.outcome) {
        case unwrapped::verdict::not_mine:
            continue;
        case unwrapped::verdict::malformed:
            return error::malformed_header;
        case unwrapped::verdict::failed:
            return error::wrong_key;
        case unwrapped::verdict::file_key:
            if (!mac_matches(read, answer.file_key)) {
                return error::wrong_key;
            }
            file_key_ = std::move(answer.file_key);
            return error::none;
        }
    }
    return error::not_for_this_key;
}

stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(std::string& piece)>& read,
                              const std::function<bool(const std::string& text)>& write) {
    stream_outcome outcome;
    std::string piece = std::move(first);
    std::string message;
    // Only what is verified is given out, piece by piece; the last chunk after the end.
    const auto give = [&]() {
        outcome.write_failed = !message.empty() && !write(message);
        outcome.written += message.size();
        message.clear();
        return !outcome.write_failed;
    };
    for (;;) {
        outcome.failure = opener.add(piece, message);
        if (!give() || outcome.failure != error::none) {
            return outcome;
        }
        if ((outcome.read_error = read(piece)) != 0) {
            return outcome;
        }
        if (piece.empty()) {
            break;
        }
    }
    outcome.failure = opener.finish(message);
    give();
    return outcome;
}

} // namespace rsaencrypt::age
