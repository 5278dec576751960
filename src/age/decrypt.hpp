// Opens an age file, binary or armored, given in pieces: the header read whole (at most
// header_limit bytes), the file key unwrapped by an identity and the header's MAC checked,
// then the payload chunk by chunk (payload_runs: the armor's whole lines decoded and runs of
// chunks opened on the workers, given out in order or written by them in turn). What was given out
// before a fault in the payload was verified, but the file as a whole is not: the caller must say
// so. The same pieces give the same text and error whatever the number of workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/format.hpp"
#include "age/identity.hpp"
#include "age/payload_runs.hpp"
#include "age/pipeline.hpp"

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

class file_opener {
  public:
    file_opener(const identity& key, const aead_cipher& cipher, unsigned workers = 1)
        : key_(key), cipher_(cipher), workers_(workers, runs_in_flight), text_jobs_(workers_) {}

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

    // Before the first add: the payload's text goes to write, in order, on the threads that
    // opened it, not to the parts given out; with one worker, in parts all the same, for the
    // caller to write while the worker opens. write returns false once it cannot write: then
    // nothing more is opened.
    void write_to(std::function<bool(std::string_view text)> write);
    // Whether write failed, as the runs taken so far tell.
    bool write_failed() const { return payload_ && payload_->write_failed(); }
    // Waits for a write under way; after it, nothing given so far is written. Whether a write
    // failed.
    bool stop_writing();

  private:
    struct decoded_block {
        std::shared_ptr<const std::string> text;
        std::optional<std::string> bytes; // none: not all whole lines, read line by line
    };
    error add(std::shared_ptr<const secret> piece, opened_text& out);
    // The first error: the opener's own, else the payload's.
    error failure() const;
    bool failed() const { return failure() != error::none || write_failed(); }
    void read_armor(std::string_view text, bool all, opened_text& out);
    void read_by_line(std::string_view text, opened_text& out);
    bool read_armor_left(opened_text& out);
    void give_block(std::string block, opened_text& out);
    void take_blocks(bool all, opened_text& out);
    void use_block(const decoded_block& block, opened_text& out);
    void take_binary(std::string_view bytes, opened_text& out);
    error open_header();
    void take_runs(bool all, opened_text& out);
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
    error error_ = error::none;
    // The jobs hold what they work on themselves: the threads may outlive the queues.
    shared_workers workers_;
    ordered_jobs<decoded_block> text_jobs_;
    std::shared_ptr<ordered_writer> writer_; // when written to on the threads
    std::optional<payload_runs> payload_;    // once the payload's nonce is read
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
