// rsaseal [-o OUTPUT] [INPUT], rsaseal WORD... FILE, rsaseal FILE < INPUT: seals a message of
// any size for the built-in public key, or each built-in recipient, as an armored age file
// (age-encryption.org v1, ssh-rsa and X25519 recipients), which rsadecrypt and `age -d` open. The
// padded sibling of rsaencrypt, with age's command line beside rsaencrypt's; it never replaces a
// file that is not age's.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gmpxx.h>

#include "age/chacha20poly1305.hpp"
#include "age/decrypt.hpp"
#include "age/encrypt.hpp"
#include "age/fingerprint.hpp"
#include "age/pipeline.hpp"
#include "age/primitives.hpp"
#include "builtin_key/recipients.hpp"
#include "core/bech32.hpp"
#include "core/secret.hpp"
#include "core/wiping_numbers.hpp"
#include "io/command_line.hpp"
#include "io/core_dump.hpp"
#include "io/input_file.hpp"
#include "io/message_output.hpp"
#include "io/output_file.hpp"
#include "io/progress.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsaseal";
// What is read and written at a time: memory stays at a few of these, whatever the size.
constexpr std::size_t piece_size = 4 * age::chunk_size;
// Enough of an existing file to tell whether it begins as an age file.
constexpr std::size_t start_size = 64;

constexpr char usage[] =
    "usage: rsaseal [-o OUTPUT] [--] [INPUT]\n"
    "       rsaseal [--] WORD... FILE\n"
    "       rsaseal FILE < INPUT\n"
    "       rsaseal -h | --help | --version\n"
    "\n"
    "Seals a message of any size for the built-in public key as an armored age file, which\n"
    "rsadecrypt and age -d open. With -o (--output), INPUT (standard input when it is - or\n"
    "not given) is sealed into OUTPUT (- for standard output); with no argument, standard\n"
    "input is sealed to standard output when that is not a terminal. Without -o, the words\n"
    "before the last argument are the message, joined as echo joins them, and the last\n"
    "argument is the file (- for standard output); a file alone seals standard input into\n"
    "it. An existing file is replaced only when it is an age file, and only once the new one\n"
    "is whole. --version shows the built-in key's fingerprints.\n";

// Writes the parts in order and empties them, the small ones together: 0 or an errno.
int write_parts(message_output& out, age::text_parts& parts) {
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

// What a run seals and where: the words, or a file or standard input ("-") into output ("-"
// for standard output).
struct request {
    std::optional<secret> words; // as echo prints them
    std::string refused;         // why the words cannot be sealed, or ""
    std::string input = "-";
    std::string output = "-";
};

// The request the operands make, or a fault for the usage line; help set where the bare
// command on a terminal asks for the usage.
std::string read_request(command_line& line, request& into, bool& help) {
    const auto short_name = line.values.find("-o");
    const auto long_name = line.values.find("--output");
    if (short_name != line.values.end() && long_name != line.values.end()) {
        return "give -o or --output once";
    }
    std::vector<std::string>& operands = line.operands;
    if (short_name != line.values.end() || long_name != line.values.end()) {
        into.output = (short_name != line.values.end() ? short_name : long_name)->second;
        if (operands.size() > 1) {
            return "too many arguments: with -o, give one INPUT at most (quote words to seal "
                   "them, or leave out -o)";
        }
        into.input = operands.empty() ? "-" : operands[0];
        return "";
    }
    if (operands.empty()) {
        // A bare command on a terminal is someone asking how it is used.
        help = standard_output_is_terminal();
        return "";
    }
    into.output = operands.back();
    if (operands.size() > 1) {
        // The message's words, wiped where they were parsed.
        secret words;
        for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
            // Half a UTF-16 character (on Windows) would be sealed as bytes that are no UTF-8;
            // the word itself is not shown: it is the message.
            if (!argument_is_text(operands[i]) && into.refused.empty()) {
                into.refused = "cannot seal word " + std::to_string(i + 1) +
                               ": it holds a lone UTF-16 surrogate, half of a character";
            }
            words.append(i > 0 ? " " : "").append(operands[i]);
            wipe(operands[i]);
        }
        into.words = std::move(words.append("\n"));
    }
    return "";
}

// The built-in recipients, in order; nothing when an X25519 one does not decode.
std::optional<std::vector<age::recipient>> builtin_members() {
    std::vector<age::recipient> members;
    for (std::size_t i = 0; i < builtin_recipient_count; ++i) {
        const builtin_recipient& each = builtin_recipients[i];
        if (each.age_text == nullptr) {
            members.emplace_back(
                rsa_public_numbers{mpz_class(each.modulus_text), mpz_class(each.exponent_text)});
        } else if (const auto share = age_x25519_share(each.age_text)) {
            members.emplace_back(*share);
        } else {
            return std::nullopt;
        }
    }
    return members;
}

// The built-in recipients, as a person checks them: an RSA key's tag and fingerprints, an
// X25519 recipient's age1 text; shipped tells whether the one key is the demonstration key
// that ships with the sources.
std::string recipient_lines(bool shipped) {
    std::string lines;
    for (std::size_t i = 0; i < builtin_recipient_count; ++i) {
        const builtin_recipient& each = builtin_recipients[i];
        lines += "recipient: " +
                 (each.age_text != nullptr
                      ? "X25519 " + std::string(each.age_text)
                      : age::describe(age::fingerprints_of(rsa_public_numbers{
                            mpz_class(each.modulus_text), mpz_class(each.exponent_text)}))) +
                 "\n";
    }
    return lines + (shipped ? "note: this is the shipped demonstration key, whose private half "
                              "nobody holds: build with your own key\n"
                            : "");
}

