// The opener's payload stage: the sealed chunks cut into runs, each opened by a job on the
// pipeline and given out in order. It takes either the pieces read, as they are (a binary
// payload's bytes, or an armored one's whole lines, which one job decodes and opens), or bytes
// that the caller's armor reader decoded, copied into runs. It gives out the opened text in
// parts and the first stream fault. It hands one thing back: when a run of lines was not all
// whole lines, or the pieces end, the armor from that run's first line on, for the caller's
// reader to read line by line and give back decoded; the stage goes on from that run's counter,
// the bytes of its first line that the run before took, and those decoded before its lines.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/chacha20poly1305.hpp"
#include "age/piece_queue.hpp"
#include "age/pipeline.hpp"
#include "age/stream.hpp"
#include "core/secret.hpp"

namespace rsaencrypt::age {

// Runs in flight, on any number of workers: the one being written, the next (watching for its
// turn) and two opening keep the writing going; more only push runs out of the caches before
// they are written (into tmpfs, 4 took 0.8-0.9 of the time of 6 or 24, and 3 more than 4). So
// no more workers open than that, unless RSAENCRYPT_WORKERS says.
constexpr unsigned runs_in_flight = 4;

// What a file opens to, in the parts the jobs gave out: moved, never copied.
using opened_text = std::vector<secret>;

class payload_runs {
  public:
    // key: the payload's, from its nonce. writer: where the jobs write what they open, in
    // order, or null for the text to be given out in parts. With one worker, the text is
    // given out in parts all the same: the caller writes while the worker opens.
    payload_runs(const aead_cipher& cipher, std::shared_ptr<const secret> key,
                 shared_workers& workers, std::shared_ptr<ordered_writer> writer);
    ~payload_runs();
    payload_runs(const payload_runs&) = delete;
    payload_runs& operator=(const payload_runs&) = delete;

    // Bytes decoded by the caller, copied into runs: before the pieces, and after a hand back.
    void add_decoded(std::string_view bytes, opened_text& out);
    // Once: from here on the payload comes in the pieces read (add), its bytes or, armored
    // (lines), its lines from the start of one, after the bytes given decoded.
    void take_pieces(bool lines);
    // Whether add takes the pieces: false before take_pieces, and after a hand back.
    bool takes_pieces() const { return input_ != input::decoded; }
    // A piece read, kept for the jobs as it is, not copied.
    void add(std::shared_ptr<const secret> piece, opened_text& out);
    // The pieces end in armor: the runs of lines open, and the lines after them are handed back.
    void end_lines(opened_text& out);
    // The end of the payload: the rest, as its final run.
    void finish(opened_text& out);

    // Hands the opened text to out, in order: all of it, or that of the jobs done.
    void take_done(bool all, opened_text& out);
    // The armor handed back, once: to read line by line, its bytes given to add_decoded.
    std::optional<std::string> take_armor_left();
    stream_fault fault() const { return fault_; }
    // Whether the writer failed: then nothing more is opened or written.
    bool write_failed() const { return write_failed_; }
    // After a fault of the caller's: the work given is not wanted.
    void drop_queued();

  private:
    // A run of chunks opened by a job: from whole armor lines (in starts_), irregular when they
    // were not all whole.
    struct opened_run {
        opened_chunks opened;
        bool lines = false;
        bool irregular = false;
        bool write_failed = false;
    };
    // Where a run of whole armor lines began, to read on line by line from there.
    struct run_start {
        std::uint64_t at;
        std::size_t skip;
        std::uint64_t counter;
        std::shared_ptr<const std::string> prefix;
    };

    void give_run(bool final, opened_text& out);
    void give_lines(opened_text& out);
    void give_bytes(bool final, opened_text& out);
    void use_run(opened_run& run, opened_text& out);
    void hand_back(const run_start& from);
    bool stopped() const { return fault_ != stream_fault::none || write_failed_; }
    // A job's share of the writing, given with it: no writer for its text to be given out.
    struct write_turn {
        std::shared_ptr<ordered_writer> writer;
        std::uint64_t ticket = 0;
        // On the job's thread: writes opened in its turn, then frees (and so wipes) the text
        // there. Whether the writer failed.
        bool write(opened_chunks& opened) const;
    };
    // The turn of the job given next: once there is one worker, the caller writes from then on.
    write_turn next_turn() const;

    const aead_cipher& cipher_;
    std::shared_ptr<const secret> key_; // shared with the jobs
    shared_workers& workers_;
    std::shared_ptr<ordered_writer> writer_; // shared with the jobs
    enum class input { decoded, bytes, lines } input_ = input::decoded;
    std::string sealed_; // decoded: the bytes not yet given to a job
    std::uint64_t counter_ = 0;
    stream_fault fault_ = stream_fault::none;
    bool write_failed_ = false;
    std::optional<std::string> armor_left_;
    // The pieces read, each job decoding and opening its own, so that this thread copies none.
    piece_queue queued_;
    std::uint64_t next_ = 0; // the position of the next job's first byte or line
    std::size_t skip_ = 0;   // armored: bytes of that line the run before took, not to open twice
    std::size_t line_size_ = 0;                 // armored: 65, or 66 with CR LF
    std::shared_ptr<const std::string> prefix_; // armored: bytes decoded before the lines
    std::deque<run_start> starts_;              // armored: of the jobs in flight
    ordered_jobs<opened_run> jobs_;
};

} // namespace rsaencrypt::age
