// rsadecrypt [--passphrase-file FILE] KEY CIPHERTEXT: decrypts a ciphertext written by
// rsaencrypt or rsaseal, or an age file for an ssh-rsa key (- for standard input), with the
// private key in KEY (PEM, or OpenSSH's own format) and prints the message: rsaencrypt's words
// joined by single spaces, the others' exactly as sealed, an age file's as it streams in.
// rsadecrypt --list FILE [KEY]: who an age file is for, as its header claims, with no key.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/chacha20poly1305.hpp"
#include "age/decrypt.hpp"
#include "age/listing.hpp"
#include "age/pipeline.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"
#include "core/secret.hpp"
#include "io/command_line.hpp"
#include "io/core_dump.hpp"
#include "io/input_file.hpp"
#include "io/message_output.hpp"
#include "io/passphrase_file.hpp"
#include "io/progress.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "libcrypto/key_policy.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/rsa_key.hpp"
#include "pkcs11/token_identity.hpp"
#include "private_key/line_formats.hpp"
#include "private_key/private_key.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsadecrypt";

// Far above any ciphertext of one line: a bigger file is not one.
constexpr std::size_t file_limit = 1 << 20;
// What is read and written at a time of an age file, which may have any size.
constexpr std::size_t piece_size = 4 * age::chunk_size;

// What is read at a time from in, the same each time: a piece, or of a shorter file its size and
// a byte more, which finds its end without zeroing (and faulting in) a piece's memory, and
// zeroing it again when it is freed.
std::size_t read_size(const input_stream& in) {
    const std::uint64_t size = in.size();
    return size != 0 && size < piece_size ? static_cast<std::size_t>(size) + 1 : piece_size;
}
// Below this size an age file opens sooner with libsodium's ChaCha20-Poly1305: libcrypto's is
// faster, but its set-up (configuration, providers) costs a millisecond or two, what the
// slower one loses on about 4 MiB on one core.
constexpr std::uint64_t libcrypto_cipher_from = 4 << 20;

constexpr char usage[] =
    "usage: rsadecrypt [-o OUTPUT] [--passphrase-file FILE] [--] KEY.pem CIPHERTEXT\n"
    "       rsadecrypt --list CIPHERTEXT [KEY]\n"
    "       rsadecrypt -h | --help | --version\n"
    "\n"
    "Decrypts CIPHERTEXT, a file written by rsaencrypt or rsaseal or an age file for an\n"
    "ssh-rsa key (- for standard input), with the private key KEY.pem (PEM, or OpenSSH's\n"
    "own format) and prints the message, or writes it to OUTPUT (-o or --output) whole or\n"
    "not at all. The passphrase of an encrypted key is asked for on the terminal, or read\n"
    "from the first line of FILE. KEY.pem may be a pkcs11: URI instead, a key on a token,\n"
    "whose PIN is asked for the same way, or read from the URI's pin-source.\n"
    "--list prints who an age file is for, as its header claims, and whether KEY (a\n"
    "private or public key) is among them; it needs no key and decrypts nothing.\n";

// Writes text, the whole message, to out.
int give_message(message_output& out, std::string_view text) {
    const int error = out.write(text);
    if (const int failed = error != 0 ? error : out.finish()) {
        return fail(program, out.failure(failed));
    }
    return 0;
}

// The line for a ciphertext of one line that did not open.
std::string line_failure(line_fault fault, const std::string& shown) {
    switch (fault) {
    case line_fault::none:
        break;
    case line_fault::not_one_line:
        return shown + " is neither an age file nor one line of rsaencrypt's digits or " +
               "rsaseal's base64";
    case line_fault::not_sealed:
        // One line for whatever keeps it shut: a detail would help whoever tries ciphertexts.
        return shown + " does not open with this key: not sealed for it, or damaged";
    case line_fault::not_below_modulus:
        return shown + " holds a value not below the key's modulus: not a ciphertext for this key";
    case line_fault::not_a_message:
        return shown + " does not decrypt to a 7-bit message: a wrong key, or not made by " +
               "rsaencrypt";
    case line_fault::libcrypto_failed:
        return "cannot decrypt " + shown + ": libcrypto failed";
    }
    return shown + " does not open";
}

