// A line on standard error that says how far long work has come, for someone watching a
// terminal: "rsaseal: 1.2 GB of 4.3 GB (28%), 950 MB/s, 3 s left", rewritten in place, shown
// only once the work has lasted a second, and cleared when it ends. Nothing where standard
// error is not a terminal, so that logs and scripts see only the error lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rsaencrypt {

class progress {
  public:
    // total: the bytes the work reads in all, or 0 where that is not known; shown: whether the
    // line may appear at all (standard error a terminal, and nothing else on it to disturb).
    progress(const char* program, std::uint64_t total, bool shown);
    ~progress() { clear(); }
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // count more bytes done; cheap enough to call for every piece.
    void advance(std::uint64_t count);
    // Removes the line, before an error line or at the end.
    void clear();

  private:
    std::string line(double seconds) const;

    const char* program_;
    std::uint64_t total_;
    bool shown_;
    std::uint64_t done_ = 0;
    std::size_t width_ = 0; // of the line on the terminal, 0 when none is
    std::chrono::steady_clock::time_point start_, next_;
};

// Whether a progress line may show: standard error is a terminal that neither the input nor
// the output of the work is.
bool progress_wanted(bool input_on_terminal, bool output_on_terminal);

} // namespace rsaencrypt
