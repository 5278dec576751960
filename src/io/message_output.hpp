// Where a decrypted or sealed message goes: standard output, as it comes, or a file, whole or
// not at all (an output_file, created mode 0600 for a secret; an existing one keeps its mode).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/output_file.hpp"

namespace rsaencrypt {

class message_output {
  public:
    // path empty or "-": standard output. A new file gets mode (less the umask); as_bytes
    // writes it as bytes, where a text on Windows gets CR LF line ends.
    explicit message_output(const std::string& path, unsigned mode = 0600, bool as_bytes = true);

    // Each returns 0 or the errno of the failure; after one, a file is left as it was.
    int open();
    int write(std::string_view text);
    // Flushes standard output, or puts the file in place.
    int finish();

    bool is_file() const { return file_.has_value(); }
    // Whether what write() is given is seen as it comes (standard output, a FIFO, a descriptor
    // the process has), so that a failure leaves what was written there.
    bool streams() const { return !file_ || file_->streams(); }
    // The line for a failure with errno value error: "cannot write WHAT: reason", WHAT the
    // file, quoted, or "the message", and what became of a file written in part.
    std::string failure(int error) const;

  private:
    std::optional<output_file> file_;
    bool as_bytes_;
};

} // namespace rsaencrypt