// The line for a file that did not open, once its key is known; written bytes were printed.
std::string age_failure(age::error failure, const std::string& shown, std::uint64_t written,
                        const message_output& out) {
    const std::string count = std::to_string(written) + " bytes";
    const std::string fate = out.streams() ? "; discard what was printed" : "; nothing was written";
    const std::string printed = count + fate;
    switch (failure) {
    case age::error::none:
        break;
    case age::error::malformed_armor:
        return shown + " is not an age file: its armor is malformed";
    case age::error::armor_damaged:
        // The armor broke after the header opened, perhaps after verified chunks came out.
        return shown + " is damaged after " + count + " (its armor is malformed there)" + fate;
    case age::error::unsupported_version:
        return shown + " is an age file of a version rsadecrypt does not read";
    case age::error::malformed_header:
        return shown + " has a malformed age header";
    case age::error::header_cut_short:
        return shown + " is cut short: its age header is incomplete";
    case age::error::header_too_large:
        return shown + " has a header larger than 16 MiB";
    case age::error::not_for_this_key:
        return shown + " is not sealed for this key";
    case age::error::wrong_key:
        // One line for the stanza and the MAC: which failed would tell of the private key.
        return shown + " does not open with this key: damaged";
    case age::error::payload_damaged:
        return shown + " is damaged after " + printed;
    case age::error::payload_truncated:
        return shown + " is cut short after " + printed;
    case age::error::payload_cut_or_damaged:
        return shown + " is cut short or damaged after " + printed;
    case age::error::trailing_data:
        return shown + " has data after its end, after " + printed;
    }
    return shown + " does not open";
}

// The private key, opened when first asked for: by then its passphrase, if any, is wanted.
class deferred_key {
  public:
    explicit deferred_key(std::function<private_key_result()> open) : open_(std::move(open)) {}
    // Null once it did not open; error() says why.
    const rsa_private_key* get() {
        if (!key_ && error_.empty()) {
            const private_key_result read = open_();
            if (read.key) {
                key_.emplace(*read.key);
            } else {
                error_ = read.error;
            }
        }
        return key_ ? &*key_ : nullptr;
    }
    const std::string& error() const { return error_; }

  private:
    std::function<private_key_result()> open_;
    std::optional<rsa_private_key> key_;
    std::string error_;
};

// Streams what the age file opens to, beginning with first, the bytes already read; typed
// when someone types it on a terminal, where no progress line goes. key_fault: the line of a
// failure of the key itself (a passphrase, a token's PIN), once the file did not open.
int open_age(const age::identity& identity, const std::string& key_fault, input_stream& in,
             std::string first, const std::string& shown, bool typed, message_output& out) {
    const bool short_file = in.size() != 0 && in.size() < libcrypto_cipher_from;
    const std::size_t each = read_size(in);
    age::file_opener opener(
        identity, short_file ? age::chacha20poly1305_sodium : age::chacha20poly1305_libcrypto,
        age::machine_workers);
    int write_error = 0;
    // Begun at the first read after the header, so that the time to type a passphrase and
    // derive its key is no part of the rate shown.
    std::optional<progress> shown_progress;
    const std::size_t first_size = first.size();
    const age::stream_outcome outcome = age::decrypt_stream(
        opener, std::move(first),
        [&](secret& piece) {
            if (!shown_progress) {
                shown_progress.emplace(
                    program, in.size(),
                    progress_wanted(typed, !out.is_file() && standard_output_is_terminal()));
                shown_progress->advance(first_size);
            }
            const int error = in.read(piece, each);
            shown_progress->advance(piece.size());
            return error;
        },
        [&](std::string_view text) { return (write_error = out.write(text)) == 0; });
    if (shown_progress) {
        shown_progress->clear();
    }
    if (outcome.write_failed) {
        return fail(program, out.failure(write_error));
    }
    if (outcome.read_error != 0) {
        return fail(program, "cannot read " + shown + ": " + error_text(outcome.read_error));
    }
    if (outcome.failure != age::error::none && !key_fault.empty()) {
        return fail(program, key_fault);
    }
    if (outcome.failure != age::error::none) {
        // A file is left as it was; what standard output printed is the verified start.
        return fail(program, age_failure(outcome.failure, shown, outcome.written, out));
    }
    return give_message(out, "");
}

