#include "age/decrypt.hpp"

#include "age/primitives.hpp"

namespace rsaencrypt::age {

namespace {

constexpr char whitespace[] = " \t\r\n";
// What one job decodes or opens: enough to keep every worker busy, little enough that memory
// stays small with all of them in flight.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t run_size = 4 * sealed_chunk_size;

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

error file_opener::add(std::string_view bytes, secret& out) {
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
        read_armor(bytes, false, out);
    } else {
        take_binary(bytes, out);
    }
    take_runs(false, out);
    return error_;
}

error file_opener::finish(secret& out) {
    if (armor_ && error_ == error::none) {
        read_armor("", true, out);
        take_blocks(true, out);
        if (error_ == error::none && !armor_->finish()) {
            // Without its end line the file stops early: in the header, or in the payload.
            fail(!armor_->cut_short() ? error::malformed_armor
                 : payload_key_       ? error::payload_truncated
                                      : error::header_cut_short,
                 out);
        }
    }
    if (error_ != error::none) {
        return error_;
    }
    if (!payload_key_) {
        // The file ends in its header, or in the payload's nonce, which is read with it.
        fail(error::header_cut_short, out);
    } else {
        give_run(true, out);
        take_runs(true, out);
    }
    return error_;
}

void file_opener::read_armor(std::string_view text, bool all, secret& out) {
    while (error_ == error::none && !line_by_line_ && !armor_->in_body() && !text.empty()) {
        // Line by line up to the body: whitespace, then the begin line.
        const std::size_t end = text.find('\n');
        const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
        if (!armor_->add(text.substr(0, taken), decoded_)) {
            fail(error::malformed_armor, out);
        }
        text.remove_prefix(taken);
    }
    if (error_ != error::none) {
        return;
    }
    if (line_by_line_) {
        // After a block that was not all whole lines: the blocks given before it, then the rest.
        take_blocks(true, out);
        text_ += text;
        const bool taken = error_ != error::none || armor_->add(text_, decoded_);
        text_.clear();
        // The lines before a fault first: they may open the header.
        take_binary(decoded_, out);
        decoded_.clear();
        if (!taken) {
            fail(error::malformed_armor, out);
        }
        return;
    }
    // The body in blocks of whole lines, decoded on the workers.
    text_ += text;
    while (error_ == error::none && !text_.empty() && (all || text_.size() >= block_size)) {
        const std::size_t end = text_.rfind('\n');
        const std::size_t cut = all || end == std::string::npos ? text_.size() : end + 1;
        // The block moves to the job; only the part line after it is copied.
        std::string block = std::move(text_);
        text_ = block.substr(cut);
        block.resize(cut);
        give_block(std::move(block), out);
    }
}

void file_opener::give_block(std::string block, secret& out) {
    auto text = std::make_shared<const std::string>(std::move(block));
    text_jobs_.give_when_room(
        [text = std::move(text)] {
            return decoded_block{text, decode_full_lines(*text)};
        },
        [&](decoded_block done) { use_block(done, out); });
    take_blocks(false, out);
}

void file_opener::take_blocks(bool all, secret& out) {
    text_jobs_.take_done(all, [&](decoded_block done) { use_block(done, out); });
}

void file_opener::use_block(const decoded_block& block, secret& out) {
    if (error_ != error::none) {
        return;
    }
    if (!line_by_line_ && block.bytes) {
        take_binary(*block.bytes, out);
        return;
    }
    // The end of the armor, or a fault in it: the reader takes it, and all after it.
    line_by_line_ = true;
    const bool taken = armor_->add(*block.text, decoded_);
    take_binary(decoded_, out);
    decoded_.clear();
    if (!taken) {
        fail(error::malformed_armor, out);
    }
}

void file_opener::take_binary(std::string_view bytes, secret& out) {
    if (error_ != error::none || bytes.empty()) {
        return;
    }
    if (payload_key_) {
        // Runs of whole chunks with more after them hold no final chunk; each run's bytes are
        // copied once, into the buffer that the job takes.
        while (!bytes.empty()) {
            if (sealed_.size() == run_size) {
                give_run(false, out);
            }
            const std::size_t taken = std::min(run_size - sealed_.size(), bytes.size());
            sealed_.append(bytes.substr(0, taken));
            bytes.remove_prefix(taken);
        }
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
    payload_key_ = std::make_shared<const secret>(
        payload_key(file_key_, std::string_view(before_).substr(header_size_, payload_nonce_size)));
    wipe(file_key_);
    const std::string rest = before_.substr(header_size_ + payload_nonce_size);
    before_.clear();
    before_.shrink_to_fit();
    take_binary(rest, out);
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

void file_opener::give_run(bool final, secret& out) {
    const std::size_t size = sealed_.size();
    auto text = std::make_shared<const std::string>(std::move(sealed_));
    sealed_ = std::string();
    sealed_.reserve(run_size);
    payload_jobs_.give_when_room(
        [cipher = &cipher_, key = payload_key_, counter = counter_, text = std::move(text), final] {
            return open_chunks(*cipher, *key, counter, *text, final);
        },
        [&](opened_chunks done) { use_run(done, out); });
    counter_ += (size + sealed_chunk_size - 1) / sealed_chunk_size;
}

void file_opener::take_runs(bool all, secret& out) {
    payload_jobs_.take_done(all, [&](opened_chunks done) { use_run(done, out); });
}

void file_opener::use_run(opened_chunks& run, secret& out) {
    if (error_ == error::none) {
        // Most often out is empty: the text moves instead of being copied.
        if (out.empty()) {
            out.swap(run.text);
        } else {
            out += run.text;
        }
        error_ = from(run.fault);
        if (error_ != error::none) {
            drop_queued();
        }
    }
}

void file_opener::fail(error failure, secret& out) {
    // The runs given before the fault open first, as they would one at a time.
    take_runs(true, out);
    if (error_ == error::none) {
        // Armor that breaks once the header opened breaks the payload, not the file's form.
        error_ = failure == error::malformed_armor && payload_key_ ? error::armor_damaged : failure;
    }
    drop_queued();
}

void file_opener::drop_queued() {
    // Nothing after a fault is given out: the work queued for it is not done.
    workers_.drop_queued();
    text_jobs_.forget();
    payload_jobs_.forget();
}

stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(secret& piece)>& read,
                              const std::function<bool(std::string_view text)>& write) {
    stream_outcome outcome;
    secret piece(first);
    wipe(first);
    secret message;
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
