#include "io/output_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "io/signal_cleanup.hpp"

namespace rsaencrypt {

namespace {

// Six letters that differ between processes and calls, for a temporary's name; the exclusive
// create makes the name safe, so they need only make a clash rare. The clock and the stack's
// randomised address vary between processes without a system call.
std::string unique_suffix(unsigned attempt) {
    const unsigned local = attempt;
    std::uint64_t x =
        reinterpret_cast<std::uintptr_t>(&local) ^ attempt ^
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // splitmix64's finaliser spreads every input bit over the output.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
    x ^= x >> 31;
    std::string out;
    for (int i = 0; i < 6; ++i, x /= 36) {
        out += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
    }
    return out;
}

} // namespace

output_file::~output_file() {
    if (!committed_) {
        abandon(0);
    }
}

int output_file::open_temporary(mode_t mode) {
    // ".NAME.XXXXXX" beside the file, of at most NAME_MAX bytes whatever the file's own name.
    const std::size_t cut = target_.find_last_of(separators);
    const std::string folder = cut == std::string::npos ? "" : target_.substr(0, cut + 1);
    const std::string stem = folder + "." + target_.substr(folder.size()).substr(0, 200) + ".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + unique_suffix(attempt);
        fd_ = create_exclusive(temp_, mode);
        if (fd_ >= 0) {
            remove_on_signal(temp_.c_str());
            return 0;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    temp_.clear();
    return error;
}

} // namespace rsaencrypt