// Opens the ciphertext and reads its start into text: an age file (age_file), streamed later
// once the key is read, is told by its first bytes from the formats of one line, read whole;
// cut_short for a file that ends inside an age file's first line.
int read_start(input_stream& in, const std::string& path, std::string& text, bool& age_file,
               bool& cut_short) {
    int error = in.open(path);
    const std::size_t each = read_size(in);
    age::file_form form = age::file_form::need_more;
    for (std::string piece; error == 0 && (form == age::file_form::need_more || text.size() < 64) &&
                            text.size() <= file_limit;) {
        error = in.read(piece, each);
        if (piece.empty()) {
            break;
        }
        text += piece;
        form = age::form_of(text);
    }
    age_file = form == age::file_form::binary || form == age::file_form::armored;
    cut_short =
        form == age::file_form::need_more && text.find_first_not_of(" \t\r\n") != std::string::npos;
    if (error != 0 || age_file || cut_short) {
        return error;
    }
    // Only the formats of one line may start with a byte order mark.
    skip_byte_order_mark(text);
    return read_rest(in, text, file_limit);
}

// Whether the file at path begins as an age file: KEY given where CIPHERTEXT goes.
bool is_age_file(const std::string& path) {
    std::string start;
    input_stream in;
    if (path == "-" || in.open(path) != 0 || in.read(start, 64) != 0) {
        return false;
    }
    return age::begins_as_age_file(start);
}

// The line for a ciphertext in no format, which says so when the two were swapped.
std::string not_a_ciphertext(const std::string& shown, const std::string& key_path) {
    if (is_age_file(key_path)) {
        return shown + " is no ciphertext, and " + quoted(key_path) +
               " is an age file: the key comes first (rsadecrypt KEY CIPHERTEXT)";
    }
    return line_failure(line_fault::not_one_line, shown);
}

// The line for an output that is one of the files read (the ciphertext, also as standard
// input, the key or the passphrase file), which writing it would destroy; "" for none.
std::string read_and_written(const command_line& line, const input_stream& in,
                             const std::string& key_path, const std::string& output) {
    file_system::file_id written{}, read{};
    if (output.empty() || output == "-" || file_system::identify_name(output, written) != 0) {
        return "";
    }
    const auto same = [&written](const file_system::file_id& id) {
        return id.device == written.device && id.index == written.index;
    };
    std::string what;
    if (in.identify(read) == 0 && same(read)) {
        what = "the ciphertext";
    } else if (file_system::identify_name(key_path, read) == 0 && same(read)) {
        what = "the key";
    } else if (const auto passphrase = line.values.find("--passphrase-file");
               passphrase != line.values.end() &&
               file_system::identify_name(passphrase->second, read) == 0 && same(read)) {
        what = "the passphrase file";
    }
    return what.empty() ? "" : quoted(output) + " is " + what + ": give -o another file";
}

// The one output option, under either name.
std::optional<std::string> output_path(const command_line& line) {
    const auto short_name = line.values.find("-o");
    const auto long_name = line.values.find("--output");
    if (short_name != line.values.end()) {
        return short_name->second;
    }
    return long_name != line.values.end() ? std::optional<std::string>(long_name->second)
                                          : std::nullopt;
}

// The private key, with the passphrase from --passphrase-file when it is given.
private_key_result open_key(const command_line& line, const private_key_file& file) {
    const auto passphrase_file = line.values.find("--passphrase-file");
    secret passphrase;
    if (file.error().empty() && passphrase_file != line.values.end()) {
        if (const int error = read_passphrase_file(passphrase_file->second, passphrase)) {
            return {std::nullopt, cannot("read", passphrase_file->second, error)};
        }
    }
    return file.open(passphrase_file != line.values.end() ? &passphrase : nullptr);
}

// KEY as a pkcs11: URI: the key on a token, its public half read; the PIN is asked for later,
// or read from --passphrase-file.
token_identity::opened open_token(const command_line& line, const std::string& uri) {
    const auto passphrase_file = line.values.find("--passphrase-file");
    return token_identity::open(uri, passphrase_file != line.values.end() ? &passphrase_file->second
                                                                          : nullptr);
}

