/*
 * Turns a failure into one line on standard error and the status 1, with the reason taken from the
 * errno text.
 */
#include "report.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

int fail(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

int finish_stdout(const char* program, const char* what) {
    // ferror also catches a write that failed earlier, even if this flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail(program, std::string("cannot write ") + what + ": " + std::strerror(errno));
    }
    return 0;
}

std::string cannot(const char* verb, const std::string& path, int error) {
    return std::string("cannot ") + verb + " '" + path + "': " + std::strerror(error);
}
