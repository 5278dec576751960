/*
 * Feeds a file given in pieces through optional armor decoding, then header parsing, then chunk
 * opening. add() picks armor from the first byte seen, and take() gathers bytes in before_ until
 * the header and nonce are whole. start_payload() then creates payload_, and later bytes go
 * straight to it. A failure sticks: failed_ makes each later call return false.
 */
#include "age/open.hpp"

#include "age/primitives.hpp"

namespace rsaencrypt::age {

namespace {

// Bounds what is gathered while no header end is found: 1048576 bytes may still wait for more, one
// more fails.
constexpr std::size_t header_limit = 1 << 20;

} // namespace

bool file_opener::add(std::string_view bytes, std::string& out) {
    if (failed_ || bytes.empty()) {
        return !failed_;
    }
    if (!started_) {
        started_ = true;
        if (bytes[0] == '-') {
            armor_.emplace();
        }
    }
    if (armor_) {
        failed_ = !armor_->add(bytes, decoded_) || !take(decoded_, out);
        decoded_.clear();
    } else {
        failed_ = !take(bytes, out);
    }
    return !failed_;
}

bool file_opener::finish(std::string& out) {
    // Without payload_ the input ended inside the header or nonce, or was empty, so that fails
    // too.
    failed_ = failed_ || (armor_ && !armor_->finish()) || !payload_ || !payload_->finish(out);
    return !failed_;
}

bool file_opener::take(std::string_view bytes, std::string& out) {
    if (payload_) {
        return payload_->add(bytes, out);
    }
    // The header and the payload's nonce are gathered whole; what follows them is payload.
    before_.append(bytes);
    if (header_size_ == 0) {
        header_size_ = header_end(before_);
        if (header_size_ == 0) {
            return before_.size() <= header_limit;
        }
    }
    if (before_.size() < header_size_ + payload_nonce_size) {
        return true;
    }
    // Copied out first because start_payload() clears before_. With a 200-byte header, the rest
    // starts at offset 216.
    const std::string rest = before_.substr(header_size_ + payload_nonce_size);
    return start_payload() && payload_->add(rest, out);
}

bool file_opener::start_payload() {
    const std::optional<header> read =
        parse_header(std::string_view(before_).substr(0, header_size_));
    if (!read) {
        return false;
    }
    std::optional<std::string> file_key = unwrap_(read->stanzas);
    if (!file_key || file_key->size() != file_key_size || !mac_matches(*read, *file_key)) {
        if (file_key) {
            wipe(*file_key);
        }
        return false;
    }
    // Must come before the wipe and the clear, as it reads both the file key and the nonce.
    payload_.emplace(*file_key, std::string_view(before_).substr(header_size_, payload_nonce_size));
    wipe(*file_key);
    before_.clear();
    return true;
}

} // namespace rsaencrypt::age