// The public half of KEY for --list: a key on a token (read with no login), a public key file,
// an OpenSSH key under a passphrase (which shows it), or a private key opened, its passphrase
// asked for as rsadecrypt asks.
std::optional<rsa_public_numbers> listed_key(const command_line& line, const std::string& path,
                                             std::string& error) {
    if (is_token_key(path)) {
        const token_identity::opened token = open_token(line, path);
        if (!token.identity) {
            error = token.error;
            return std::nullopt;
        }
        return token.identity->public_numbers();
    }
    if (const key_result read = read_public_key(path, 1); read.key) {
        return rsa_public_numbers{modulus(read.key.get()), public_exponent(read.key.get())};
    }
    const private_key_file file(path);
    if (std::optional<rsa_public_numbers> locked = file.locked_public_key()) {
        return locked;
    }
    const private_key_result read = open_key(line, file);
    if (!read.key) {
        error = read.error;
        return std::nullopt;
    }
    return rsa_private_key(*read.key).public_numbers();
}

// rsadecrypt --list CIPHERTEXT [KEY]: the header read, nothing decrypted, the MAC unchecked.
int list_file(const command_line& line) {
    if (line.operands.empty() || line.operands.size() > 2) {
        return usage_error(
            program, line.operands.empty() ? "missing CIPHERTEXT" : "too many arguments", usage);
    }
    const std::string& path = line.operands[0];
    const std::string shown = path == "-" ? "standard input" : quoted(path);
    input_stream in;
    std::string text;
    bool age_file = false, cut_short = false;
    int error = read_start(in, path, text, age_file, cut_short);
    if (error == 0 && cut_short) {
        return fail(program, shown + " is cut short: its age header is incomplete");
    }
    if ((error == 0 || error == EFBIG) && !age_file) {
        return fail(program, shown + " is not an age file");
    }
    age::file_lister lister;
    age::error failure = lister.add(text);
    for (secret piece; error == 0 && failure == age::error::none;) {
        error = in.read(piece, read_size(in));
        if (piece.empty()) {
            break;
        }
        failure = lister.add(piece);
    }
    if (error != 0) {
        return fail(program, path == "-"
                                 ? std::string("cannot read standard input: ") + error_text(error)
                                 : cannot("read", path, error));
    }
    message_output out("");
    if (failure == age::error::none) {
        failure = lister.finish();
    }
    if (failure != age::error::none) {
        return fail(program, age_failure(failure, shown, 0, out));
    }
    std::string listed = age::listing_lines(lister.result());
    if (line.operands.size() == 2) {
        std::string key_error;
        const std::optional<rsa_public_numbers> key = listed_key(line, line.operands[1], key_error);
        if (!key) {
            return fail(program, key_error);
        }
        std::string found;
        for (const std::size_t index : age::stanzas_for(lister.result(), *key)) {
            found += (found.empty() ? "recipient " : ", ") + std::to_string(index);
        }
        listed += "this key: " + (found.empty() ? std::string("not a recipient") : found) + "\n";
    }
    if (const int failed = out.open()) {
        return fail(program, out.failure(failed));
    }
    return give_message(out, listed);
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
    }
    if (!age::start_primitives()) {
        return fail(program, "cannot start libsodium");
    }
    if (const int error = forbid_core_dumps()) {
        return fail(program,
                    std::string("cannot keep the key out of a core dump: ") + error_text(error));
    }
    // --list, the one option without a value, is taken out before the others are read.
    std::vector<char*> arguments(argv, argv + argc);
    const auto options_end = std::find(arguments.begin(), arguments.end(), std::string_view("--"));
    const auto list_end = std::remove_if(arguments.begin(), options_end, [](const char* arg) {
        return arg == std::string_view("--list");
    });
    const bool listing = list_end != options_end;
    arguments.erase(list_end, options_end);
    const command_line line =
        parse_command_line(static_cast<int>(arguments.size()), arguments.data(),
                           {"--passphrase-file", "-o", "--output"});
    if (const int status = settle_command_line(line, program, usage); status >= 0) {
        return status;
    }
    if (listing) {
        return line.values.count("-o") + line.values.count("--output") != 0
                   ? usage_error(program, "--list prints to standard output: no -o", usage)
                   : list_file(line);
    }
    if (line.values.count("-o") + line.values.count("--output") > 1) {
        return usage_error(program, "give -o or --output once", usage);
    }
    if (const std::string fault = age::workers_setting_fault(); !fault.empty()) {
        return fail(program, "RSAENCRYPT_WORKERS is " + quoted(std::getenv("RSAENCRYPT_WORKERS")) +
                                 ": " + fault);
    }
    if (line.operands.size() != 2) {
        return usage_error(program,
                           line.operands.size() < 2 ? "missing KEY.pem or CIPHERTEXT"
                                                    : "too many arguments",
                           usage);
    }
    const std::string key_path = line.operands[0];
    const std::string path = line.operands[1];
    const auto passphrase_file = line.values.find("--passphrase-file");
    if (passphrase_file != line.values.end() && passphrase_file->second == "-" && path == "-") {
        return usage_error(program,
                           "standard input cannot hold both the passphrase and the "
                           "ciphertext",
                           usage);
    }
    const std::string shown = path == "-" ? "standard input" : quoted(path);

    // The ciphertext first: its faults need no key and no passphrase.
    input_stream in;
    std::string text;
    bool age_file = false, cut_short = false;
    const int error = read_start(in, path, text, age_file, cut_short);
    if (error == 0 && cut_short) {
        return fail(program, shown + " is cut short: its age header is incomplete");
    }
    if (error == EFBIG) {
        return fail(program, not_a_ciphertext(shown, key_path));
    }
    if (error != 0) {
        return fail(program, path == "-"
                                 ? std::string("cannot read standard input: ") + error_text(error)
                                 : cannot("read", path, error));
    }
    // The output is claimed next, before a passphrase is asked for; never over what it reads.
    const std::string output = output_path(line).value_or("");
    if (const std::string clash = read_and_written(line, in, key_path, output); !clash.empty()) {
        return fail(program, clash);
    }
    message_output out(output);
    if (const int failed = out.open()) {
        return fail(program, out.failure(failed));
    }
    if (age_file) {
        const bool typed = path == "-" && standard_input_is_terminal();
        if (is_token_key(key_path)) {
            const token_identity::opened token = open_token(line, key_path);
            if (!token.identity) {
                return fail(program, token.error);
            }
            return open_age(*token.identity, token.identity->fault(), in, std::move(text), shown,
                            typed, out);
        }
        // An OpenSSH key under a passphrase shows its public key: a file sealed for another key
        // is refused before the passphrase is asked for or read. Any other key is opened now.
        const private_key_file key_file(key_path);
        deferred_key key([&] { return open_key(line, key_file); });
        std::optional<rsa_public_numbers> public_key = key_file.locked_public_key();
        if (!public_key && key.get()) {
            public_key = key.get()->public_numbers();
        }
        if (!public_key) {
            return fail(program, key.error());
        }
        // The private key is opened only for a stanza with the public key's tag.
        const age::ssh_rsa_identity identity(
            *public_key,
            [&key](std::string_view ciphertext, std::string_view label) -> std::optional<secret> {
                const rsa_private_key* opened = key.get();
                return opened ? oaep_decrypt(*opened, ciphertext, label) : std::nullopt;
            });
        return open_age(identity, key.error(), in, std::move(text), shown, typed, out);
    }
    line_ciphertext ciphertext;
    if (const line_fault fault = read_line_ciphertext(text, ciphertext);
        fault != line_fault::none) {
        return fail(program, fault == line_fault::not_one_line ? not_a_ciphertext(shown, key_path)
                                                               : line_failure(fault, shown));
    }
    secret message;
    line_fault fault;
    if (is_token_key(key_path)) {
        const token_identity::opened token = open_token(line, key_path);
        if (!token.identity) {
            return fail(program, token.error);
        }
        fault = token.identity->decrypt_line(ciphertext, message);
        if (!token.identity->fault().empty()) {
            return fail(program, token.identity->fault());
        }
    } else {
        // A ciphertext of one line names no key: the key is opened, its passphrase asked for.
        const private_key_result read = open_key(line, private_key_file(key_path));
        if (!read.key) {
            return fail(program, read.error);
        }
        fault = decrypt_line_ciphertext(rsa_private_key(*read.key), ciphertext, message);
    }
    const int status = fault == line_fault::none ? give_message(out, message)
                                                 : fail(program, line_failure(fault, shown));
    wipe(message);
    return status;
}

} // namespace rsaencrypt
