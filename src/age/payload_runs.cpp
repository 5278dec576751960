#include "age/payload_runs.hpp"

#include <algorithm>
#include <utility>

#include "core/base64.hpp"

namespace rsaencrypt::age {

namespace {

// What one job opens: enough to keep every worker busy, little enough that memory stays small
// with all of them in flight.
constexpr std::size_t run_size = 4 * sealed_chunk_size;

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

bool payload_runs::write_turn::write(opened_chunks& opened) const {
    if (!writer) {
        return false;
    }
    const bool written = writer->write(ticket, opened.text, opened.fault == stream_fault::none);
    opened.text = secret();
    return !written && writer->failed();
}

payload_runs::write_turn payload_runs::next_turn() const {
    if (!writer_ || jobs_.threads() == 1) {
        return {};
    }
    return {writer_, writer_->ticket()};
}

payload_runs::payload_runs(const aead_cipher& cipher, std::shared_ptr<const secret> key,
                           shared_workers& workers, std::shared_ptr<ordered_writer> writer)
    : cipher_(cipher), key_(std::move(key)), workers_(workers), writer_(std::move(writer)),
      jobs_(workers, false, runs_in_flight) {}

payload_runs::~payload_runs() {
    // No job still to run waits for a turn that will not come.
    if (writer_) {
        writer_->skip_given();
    }
}

void payload_runs::add_decoded(std::string_view bytes, opened_text& out) {
    // Bytes of a line that a run of whole lines took already.
    const std::size_t skipped = std::min(skip_, bytes.size());
    bytes.remove_prefix(skipped);
    skip_ -= skipped;
    // Runs of whole chunks with more after them hold no final chunk; each run's bytes are
    // copied once, into the buffer that the job takes.
    while (!bytes.empty() && !stopped()) {
        if (sealed_.size() == run_size) {
            give_run(false, out);
        }
        const std::size_t taken = std::min(run_size - sealed_.size(), bytes.size());
        sealed_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
}

void payload_runs::take_pieces(bool lines) {
    input_ = lines ? input::lines : input::bytes;
    next_ = queued_.end();
    if (lines) {
        // What was decoded before the lines: the bytes of the first run.
        prefix_ = std::make_shared<const std::string>(std::move(sealed_));
        sealed_.clear();
    }
}

void payload_runs::add(std::shared_ptr<const secret> piece, opened_text& out) {
    queued_.push(std::move(piece));
    if (input_ == input::lines) {
        give_lines(out);
    } else {
        give_bytes(false, out);
    }
}

void payload_runs::end_lines(opened_text& out) {
    take_done(true, out);
    if (input_ == input::lines && !stopped()) {
        hand_back({next_, skip_, counter_, prefix_});
    }
}

void payload_runs::finish(opened_text& out) {
    if (input_ == input::bytes) {
        give_bytes(true, out);
    } else {
        give_run(true, out);
    }
    take_done(true, out);
}

void payload_runs::take_done(bool all, opened_text& out) {
    jobs_.take_done(all, [&](opened_run done) { use_run(done, out); });
}

std::optional<std::string> payload_runs::take_armor_left() {
    return std::exchange(armor_left_, std::nullopt);
}

void payload_runs::drop_queued() {
    // Nothing after a fault is given out: the work queued for it is not done.
    workers_.drop_queued();
    if (writer_) {
        writer_->skip_given();
    }
    starts_.clear();
    queued_.clear();
}

void payload_runs::give_run(bool final, opened_text& out) {
    // After a fault, nothing more is opened: a writer would write it.
    if (stopped()) {
        return;
    }
    const std::size_t size = sealed_.size();
    auto text = std::make_shared<const std::string>(std::move(sealed_));
    sealed_ = std::string();
    sealed_.reserve(run_size);
    jobs_.give_when_room(
        [cipher = &cipher_, key = key_, counter = counter_, text = std::move(text), final,
         turn = next_turn()] {
            opened_run done{open_chunks(*cipher, *key, counter, *text, final)};
            done.write_failed = turn.write(done.opened);
            return done;
        },
        [&](opened_run done) { use_run(done, out); });
    counter_ += (size + sealed_chunk_size - 1) / sealed_chunk_size;
}

void payload_runs::give_lines(opened_text& out) {
    while (input_ == input::lines && !stopped()) {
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
        if (!jobs_.has_room()) {
            opened_run done = jobs_.take();
            use_run(done, out);
            continue;
        }
        jobs_.give([cipher = &cipher_, key = key_, counter = counter_, prefix = prefix_,
                    views = queued_.views(next_, end), skip = skip_, need, size = line_size_,
                    turn = next_turn()] {
            opened_run done;
            done.lines = true;
            done.irregular = !open_lines(*cipher, *key, counter, prefix.get(), views, skip, need,
                                         size, done.opened);
            // Lines not all whole write nothing and keep the turn: they are read again.
            if (!done.irregular) {
                done.write_failed = turn.write(done.opened);
            }
            return done;
        });
        starts_.push_back({next_, skip_, counter_, prefix_});
        next_ += (skip_ + need) / line_bytes * line_size_;
        skip_ = (skip_ + need) % line_bytes;
        counter_ += 4;
        prefix_.reset();
    }
}

void payload_runs::give_bytes(bool final, opened_text& out) {
    // Runs of whole chunks with more after them hold no final chunk.
    while (!stopped() && (final || queued_.end() - next_ > run_size)) {
        if (!jobs_.has_room()) {
            opened_run done = jobs_.take();
            use_run(done, out);
            continue;
        }
        const std::uint64_t end = final ? queued_.end() : next_ + run_size;
        jobs_.give([cipher = &cipher_, key = key_, counter = counter_,
                    views = queued_.views(next_, end), final, turn = next_turn()] {
            std::string room;
            opened_run done{open_chunks(*cipher, *key, counter, gathered(views, room), final)};
            done.write_failed = turn.write(done.opened);
            return done;
        });
        counter_ += (end - next_ + sealed_chunk_size - 1) / sealed_chunk_size;
        next_ = end;
        workers_.release(queued_.drop_before(next_));
        final = false;
    }
}

void payload_runs::use_run(opened_run& run, opened_text& out) {
    if (stopped()) {
        return;
    }
    if (run.lines) {
        // A run of whole lines: handed back when its lines were not whole.
        const run_start start = starts_.front();
        starts_.pop_front();
        if (run.irregular) {
            hand_back(start);
            return;
        }
        workers_.release(queued_.drop_before(starts_.empty() ? next_ : starts_.front().at));
    }
    if (!run.opened.text.empty()) {
        out.push_back(std::move(run.opened.text));
    }
    fault_ = run.opened.fault;
    write_failed_ = run.write_failed;
    if (stopped()) {
        drop_queued();
    }
}

void payload_runs::hand_back(const run_start& from) {
    // From the start of a run of lines: its text as the armor reader reads it, and all after;
    // the bytes it decodes come back to be copied into runs.
    armor_left_ = queued_.copy(from.at, queued_.end());
    drop_queued();
    input_ = input::decoded;
    counter_ = from.counter;
    skip_ = from.skip;
    sealed_ = from.prefix ? *from.prefix : std::string();
}

} // namespace rsaencrypt::age
