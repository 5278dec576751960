/*
 * Builds one-line error messages and sends them out through note(), which fail() and
 * finish_stdout() build on; cannot() only composes the text, for the caller to pass on.
 */
#include "io/report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/quoting.hpp"
#include "io/terminal.hpp"

namespace rsaencrypt {

void note(const char* program, const std::string& message) {
    write_error(std::string(program) + ": " + message + "\n");
}

int fail(const char* program, const std::string& message) {
    note(program, message);
    return 1;
}

std::string quoted(std::string_view text) {
    // At most 40 of what is shown: a character as it is, or a byte as \xNN.
    constexpr int shown = 40;
    std::string out = "'";
    for (int count = 0; !text.empty() && count < shown; ++count) {
        const std::size_t plain = quoting::plain_length(text);
        if (plain == 0) {
            // Room for the backslash, x, two digits and the closing NUL: a newline becomes \x0a.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
            out += escape;
            text.remove_prefix(1);
        } else {
            out += text.substr(0, plain);
            text.remove_prefix(plain);
        }
    }
    // Text left over after 40 steps is what marks the cut.
    return out + (text.empty() ? "'" : "...'");
}

int finish_stdout(const char* program, const char* what) {
    // Buffered output may fail only at this flush; ferror catches an earlier failure, and
    // message_error() one that never reached the stream.
    const int error = std::fflush(stdout) != 0 || std::ferror(stdout) ? errno : message_error();
    if (error != 0) {
        return fail(program, std::string("cannot write ") + what + ": " + error_text(error));
    }
    return 0;
}

std::string cannot(const char* verb, std::string_view path, int error) {
    return std::string("cannot ") + verb + " " + quoted(path) + ": " + error_text(error);
}

} // namespace rsaencrypt
