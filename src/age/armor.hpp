// age's ASCII armor: strict PEM (RFC 7468) labelled "AGE ENCRYPTED FILE", padded base64 in
// lines of 64 columns, the last one shorter or as long, and LF line ends (which a Windows text
// file makes CR LF). The reader takes either, and nothing before the first line nor after the
// last but whitespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rsaencrypt::age {

constexpr char armor_begin[] = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr char armor_end[] = "-----END AGE ENCRYPTED FILE-----";

// The armor of bytes that stand at offset in the file, made apart from the bytes around them:
// head, the bytes that complete the line before them, and tail, those of a line they do not
// complete, as they are; lines, the whole lines between, encoded, each with its LF.
struct armored_piece {
    std::string head, lines, tail;
};
armored_piece armor_piece(std::string_view bytes, std::uint64_t offset);

// The same for bytes that come in parts, each encoded as it comes, so that a part may live in
// a buffer reused for the next: take() gives what armor_piece gives for all of them at once.
class piece_armorer {
  public:
    // offset: of the first byte in the file; size: of all the bytes, to hold the lines in one
    // buffer.
    piece_armorer(std::uint64_t offset, std::size_t size);
    void add(std::string_view bytes);
    armored_piece take();

  private:
    std::size_t head_left_; // bytes still owed to the line before
    std::string carry_;     // bytes short of a line
    armored_piece piece_;
};

// The bytes of a block of whole armor lines, each exactly 64 characters and its LF or CR LF;
// nothing when any line is not (the last lines and the end line are read line by line).
std::optional<std::string> decode_full_lines(std::string_view block);

// Text to be written in order, in parts: a run's lines move in whole, never copied.
using text_parts = std::vector<std::string>;

class armor_writer {
  public:
    // Appends the text of more bytes to out, whole lines only.
    void add(std::string_view bytes, std::string& out);
    // The same for a piece made by armor_piece, whose head continues the bytes before it; its
    // lines become a part of their own.
    void add(armored_piece&& piece, text_parts& out);
    // Appends the last line and the end line.
    void finish(std::string& out);

  private:
    std::string pending_; // bytes short of a line
    bool started_ = false;
};

class armor_reader {
  public:
    // Takes more text, appending the bytes it decodes to out; false once it is not armor.
    bool add(std::string_view text, std::string& out);
    // False unless the end line was reached.
    bool finish();
    // After a false finish(): whether the text was armor as far as it went, only without its
    // end line (a file cut short), rather than broken.
    bool cut_short() const { return cut_short_; }
    // Whether the next text starts a line of the base64 body, so that a block of whole lines
    // may be decoded apart (decode_full_lines) and the reader go on after it.
    bool in_body() const { return state_ == state::body && partial_.empty() && !failed_; }

  private:
    bool line(std::string_view text, std::string& out);

    std::string partial_; // a line not yet ended
    enum class state { leading, begin, body, last_seen, ended } state_ = state::leading;
    bool failed_ = false;
    bool cut_short_ = false;
};

} // namespace rsaencrypt::age
