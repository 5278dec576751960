#include "age/decrypt.hpp"

#include <memory>

#include "age/primitives.hpp"
#include "age/stream.hpp"

namespace rsaencrypt::age {

namespace {

constexpr char whitespace[] = " \t\r\n";
// What one job decodes: enough to keep every worker busy, little enough that memory stays small
// with all of them in flight.
constexpr std::size_t block_size = 256 * 1024;

error from(stream_fault fault) {
    switch (fault) {
    case stream_fault::none:
        return error::none;
    case stream_fault::damaged:
        return error::payload_damaged;
    case stream_fault::truncated:
        return error::payload_truncated;
    case stream_fault::cut_or_damaged:
        return error::payload_cut_or_damaged;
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
    // The start of the version line alone: a binary file cut short, or one to read on.
    if (!start.empty() && std::string_view(version_prefix).rfind(start, 0) == 0) {
        return file_form::need_more;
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

namespace {

// Appends the parts to out, in order.
void join(opened_text& parts, secret& out) {
    for (secret& part : parts) {
        out += part;
    }
    parts.clear();
}

} // namespace

error file_opener::add(std::string_view bytes, secret& out) {
    opened_text parts;
    const error result = add(std::make_shared<const secret>(bytes), parts);
    join(parts, out);
    return result;
}

error file_opener::add(secret&& piece, opened_text& out) {
    return add(std::make_shared<const secret>(std::move(piece)), out);
}

error file_opener::finish(secret& out) {
    opened_text parts;
    const error result = finish(parts);
    join(parts, out);
    return result;
}

void file_opener::write_to(std::function<bool(std::string_view text)> write) {
    writer_ = std::make_shared<ordered_writer>(std::move(write));
}

bool file_opener::stop_writing() {
    if (!writer_) {
        return false;
    }
    writer_->skip_given();
    return writer_->failed();
}

void file_opener::release(opened_text& written) {
    for (secret& part : written) {
        workers_.release(std::move(part));
    }
    written.clear();
}

error file_opener::add(std::shared_ptr<const secret> piece, opened_text& out) {
    const std::string_view bytes = *piece;
    if (failed() || bytes.empty()) {
        return failure();
    }
    if (payload_ && payload_->takes_pieces()) {
        // The payload's pieces go to the jobs as they are.
        payload_->add(std::move(piece), out);
        take_runs(false, out);
        return failure();
    }
    if (!started_) {
        started_ = true;
        // A binary file begins with its version line; anything else must be armor.
        if (bytes[0] != version_prefix[0]) {
            armor_.emplace();
        }
    }
    if (armor_) {
        read_armor(bytes, false, out);
    } else {
        take_binary(bytes, out);
    }
    take_runs(false, out);
    return failure();
}

error file_opener::finish(opened_text& out) {
    if (armor_ && payload_ && payload_->takes_pieces() && !failed()) {
        // The runs of whole lines first; then the last lines, read line by line.
        payload_->end_lines(out);
        take_runs(true, out);
    }
    if (armor_ && !failed()) {
        read_armor("", true, out);
        take_blocks(true, out);
        if (!failed() && !armor_->finish()) {
            // Without its end line the file stops early: in the header, or in the payload.
            fail(!armor_->cut_short() ? error::malformed_armor
                 : payload_           ? error::payload_truncated
                                      : error::header_cut_short,
                 out);
        }
    }
    if (failed()) {
        return failure();
    }
    if (!payload_) {
        // The file ends in its header, or in the payload's nonce, which is read with it.
        fail(error::header_cut_short, out);
    } else {
        payload_->finish(out);
    }
    return failure();
}

error file_opener::failure() const {
    return error_ == error::none && payload_ ? from(payload_->fault()) : error_;
}

void file_opener::read_armor(std::string_view text, bool all, opened_text& out) {
    while (!failed() && !line_by_line_ && !armor_->in_body() && !text.empty()) {
        // Line by line up to the body: whitespace, then the begin line.
        const std::size_t end = text.find('\n');
        const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
        if (!armor_->add(text.substr(0, taken), decoded_)) {
            fail(error::malformed_armor, out);
        }
        text.remove_prefix(taken);
    }
    if (failed()) {
        return;
    }
    if (line_by_line_) {
        // After a block that was not all whole lines: the blocks given before it, then the rest.
        take_blocks(true, out);
        text_ += text;
        read_by_line(text_, out);
        text_.clear();
        return;
    }
    // The body in blocks of whole lines, decoded on the workers, until the payload begins.
    text_ += text;
    if (payload_ && !all) {
        take_blocks(true, out);
        if (!failed() && !line_by_line_) {
            // The text after the last block begins a line: from it on, the pieces read go to
            // the payload's jobs as they are.
            payload_->take_pieces(true);
            auto first = std::make_shared<const secret>(text_);
            wipe(text_);
            payload_->add(std::move(first), out);
        }
        return;
    }
    while (!failed() && !text_.empty() && (all || text_.size() >= block_size)) {
        const std::size_t end = text_.rfind('\n');
        const std::size_t cut = all || end == std::string::npos ? text_.size() : end + 1;
        // The block moves to the job; only the part line after it is copied.
        std::string block = std::move(text_);
        text_ = block.substr(cut);
        block.resize(cut);
        give_block(std::move(block), out);
    }
}

void file_opener::read_by_line(std::string_view text, opened_text& out) {
    if (failed()) {
        return;
    }
    const bool taken = armor_->add(text, decoded_);
    // The lines before a fault first: they may open the header.
    take_binary(decoded_, out);
    decoded_.clear();
    if (!taken) {
        fail(error::malformed_armor, out);
    }
}

bool file_opener::read_armor_left(opened_text& out) {
    // The armor the payload handed back, from a run that was not all whole lines or after the
    // last run, read on line by line.
    std::optional<std::string> left = payload_->take_armor_left();
    if (!left) {
        return false;
    }
    line_by_line_ = true;
    read_by_line(*left, out);
    return true;
}

void file_opener::give_block(std::string block, opened_text& out) {
    auto text = std::make_shared<const std::string>(std::move(block));
    text_jobs_.give_when_room(
        [text = std::move(text)] {
            return decoded_block{text, decode_full_lines(*text)};
        },
        [&](decoded_block done) { use_block(done, out); });
    take_blocks(false, out);
}

void file_opener::take_blocks(bool all, opened_text& out) {
    text_jobs_.take_done(all, [&](decoded_block done) { use_block(done, out); });
}

void file_opener::use_block(const decoded_block& block, opened_text& out) {
    if (failed()) {
        return;
    }
    if (!line_by_line_ && block.bytes) {
        take_binary(*block.bytes, out);
        return;
    }
    // The end of the armor, or a fault in it: the reader takes it, and all after it.
    line_by_line_ = true;
    read_by_line(*block.text, out);
}

void file_opener::take_binary(std::string_view bytes, opened_text& out) {
    if (failed() || bytes.empty()) {
        return;
    }
    if (payload_) {
        payload_->add_decoded(bytes, out);
        return;
    }
    // The header is read and checked once whole, the payload started once its nonce is.
    before_.append(bytes);
    if (header_size_ == 0) {
        header_size_ = finder_.find(before_);
        if (header_size_ == 0) {
            if (before_.size() > header_limit) {
                fail(error::header_too_large, out);
            }
            return;
        }
        if (header_size_ > header_limit) {
            fail(error::header_too_large, out);
            return;
        }
        if (const error failure = open_header(); failure != error::none) {
            fail(failure, out);
            return;
        }
    }
    if (before_.size() < header_size_ + payload_nonce_size) {
        return;
    }
    const std::string_view nonce =
        std::string_view(before_).substr(header_size_, payload_nonce_size);
    payload_.emplace(cipher_, std::make_shared<const secret>(payload_key(file_key_, nonce)),
                     workers_, writer_);
    wipe(file_key_);
    const std::string rest = before_.substr(header_size_ + payload_nonce_size);
    before_.clear();
    before_.shrink_to_fit();
    if (armor_) {
        payload_->add_decoded(rest, out);
        return;
    }
    // A binary payload goes to the jobs in the pieces read from here on.
    payload_->take_pieces(false);
    payload_->add(std::make_shared<const secret>(rest), out);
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

void file_opener::take_runs(bool all, opened_text& out) {
    if (!payload_) {
        return;
    }
    // Once armor is handed back, also the runs of what the reader decodes of it.
    do {
        payload_->take_done(all, out);
    } while (read_armor_left(out));
}

void file_opener::fail(error failure, opened_text& out) {
    // The runs given before the fault open first, as they would one at a time.
    take_runs(true, out);
    if (!failed()) {
        // Armor that breaks once the header opened breaks the payload, not the file's form.
        error_ = failure == error::malformed_armor && payload_ ? error::armor_damaged : failure;
    }
    // Nothing after a fault is given out: the work queued for it is not done.
    if (payload_) {
        payload_->drop_queued();
    } else {
        workers_.drop_queued();
    }
}

stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(secret& piece)>& read,
                              const std::function<bool(std::string_view text)>& write) {
    stream_outcome outcome;
    // Only what is verified is written, in order, the last chunk after the end: by the jobs
    // that opened it, in turn, or here, as the parts given out come.
    const auto counted = [&](std::string_view text) {
        outcome.written += text.size();
        return write(text);
    };
    opener.write_to(counted);
    opened_text message;
    bool parts_failed = false;
    const auto give = [&]() {
        for (const secret& part : message) {
            if (!counted(part)) {
                parts_failed = true;
                break;
            }
        }
        opener.release(message);
        return !parts_failed && !opener.write_failed();
    };
    const auto stopped = [&] {
        outcome.write_failed = opener.stop_writing() || parts_failed;
        return outcome;
    };
    secret piece(first);
    wipe(first);
    for (;;) {
        outcome.failure = opener.add(std::move(piece), message);
        piece = secret();
        if (!give() || outcome.failure != error::none) {
            return stopped();
        }
        if ((outcome.read_error = read(piece)) != 0) {
            return stopped();
        }
        if (piece.empty()) {
            break;
        }
    }
    outcome.failure = opener.finish(message);
    give();
    return stopped();
}

} // namespace rsaencrypt::age
