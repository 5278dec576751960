// age's ASCII armor: strict PEM (RFC 7468) labelled "AGE ENCRYPTED FILE", padded base64 in
// lines of 64 columns, the last one shorter or as long, and LF line ends (which a Windows text
// file makes CR LF). The reader takes either, and nothing before the first line nor after the
// last but whitespace.
#pragma once

#include <string>
#include <string_view>

namespace rsaencrypt::age {

constexpr char armor_begin[] = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr char armor_end[] = "-----END AGE ENCRYPTED FILE-----";

class armor_writer {
  public:
    // Appends the text of more bytes to out, whole lines only.
    void add(std::string_view bytes, std::string& out);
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

  private:
    bool line(std::string_view text, std::string& out);

    std::string partial_; // a line not yet ended
    enum class state { leading, begin, body, last_seen, ended } state_ = state::leading;
    bool failed_ = false;
};

} // namespace rsaencrypt::age
