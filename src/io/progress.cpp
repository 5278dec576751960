/*
 * Counts the bytes done and rewrites one status line in place on standard error. advance adds to
 * the count, checks the clock and has line compose the text from amount and duration. The width
 * last shown links advance and clear: the one pads over a longer earlier line, the other blanks
 * it.
 */
#include "io/progress.hpp"

#include <cstdio>
#include <iterator>

#include "io/terminal.hpp"

namespace rsaencrypt {

namespace {

using namespace std::chrono_literals;

// Silent for the first second, then four lines a second at most.
constexpr auto delay = 1s;
constexpr auto interval = 250ms;

// A count of bytes in the decimal units that disks and dd use: "950 kB", "1.2 GB".
std::string amount(double bytes) {
    const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    unsigned unit = 0;
    // Stops at the last unit, so a larger count stays in PB: 1234567 is divided twice and shows as
    // "1.2 MB", 250000 once as "250 kB".
    for (; bytes >= 1000 && unit + 1 < std::size(units); ++unit) {
        bytes /= 1000;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 || bytes >= 100 ? "%.0f %s" : "%.1f %s", bytes,
                  units[unit]);
    return text;
}

// Seconds as "42 s", "3 min 5 s" or "2 h 10 min".
std::string duration(double seconds) {
    // Rounded before the units are chosen, so 59.6 becomes 60 and shows as "1 min 0 s", never "60
    // s".
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    if (whole < 3600) {
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    }
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

} // namespace

bool progress_wanted(bool input_on_terminal, bool output_on_terminal) {
    return standard_error_is_terminal() && !input_on_terminal && !output_on_terminal;
}

progress::progress(const char* program, std::uint64_t total, bool shown)
    : program_(program), total_(total), shown_(shown), start_(std::chrono::steady_clock::now()),
      next_(start_ + delay) {}

std::string progress::line(double seconds) const {
    std::string text = std::string(program_) + ": " + amount(static_cast<double>(done_));
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    // More done than the announced total drops the share and, below, the time left, whose unsigned
    // subtraction would wrap.
    if (total_ > 0 && done_ <= total_) {
        text += " of " + amount(static_cast<double>(total_)) + " (" +
                std::to_string(done_ * 100 / total_) + "%)";
    }
    text += ", " + amount(rate) + "/s";
    if (total_ > 0 && done_ <= total_ && rate > 0) {
        text += ", " + duration(static_cast<double>(total_ - done_) / rate) + " left";
    }
    return text;
}

void progress::advance(std::uint64_t count) {
    done_ += count;
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) {
        return;
    }
    next_ = now + interval;
    std::string text = line(std::chrono::duration<double>(now - start_).count());
    // Padded over what the last line showed beyond this one.
    const std::size_t width = text.size();
    if (width < width_) {
        text.append(width_ - width, ' ');
    }
    // The width without the padding: those columns are blank already, so a later line need not
    // cover them.
    width_ = width;
    write_error("\r" + text);
}

void progress::clear() {
    // Width 0 means no line is showing, so a second call, such as the destructor's, writes
    // nothing.
    if (width_ > 0) {
        write_error("\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }
}

} // namespace rsaencrypt
