/*
 * Assigns the result only after a successful read, so a failure leaves the caller's passphrase as
 * it was; text without a newline is taken whole.
 */
#include "io/passphrase_file.hpp"

#include "io/input_file.hpp"

namespace rsaencrypt {

int read_passphrase_file(const std::string& path, secret& passphrase) {
    secret text;
    const int error = read_file(path, text, 64 * 1024);
    if (error == 0) {
        skip_byte_order_mark(text);
        passphrase = text.substr(0, text.find('\n'));
        if (!passphrase.empty() && passphrase.back() == '\r') {
            passphrase.pop_back();
        }
    }
    return error;
}

} // namespace rsaencrypt
