#include "io/report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/terminal.hpp"

namespace rsaencrypt {

void note(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

int fail(const char* program, const std::string& message) {
    note(program, message);
    return 1;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "'";
    for (const char c : text.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte >= 127 || byte == '\'' || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + (text.size() > shown ? "...'" : "'");
}

int finish_stdout(const char* program, const char* what) {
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
