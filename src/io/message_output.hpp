// Where a decrypted message goes: standard output, as it comes, or a file, whole or not at all
// (an output_file, created mode 0600 since it holds a secret; an existing one keeps its mode).
#pragma once

#include <optional>
#include <string>

#include "io/output_file.hpp"

namespace rsaencrypt {

class message_output {
  public:
    // path empty or "-": standard output.
    explicit message_output(const std::string& path);

    // Each returns 0 or the errno of the failure; after one, a file is left as it was.
    int open();
    int write(const std::string& text);
    // Flushes standard output, or puts the file in place.
    int finish();

    bool is_file() const { return file_.has_value(); }
    // What a failure to write names: the file, quoted, or "the message".
    std::string what() const;

  private:
    std::optional<output_file> file_;
};

} // namespace rsaencrypt