// Refuses an output that would replace a file other than an age file, or the input itself.
std::string check_output(const request& asked, const input_stream* in) {
    if (asked.output == "-") {
        return "";
    }
    std::optional<std::string> start;
    if (const int error = replaced_file_start(asked.output, start_size, start)) {
        return cannot("read", asked.output, error) + " to see whether it is an age file";
    }
    if (in != nullptr) {
        file_system::file_id input{}, output{};
        if (in->identify(input) == 0 && file_system::identify_name(asked.output, output) == 0 &&
            input.device == output.device && input.index == output.index) {
            return quoted(asked.output) + " is both the input and the output";
        }
    }
    if (!start || start->empty()) {
        return "";
    }
    if (age::begins_as_age_file(*start)) {
        return "";
    }
    return quoted(asked.output) + " exists and is not an age file, which rsaseal never " +
           "replaces (to seal it: rsaseal -o OUTPUT " + quoted(asked.output) + ")";
}

// Seals in into out, piece by piece, showing progress where someone watches.
int seal_stream(age::file_sealer& sealer, input_stream& in, const request& asked,
                message_output& out) {
    const bool typed = asked.input == "-" && standard_input_is_terminal();
    // Someone typing the message would otherwise wait on a silent program.
    if (typed) {
        note(program, std::string("type the message, then ") + end_of_input_keys() +
                          " at the start of a line to end it");
    }
    progress shown(program, in.size(),
                   progress_wanted(typed, asked.output == "-" && standard_output_is_terminal()));
    const std::string source = asked.input == "-" ? "standard input" : quoted(asked.input);
    secret piece;
    age::text_parts sealed;
    int error = 0;
    while ((error = in.read(piece, piece_size)) == 0 && !piece.empty()) {
        shown.advance(piece.size());
        sealer.add(std::move(piece), sealed);
        if (const int failed = write_parts(out, sealed)) {
            shown.clear();
            return fail(program, out.failure(failed));
        }
    }
    wipe(piece);
    shown.clear();
    if (error != 0) {
        return fail(program, "cannot read " + source + ": " + error_text(error) +
                                 (out.streams() ? "; discard what was written" : ""));
    }
    sealer.finish(sealed);
    if (int failed = write_parts(out, sealed); failed != 0 || (failed = out.finish()) != 0) {
        return fail(program, out.failure(failed));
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
    const std::optional<std::vector<age::recipient>> members = builtin_members();
    if (!members) {
        return fail(program, "cannot use the built-in recipients: an X25519 one does not decode");
    }
    const bool shipped =
        members->size() == 1 && std::holds_alternative<rsa_public_numbers>(members->front()) &&
        age::fingerprints_of(std::get<rsa_public_numbers>(members->front())).der_sha256 ==
            RSAENCRYPT_SHIPPED_KEY_FINGERPRINT;

    command_line line = parse_command_line(argc, argv, {"-o", "--output"});
    if (const int status =
            settle_command_line(line, program, usage, line.version ? recipient_lines(shipped) : "");
        status >= 0) {
        return status;
    }
    request asked;
    bool help = false;
    if (const std::string fault = read_request(line, asked, help); !fault.empty()) {
        return usage_error(program, fault, usage);
    }
    if (help) {
        write_message(usage);
        return finish_stdout(program, "the usage text");
    }
    if (!asked.refused.empty()) {
        return fail(program, asked.refused);
    }
    // An empty name is no file, not standard output.
    if (asked.output.empty() || (!asked.words && asked.input.empty())) {
        return fail(program, cannot(asked.output.empty() ? "write" : "read", "", ENOENT));
    }
    if (const std::string fault = age::workers_setting_fault(); !fault.empty()) {
        return fail(program, "RSAENCRYPT_WORKERS is " + quoted(std::getenv("RSAENCRYPT_WORKERS")) +
                                 ": " + fault);
    }

    // The input is opened and the output checked before a byte is read or written.
    input_stream in;
    if (!asked.words) {
        if (const int error = in.open(asked.input)) {
            return fail(program, cannot("read", asked.input, error));
        }
    }
    if (const std::string fault = check_output(asked, asked.words ? nullptr : &in);
        !fault.empty()) {
        return fail(program, fault);
    }
    message_output out(asked.output, 0664, false);
    if (const int error = out.open()) {
        return fail(program, out.failure(error));
    }
    if (shipped) {
        note(program, "warning: sealed for the shipped demonstration key, whose private half "
                      "nobody holds; build with your own key to open what is sealed");
    }
    age::file_sealer sealer(*members, age::chacha20poly1305_libcrypto, age::machine_workers);
    if (!sealer.ready()) {
        return fail(program, members->size() == 1
                                 ? "cannot use the built-in key: too small for RSA-OAEP"
                                 : "cannot use the built-in recipients: one is too small for "
                                   "RSA-OAEP or of low order");
    }
    if (!asked.words) {
        return seal_stream(sealer, in, asked, out);
    }
    age::text_parts sealed;
    sealer.add(*asked.words, sealed);
    wipe(*asked.words);
    sealer.finish(sealed);
    if (int error = write_parts(out, sealed); error != 0 || (error = out.finish()) != 0) {
        return fail(program, out.failure(error));
    }
    return 0;
}

} // namespace rsaencrypt
