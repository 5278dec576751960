// rsaencrypt: encrypts the message words under the built-in public key and writes the
// ciphertext, in decimal, to the file named by the last argument.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "builtin_key/key.hpp"
#include "core/ciphertext.hpp"
#include "core/fastpowmod.hpp"
#include "core/pack.hpp"
#include "io/core_dump.hpp"
#include "io/output_file.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsaencrypt";

// Through the console writer, which shows a folder's name outside ASCII as it is; a failure
// is finish_stdout's to report.
int usage(const char* name) {
    write_message(std::string("Type the message you want coded followed by"
                              "the filename where you want to store it.\n"
                              "Ex.: ") +
                  name + " Code this message code.txt\n");
    return finish_stdout(program, "the usage text");
}

int refuse(const packed& message, const std::vector<std::string_view>& words, const mpz_class& n) {
    if (message.fault == pack_fault::not_ascii) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", message.byte);
        return fail(program, "cannot encrypt " + quoted(words[message.word]) + ": byte " + byte +
                                 " is not 7-bit ASCII");
    }
    return fail(program, "cannot encrypt the message: too long for the key; up to " +
                             std::to_string(fitting_length(n)) +
                             " characters fit, counting a space after each word");
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (const int error = forbid_core_dumps()) {
        return fail(program, std::string("cannot keep the message out of a core dump: ") +
                                 error_text(error));
    }
    // An empty argument vector has no name to show.
    if (argc < 2) {
        return usage(argc > 0 ? argv[0] : "(null)");
    }

    const mpz_class n(modulus_text);
    const mpz_class e(exponent_text);

    // Every argument but the last is a message word; the last is always the file name.
    const std::vector<std::string_view> words(argv + 1, argv + argc - 1);
    const std::string path = argv[argc - 1];

    // Refuse a message that could not be decrypted back before the file is touched.
    const packed message = pack(words, n);
    if (message.fault != pack_fault::none) {
        return refuse(message, words, n);
    }

    output_file out(path);
    if (const int error = out.open()) {
        return fail(program, cannot("write", path, error));
    }
    const mpz_class ciphertext = fastpowmod(message.plaintext, e, n);
    if (const int error = out.write_and_commit(format_ciphertext(ciphertext))) {
        return fail(program, out.failure(error));
    }
    return 0;
}

} // namespace rsaencrypt
