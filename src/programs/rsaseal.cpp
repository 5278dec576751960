// rsaseal WORD... FILE, or rsaseal FILE with the message on standard input: seals the message
// with RSA-OAEP (SHA-256) under the built-in public key and writes its base64, one line, to
// FILE. The padded sibling of rsaencrypt: the same grammar, key and file handling.
#include <cerrno>
#include <cstdio>
#include <string>

#include <gmpxx.h>

#include "builtin_key/key.hpp"
#include "core/base64.hpp"
#include "io/input_file.hpp"
#include "io/output_file.hpp"
#include "io/report.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/oaep.hpp"
#include "libcrypto/rsa_key.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsaseal";

int usage(const char* name) {
    std::fputs("Type the message you want sealed followed by the filename where you want to "
               "store it.\n"
               "Ex.: ",
               stdout);
    std::fputs(name, stdout);
    std::fputs(" Code this message sealed.txt (the filename alone seals standard input)\n", stdout);
    return finish_stdout(program, "the usage text");
}

int too_long(std::size_t capacity) {
    return fail(program, "cannot seal the message: too long for the key; up to " +
                             std::to_string(capacity) + " bytes fit");
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
    }
    // An empty argument vector has no name to show.
    if (argc < 2) {
        return usage(argc > 0 ? argv[0] : "(null)");
    }
    const std::string path = argv[argc - 1];

    const rsa_key key = public_key_from(mpz_class(modulus_text), mpz_class(exponent_text));
    if (!key) {
        return fail(program, "cannot use the built-in key: libcrypto failed");
    }
    const std::size_t capacity = oaep_capacity(key.get());

    // The message: the words as echo prints them, or standard input exactly as given.
    std::string message;
    if (argc == 2) {
        if (const int error = read_file("-", message, capacity)) {
            cleanse(message);
            return error == EFBIG ? too_long(capacity)
                                  : fail(program, std::string("cannot read standard input: ") +
                                                      error_text(error));
        }
    } else {
        for (int i = 1; i < argc - 1; ++i) {
            message += std::string(i > 1 ? " " : "") + argv[i];
        }
        message += '\n';
        if (message.size() > capacity) {
            cleanse(message);
            return too_long(capacity);
        }
    }

    output_file out(path);
    if (const int error = out.open()) {
        cleanse(message);
        return fail(program, cannot("write", path, error));
    }
    const std::optional<std::string> sealed = oaep_encrypt(key.get(), message);
    cleanse(message);
    if (!sealed) {
        return fail(program, "cannot seal the message: libcrypto failed");
    }
    if (const int error = out.write_and_commit(base64_encode(*sealed) + "\n")) {
        return fail(program, cannot("write", path, error));
    }
    return 0;
}

} // namespace rsaencrypt
