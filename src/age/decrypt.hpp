// Opens an age file, binary or armored, given in pieces: the header read whole (at most
// header_limit bytes), the file key unwrapped by an identity and the header's MAC checked,
// then the payload chunk by chunk, the armor's whole lines decoded and runs of chunks opened on
// the workers, given out in order. What was given out before a fault in the payload was
// verified, but the file as a whole is not: the caller must say so. The same pieces give the
// same text and error whatever the number of workers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/format.hpp"
#include "age/identity.hpp"
#include "age/piece_queue.hpp"
#include "age/pipeline.hpp"
#include "age/stream.hpp"

namespace rsaencrypt::age {

// Why a file did not open, in the order the steps meet them.
enum class error {
    none,
    malformed_armor,        // armored, but not in the strict form
    unsupported_version,    // a version line of another version
    armor_damaged,          // armored, and the armor breaks after the header opened
    malformed_header,       // not a header, or a stanza its identity never makes
    header_cut_short,       // the file ends before its header and the payload's nonce do
    header_too_large,       // no end within header_limit bytes
    not_for_this_key,       // no stanza for the identity
    wrong_key,              // the identity's stanza does not unwrap, or the MAC does not match
    payload_damaged,        // a chunk does not open
    payload_truncated,      // the final chunk is missing
    payload_cut_or_damaged, // the final chunk, shorter than a whole one, does not open
    trailing_data,          // bytes after the final chunk
};

// Whether the file whose first bytes are start is an age file, and in which form: binary from
// its first byte, armored after any whitespace. need_more while start is all whitespace, or
// the beginning of either form's first line.
enum class file_form { binary, armored, other, need_more };
file_form form_of(std::string_view start);
// Whether start is the beginning of an age file, in either form.
inline bool begins_as_age_file(std::string_view start) {
    const file_form form = form_of(start);
    return form == file_form::binary || form == file_form::armored;
}

// What a file opens to, in the parts the jobs gave out: moved, never copied.
using opened_text = std::vector<secret>;

class file_opener {
  public:
    file_opener(const identity& key, const aead_cipher& cipher, unsigned workers = 1)
        : key_(key), cipher_(cipher), workers_(workers), text_jobs_(workers_),
          payload_jobs_(workers_) {}

    // Takes more of the file, appending to out what it opens to so far; after an error,
    // nothing more.
    error add(std::string_view bytes, secret& out);
    // The same, keeping piece itself for the jobs instead of a copy, the text in parts.
    error add(secret&& piece, opened_text& out);
    // The verdict on the whole file, appending to out what its last chunks open to.
    error finish(secret& out);
    error finish(opened_text& out);
    // Frees parts given out, once written, on a worker (which wipes them there).
    void release(opened_text& written);

  private:
    struct decoded_block {
        std::shared_ptr<const std::string> text;
        std::optional<std::string> bytes; // none: not all whole lines, read line by line
    };
    // A run of chunks opened by a job: from whole armor lines (in starts_), irregular when they
    // were not all whole.
    struct opened_run {
        opened_chunks opened;
        bool lines = false;
        bool irregular = false;
    };
    // Where a run of whole armor lines began, to read on line by line from there.
    struct run_start {
        std::uint64_t at;
        std::size_t skip;
        std::uint64_t counter;
        std::shared_ptr<const std::string> prefix;
    };

    error add(std::shared_ptr<const secret> piece, opened_text& out);
    void read_armor(std::string_view text, bool all, opened_text& out);
    void give_block(std::string block, opened_text& out);
    void take_blocks(bool all, opened_text& out);
    void use_block(const decoded_block& block, opened_text& out);
    void take_binary(std::string_view bytes, opened_text& out);
    error open_header();
    void give_run(bool final, opened_text& out);
    void start_lines(opened_text& out);
    void give_lines(opened_text& out);
    void give_bytes(bool final, opened_text& out);
    void read_on_by_line(const run_start& from, opened_text& out);
    void take_runs(bool all, opened_text& out);
    void use_run(opened_run& run, opened_text& out);
    void drop_queued();
    void fail(error failure, opened_text& out);

    const identity& key_;
    const aead_cipher& cipher_;
    bool started_ = false;
    std::optional<armor_reader> armor_;
    bool line_by_line_ = false; // armored: the rest read by the reader alone
    std::string text_;          // armored: text not yet given to a job
    std::string decoded_;       // armored: bytes the reader decoded
    std::string before_;        // the header and the payload's nonce, until both are whole
    header_end_finder finder_;
    std::size_t header_size_ = 0;
    secret file_key_; // from the header's check until the payload's nonce is whole
    std::shared_ptr<const secret> payload_key_;
    std::string sealed_; // the payload's bytes not yet given to a job
    std::uint64_t counter_ = 0;
    error error_ = error::none;
    // Once the payload has begun: its bytes, or its armor's whole lines, in the pieces read,
    // each job decoding and opening its own, so that this thread copies none of them.
    bool in_pieces_ = false;
    piece_queue queued_;
    std::uint64_t next_ = 0;                    // the position of the next job's first byte or line
    std::size_t skip_ = 0;                      // armored: bytes of that line the job before took
    std::size_t line_size_ = 0;                 // armored: 65, or 66 with CR LF
    std::shared_ptr<const std::string> prefix_; // armored: bytes decoded before the lines
    std::deque<run_start> starts_;              // armored: of the jobs in flight
    // The jobs hold what they work on themselves: the threads may outlive the queues.
    shared_workers workers_;
    ordered_jobs<decoded_block> text_jobs_;
    ordered_jobs<opened_run> payload_jobs_;
};

// Opens a whole file through opener: first, the bytes already read, then what read gives
// (0 or an errno; an empty piece at the end), each piece's verified text given to write
// (false once it cannot write). Stops at the first error, read or write failure.
struct stream_outcome {
    error failure = error::none;
    int read_error = 0;
    bool write_failed = false;
    std::uint64_t written = 0; // bytes of message given to write
};
stream_outcome decrypt_stream(file_opener& opener, std::string first,
                              const std::function<int(secret& piece)>& read,
                              const std::function<bool(std::string_view text)>& write);

} // namespace rsaencrypt::age
