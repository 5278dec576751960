#include "age/decrypt.hpp"

#include <memory>

#include "age/primitives.hpp"
#include "core/base64.hpp"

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

// Armor lines of 64 columns hold 48 bytes.
constexpr std::size_t line_columns = 64;
constexpr std::size_t line_bytes = 48;

// Decodes a line of 64 columns and the line end that line_size says into out (48 bytes); false
// when it is not one.
bool decode_line(std::string_view line, std::size_t line_size, char* out) {
    const bool ended =
        line.back() == '\n' && (line_size == line_columns + 1 || line[line_columns] == '\r');
    return ended && base64_decode_groups(line.substr(0, line_columns), out);
}

// Opens a run of chunks from whole armor lines: the bytes decoded before them (or none), then
// need bytes of the lines after skip bytes of the first. The lines, one more after them
// included, must each be 64 columns and the line end that line_size says; false when not.
bool open_lines(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                const std::string* prefix, const std::vector<piece_view>& views, std::size_t skip,
                std::size_t need, std::size_t line_size, opened_chunks& opened) {
    const std::size_t before = prefix != nullptr ? prefix->size() : 0;
    std::size_t lines = 0;
    for (const piece_view& view : views) {
        lines += view.bytes.size();
    }
    lines /= line_size;
    // Ciphertext, no secret: room that is not zeroed first. Not kept by the thread: on Windows
    // a thread's own objects with destructors are not safe as it ends.
    const std::size_t room_size = before + lines * line_bytes;
    const std::unique_ptr<char[]> room(new char[room_size]);
    if (prefix != nullptr) {
        prefix->copy(room.get(), before);
    }
    // Each line where it lies; one across two pieces copied whole first.
    char* to = room.get() + before;
    std::string across;
    for (const piece_view& view : views) {
        std::string_view text = view.bytes;
        if (!across.empty()) {
            const std::size_t taken = std::min(line_size - across.size(), text.size());
            across.append(text.substr(0, taken));
            text.remove_prefix(taken);
            if (across.size() < line_size) {
                continue;
            }
            if (!decode_line(across, line_size, to)) {
                return false;
            }
            to += line_bytes;
            across.clear();
        }
        for (; text.size() >= line_size; text.remove_prefix(line_size), to += line_bytes) {
            if (!decode_line(text.substr(0, line_size), line_size, to)) {
                return false;
            }
        }
        across.assign(text);
    }
    const std::string_view sealed =
        std::string_view(room.get(), room_size).substr(0, before + skip + need);
    opened =
        open_chunks(cipher, key, counter, prefix != nullptr ? sealed : sealed.substr(skip), false);
    return true;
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

void file_opener::release(opened_text& written) {
    for (secret& part : written) {
        workers_.release(std::move(part));
    }
    written.clear();
}

error file_opener::add(std::shared_ptr<const secret> piece, opened_text& out) {
    const std::string_view bytes = *piece;
    if (error_ != error::none || bytes.empty()) {
        return error_;
    }
    if (in_pieces_) {
        // The payload's pieces go to the jobs as they are.
        queued_.push(std::move(piece));
        if (armor_) {
            give_lines(out);
        } else {
            give_bytes(false, out);
        }
        take_runs(false, out);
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

error file_opener::finish(opened_text& out) {
    if (in_pieces_ && error_ == error::none) {
        if (!armor_) {
            // The rest of the payload ends it.
            give_bytes(true, out);
            take_runs(true, out);
            return error_;
        }
        // The runs of whole lines first; then the last lines, read line by line.
        take_runs(true, out);
        if (in_pieces_ && error_ == error::none) {
            read_on_by_line({next_, skip_, counter_, prefix_}, out);
        }
    }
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

void file_opener::read_armor(std::string_view text, bool all, opened_text& out) {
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
    // The body in blocks of whole lines, decoded on the workers, until the payload begins.
    text_ += text;
    if (payload_key_ && !all) {
        take_blocks(true, out);
        if (error_ == error::none && !line_by_line_) {
            start_lines(out);
        }
        return;
    }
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

void file_opener::take_binary(std::string_view bytes, opened_text& out) {
    if (error_ != error::none || bytes.empty()) {
        return;
    }
    if (payload_key_) {
        // Bytes of a line that a run of whole lines took already.
        const std::size_t skipped = std::min(skip_, bytes.size());
        bytes.remove_prefix(skipped);
        skip_ -= skipped;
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
    if (armor_) {
        take_binary(rest, out);
        return;
    }
    // A binary payload goes to the jobs in the pieces read from here on.
    in_pieces_ = true;
    queued_.push(std::make_shared<const secret>(rest));
    give_bytes(false, out);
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

void file_opener::give_run(bool final, opened_text& out) {
    const std::size_t size = sealed_.size();
    auto text = std::make_shared<const std::string>(std::move(sealed_));
    sealed_ = std::string();
    sealed_.reserve(run_size);
    payload_jobs_.give_when_room(
        [cipher = &cipher_, key = payload_key_, counter = counter_, text = std::move(text), final] {
            return opened_run{open_chunks(*cipher, *key, counter, *text, final)};
        },
        [&](opened_run done) { use_run(done, out); });
    counter_ += (size + sealed_chunk_size - 1) / sealed_chunk_size;
}

void file_opener::start_lines(opened_text& out) {
    // The text after the last block begins a line; what was decoded before it, the bytes of
    // the first run.
    in_pieces_ = true;
    next_ = queued_.end();
    skip_ = 0;
    prefix_ = std::make_shared<const std::string>(std::move(sealed_));
    sealed_.clear();
    queued_.push(std::make_shared<const secret>(text_));
    wipe(text_);
    give_lines(out);
}

void file_opener::give_lines(opened_text& out) {
    while (in_pieces_ && error_ == error::none) {
        if (line_size_ == 0) {
            // The first line says how lines end: LF, or CR LF.
            if (queued_.end() <= next_ + line_columns) {
                return;
            }
            line_size_ =
                queued_.at(next_ + line_columns) == '\r' ? line_columns + 2 : line_columns + 1;
        }
        // The lines that hold the run, and one more, which says that more follows it.
        const std::size_t need = run_size - (prefix_ ? prefix_->size() : 0);
        const std::size_t lines = (skip_ + need + line_bytes - 1) / line_bytes;
        const std::uint64_t end = next_ + (lines + 1) * line_size_;
        if (queued_.end() < end) {
            return;
        }
        if (!payload_jobs_.has_room()) {
            opened_run done = payload_jobs_.take();
            use_run(done, out);
            continue;
        }
        payload_jobs_.give([cipher = &cipher_, key = payload_key_, counter = counter_,
                            prefix = prefix_, views = queued_.views(next_, end), skip = skip_, need,
                            size = line_size_] {
            opened_run done;
            done.lines = true;
            done.irregular = !open_lines(*cipher, *key, counter, prefix.get(), views, skip, need,
                                         size, done.opened);
            return done;
        });
        starts_.push_back({next_, skip_, counter_, prefix_});
        next_ += (skip_ + need) / line_bytes * line_size_;
        skip_ = (skip_ + need) % line_bytes;
        counter_ += 4;
        prefix_.reset();
    }
}

void file_opener::give_bytes(bool final, opened_text& out) {
    // Runs of whole chunks with more after them hold no final chunk.
    while (error_ == error::none && (final || queued_.end() - next_ > run_size)) {
        if (!payload_jobs_.has_room()) {
            opened_run done = payload_jobs_.take();
            use_run(done, out);
            continue;
        }
        const std::uint64_t end = final ? queued_.end() : next_ + run_size;
        payload_jobs_.give([cipher = &cipher_, key = payload_key_, counter = counter_,
                            views = queued_.views(next_, end), final] {
            std::string room;
            return opened_run{open_chunks(*cipher, *key, counter, gathered(views, room), final)};
        });
        counter_ += (end - next_ + sealed_chunk_size - 1) / sealed_chunk_size;
        next_ = end;
        workers_.release(queued_.drop_before(next_));
        final = false;
    }
}

void file_opener::read_on_by_line(const run_start& from, opened_text& out) {
    // From the start of a run of lines: its text as the armor reader reads it, and all after.
    const std::string text = queued_.copy(from.at, queued_.end());
    workers_.drop_queued();
    starts_.clear();
    queued_.clear();
    in_pieces_ = false;
    line_by_line_ = true;
    counter_ = from.counter;
    skip_ = from.skip;
    sealed_ = from.prefix ? *from.prefix : std::string();
    const bool taken = armor_->add(text, decoded_);
    take_binary(decoded_, out);
    decoded_.clear();
    if (!taken) {
        fail(error::malformed_armor, out);
    }
}

void file_opener::take_runs(bool all, opened_text& out) {
    payload_jobs_.take_done(all, [&](opened_run done) { use_run(done, out); });
}

void file_opener::use_run(opened_run& run, opened_text& out) {
    if (error_ != error::none) {
        return;
    }
    if (run.lines) {
        // A run of whole lines: read on line by line from it when its lines were not whole.
        const run_start start = starts_.front();
        starts_.pop_front();
        if (run.irregular) {
            read_on_by_line(start, out);
            return;
        }
        workers_.release(queued_.drop_before(starts_.empty() ? next_ : starts_.front().at));
    }
    if (!run.opened.text.empty()) {
        out.push_back(std::move(run.opened.text));
    }
    error_ = from(run.opened.fault);
    if (error_ != error::none) {
        drop_queued();
    }
}

void file_opener::fail(error failure, opened_text& out) {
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
    starts_.clear();
    queued_.clear();
}

stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(secret& piece)>& read,
                              const std::function<bool(std::string_view text)>& write) {
    stream_outcome outcome;
    secret piece(first);
    wipe(first);
    opened_text message;
    // Only what is verified is given out, piece by piece; the last chunk after the end.
    const auto give = [&]() {
        for (const secret& part : message) {
            if (outcome.write_failed) {
                break;
            }
            outcome.write_failed = !write(part);
            outcome.written += part.size();
        }
        opener.release(message);
        return !outcome.write_failed;
    };
    for (;;) {
        outcome.failure = opener.add(std::move(piece), message);
        piece = secret();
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
