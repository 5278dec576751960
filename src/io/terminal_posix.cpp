/*
 * Serves the terminal questions and writes on POSIX with plain stdio and isatty, and gives fixed
 * answers where only Windows has work to do.
 */
#include "io/terminal.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace rsaencrypt {

int write_message(std::string_view text) {
    // errno is read only after a short write; text that stdio still buffers can fail later, at the
    // flush.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : errno;
}

void write_error(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

int message_error() {
    // write_message's failures are standard output's own.
    return 0;
}

int console_passphrase(const char*, char*, int) {
    return -1;
}

bool has_terminal() {
    // Opening it fails when the process has no controlling terminal, and O_NOCTTY keeps the probe
    // from acquiring one.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool standard_input_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool argument_is_text(std::string_view) {
    return true;
}

bool standard_output_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool standard_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

const char* end_of_input_keys() {
    return "Ctrl-D";
}

void set_binary_stdout() {
    // POSIX streams never change the bytes.
}

} // namespace rsaencrypt
