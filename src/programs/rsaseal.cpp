// rsaseal WORD... FILE, or rsaseal FILE with the message on standard input: seals the message,
// of any size, for the built-in public key into FILE as an armored age file (age-encryption.org
// v1, one ssh-rsa recipient), which rsadecrypt and `age -d` open. The padded sibling of
// rsaencrypt: the same grammar, key and file handling.
#include <string>

#include <gmpxx.h>

#include "age/chacha20poly1305.hpp"
#include "age/encrypt.hpp"
#include "age/primitives.hpp"
#include "age/workers.hpp"
#include "builtin_key/key.hpp"
#include "core/wiping_numbers.hpp"
#include "io/core_dump.hpp"
#include "io/input_file.hpp"
#include "io/output_file.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsaseal";
// What is read and written at a time: memory stays at a few of these, whatever the size.
constexpr std::size_t piece_size = 4 * age::chunk_size;

// Through the console writer, as rsaencrypt's.
int usage(const char* name) {
    write_message(std::string("Type the message you want sealed followed by the filename where "
                              "you want to store it.\n"
                              "Ex.: ") +
                  name +
                  " Code this message sealed.age (the filename alone seals standard input)\n");
    return finish_stdout(program, "the usage text");
}

// Writes the parts in order and empties them, the small ones together: 0 or an errno.
int write_parts(output_file& out, age::text_parts& parts) {
    std::string small;
    for (const std::string& part : parts) {
        if (part.size() < 4096) {
            small += part;
            continue;
        }
        if (int error = small.empty() ? 0 : out.write(small);
            error != 0 || (error = out.write(part)) != 0) {
            return error;
        }
        small.clear();
    }
    parts.clear();
    return small.empty() ? 0 : out.write(small);
}

// Seals standard input into out, piece by piece.
int seal_standard_input(age::file_sealer& sealer, output_file& out) {
    // Someone typing the message would otherwise wait on a silent program.
    if (standard_input_is_terminal()) {
        note(program, std::string("type the message, then ") + end_of_input_keys() +
                          " at the start of a line to end it");
    }
    input_stream in;
    secret piece;
    age::text_parts sealed;
    int error = in.open("-");
    while (error == 0 && (error = in.read(piece, piece_size)) == 0 && !piece.empty()) {
        sealer.add(std::move(piece), sealed);
        if (const int failed = write_parts(out, sealed)) {
            return fail(program, cannot("write", out.path(), failed));
        }
    }
    wipe(piece);
    if (error != 0) {
        return fail(program, std::string("cannot read standard input: ") + error_text(error));
    }
    sealer.finish(sealed);
    if (int failed = write_parts(out, sealed); failed != 0 || (failed = out.commit()) != 0) {
        return fail(program, cannot("write", out.path(), failed));
    }
    return 0;
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (const int error = forbid_core_dumps()) {
        return fail(program, std::string("cannot keep the message out of a core dump: ") +
                                 error_text(error));
    }
    // The file key passes through GMP's numbers in the OAEP step.
    wipe_freed_numbers();
    if (!age::start_primitives()) {
        return fail(program, "cannot start libsodium");
    }
    // An empty argument vector has no name to show.
    if (argc < 2) {
        return usage(argc > 0 ? argv[0] : "(null)");
    }
    const std::string path = argv[argc - 1];

    output_file out(path);
    if (const int error = out.open()) {
        return fail(program, cannot("write", path, error));
    }
    age::file_sealer sealer({mpz_class(modulus_text), mpz_class(exponent_text)},
                            age::chacha20poly1305_sodium, age::machine_workers);
    if (!sealer.ready()) {
        return fail(program, "cannot use the built-in key: too small for RSA-OAEP");
    }
    if (argc == 2) {
        return seal_standard_input(sealer, out);
    }

    // The words as echo prints them.
    std::string message;
    for (int i = 1; i < argc - 1; ++i) {
        message += std::string(i > 1 ? " " : "") + argv[i];
    }
    message += '\n';
    age::text_parts sealed;
    sealer.add(message, sealed);
    wipe(message);
    sealer.finish(sealed);
    if (int error = write_parts(out, sealed); error != 0 || (error = out.commit()) != 0) {
        return fail(program, cannot("write", path, error));
    }
    return 0;
}

} // namespace rsaencrypt
