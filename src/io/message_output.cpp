/*
 * Sends a message to standard output or an output_file; the constructor's choice, kept as whether
 * file_ has a value, steers each later call.
 */
#include "io/message_output.hpp"

#include <cerrno>
#include <cstdio>

#include "io/report.hpp"
#include "io/terminal.hpp"

namespace rsaencrypt {

message_output::message_output(const std::string& path, unsigned mode, bool as_bytes)
    : as_bytes_(as_bytes) {
    if (!path.empty() && path != "-") {
        file_.emplace(path, mode);
    }
}

int message_output::open() {
    if (file_) {
        const int error = file_->open();
        // Only after open() is there a descriptor to switch to bytes.
        if (error == 0 && as_bytes_) {
            file_->keep_bytes();
        }
        return error;
    }
    set_binary_stdout();
    return 0;
}

int message_output::write(std::string_view text) {
    return file_ ? file_->write(text) : write_message(text);
}

int message_output::finish() {
    if (file_) {
        return file_->commit();
    }
    // The error flag also catches an earlier failed write; EIO keeps a failure from returning 0
    // when errno is 0.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : (errno != 0 ? errno : EIO);
}

std::string message_output::failure(int error) const {
    return file_ ? file_->failure(error) : "cannot write the message: " + error_text(error);
}

} // namespace rsaencrypt
