// rsadecrypt [--passphrase-file FILE] KEY CIPHERTEXT: decrypts a ciphertext written by
// rsaencrypt or rsaseal, or an age file for an ssh-rsa key (- for standard input), with the
// private key in KEY (PEM, or OpenSSH's own format) and prints the message: rsaencrypt's words
// joined by single spaces, the others' exactly as sealed, an age file's as it streams in.
#include <cstdio>
#include <string>

#include <gmpxx.h>

#include "age/header.hpp"
#include "age/open.hpp"
#include "age/primitives.hpp"
#include "core/base64.hpp"
#include "core/ciphertext.hpp"
#include "core/pack.hpp"
#include "io/command_line.hpp"
#include "io/core_dump.hpp"
#include "io/input_file.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/oaep.hpp"
#include "libcrypto/rsa_key.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsadecrypt";

// Far above any ciphertext of one line: a bigger file is not one.
constexpr std::size_t file_limit = 1 << 20;
// What is read and written at a time of an age file, which may have any size.
constexpr std::size_t piece_size = 4 * age::chunk_size;

constexpr char usage[] =
    "usage: rsadecrypt [--passphrase-file FILE] [--] KEY.pem CIPHERTEXT\n"
    "       rsadecrypt -h | --help | --version\n"
    "\n"
    "Decrypts CIPHERTEXT, a file written by rsaencrypt or rsaseal or an age file for an\n"
    "ssh-rsa key (- for standard input), with the private key KEY.pem (PEM, or OpenSSH's\n"
    "own format) and prints the message. The passphrase of an encrypted key is asked for\n"
    "on the terminal, or read from the first line of FILE.\n";

// One line for whatever keeps a sealed message shut (bad padding, a wrong key, tampering, a
// wrong length): a detail would help whoever tries ciphertexts on a decrypting peer.
std::string not_sealed_for(const std::string& shown) {
    return shown + " does not open with this key: not sealed for it, or damaged";
}

// Prints the message that ciphertext seals, exactly as it was sealed.
int open_sealed(EVP_PKEY* key, const std::string& ciphertext, const std::string& shown) {
    std::optional<std::string> message;
    if (ciphertext.size() == static_cast<std::size_t>(EVP_PKEY_get_size(key))) {
        message = oaep_decrypt(key, ciphertext);
    }
    if (!message) {
        return fail(program, not_sealed_for(shown));
    }
    set_binary_stdout();
    write_message(*message);
    cleanse(*message);
    return finish_stdout(program, "the message");
}

// Streams what the age file opens to, beginning with first, the bytes already read.
int open_age(EVP_PKEY* key, input_stream& in, std::string first, const std::string& shown) {
    const std::string tag = age::ssh_rsa_tag({modulus(key), public_exponent(key)});
    age::file_opener opener([key, &tag](const std::vector<age::stanza>& stanzas) {
        // Stanzas for other keys and types are passed over.
        for (const age::stanza& each : stanzas) {
            if (each.arguments.size() == 2 && each.arguments[0] == "ssh-rsa" &&
                each.arguments[1] == tag) {
                return oaep_decrypt(key, each.body, age::ssh_rsa_label);
            }
        }
        return std::optional<std::string>();
    });
    set_binary_stdout();
    std::string piece = std::move(first);
    std::string message;
    for (;;) {
        if (!opener.add(piece, message)) {
            return fail(program, not_sealed_for(shown));
        }
        if (write_message(message) != 0) {
            return finish_stdout(program, "the message");
        }
        message.clear();
        if (const int error = in.read(piece, piece_size)) {
            return fail(program, std::string("cannot read ") + shown + ": " + error_text(error));
        }
        if (piece.empty()) {
            break;
        }
    }
    if (!opener.finish(message)) {
        return fail(program, not_sealed_for(shown));
    }
    write_message(message);
    return finish_stdout(program, "the message");
}

// Notepad starts a UTF-8 file with a byte order mark, which belongs to no passphrase or
// ciphertext.
void skip_byte_order_mark(std::string& text) {
    if (text.rfind("\xef\xbb\xbf", 0) == 0) {
        text.erase(0, 3);
    }
}

// The first line of the file at path, without its line end; cleansed by the caller.
int read_passphrase(const std::string& path, std::string& passphrase) {
    std::string text;
    const int error = read_file(path, text, 64 * 1024);
    if (error == 0) {
        skip_byte_order_mark(text);
        passphrase = text.substr(0, text.find('\n'));
        if (!passphrase.empty() && passphrase.back() == '\r') {
            passphrase.pop_back();
        }
    }
    cleanse(text);
    return error;
}

// Opens the ciphertext and reads its start into text: its first bytes tell an age file
// (age_file), streamed later once the key is read, from the formats of one line, read whole.
int read_start(input_stream& in, const std::string& path, std::string& text, bool& age_file) {
    int error = in.open(path);
    for (std::string piece; error == 0 && text.size() < 64;) {
        error = in.read(piece, piece_size);
        if (piece.empty()) {
            break;
        }
        text += piece;
    }
    skip_byte_order_mark(text);
    age_file = text.rfind("age-encryption.org/", 0) == 0 || text.rfind(age::armor_begin, 0) == 0;
    return error != 0 || age_file ? error : read_rest(in, text, file_limit);
}

// The private key, with the passphrase from --passphrase-file when it is given.
key_result read_key(const command_line& line, const std::string& key_path) {
    const auto passphrase_file = line.values.find("--passphrase-file");
    std::string passphrase;
    if (passphrase_file != line.values.end()) {
        if (const int error = read_passphrase(passphrase_file->second, passphrase)) {
            return {nullptr, cannot("read", passphrase_file->second, error)};
        }
    }
    key_result key =
        read_private_key(key_path, passphrase_file != line.values.end() ? &passphrase : nullptr);
    cleanse(passphrase);
    return key;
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
    const command_line line = parse_command_line(argc, argv, {"--passphrase-file"});
    if (const int status = settle_command_line(line, program, usage); status >= 0) {
        return status;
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
    bool age_file = false;
    const int error = read_start(in, path, text, age_file);
    if (error != 0) {
        return fail(program, path == "-"
                                 ? std::string("cannot read standard input: ") + error_text(error)
                                 : cannot("read", path, error));
    }
    if (age_file) {
        const key_result key = read_key(line, key_path);
        return key.key ? open_age(key.key.get(), in, std::move(text), shown)
                       : fail(program, key.error);
    }
    // Which program wrote it, by its text alone, never by trying keys or paddings: a line of
    // decimal digits is rsaencrypt's, any other line the earlier rsaseal's base64.
    const std::optional<std::string_view> line_of_text = one_line(text);
    if (!line_of_text) {
        return fail(program, shown + " is neither an age file nor one line of rsaencrypt's " +
                                 "digits or rsaseal's base64");
    }
    const std::optional<mpz_class> ciphertext = parse_ciphertext(text);
    std::optional<std::string> sealed;
    if (!ciphertext) {
        sealed = base64_decode(*line_of_text);
        if (!sealed) {
            return fail(program, not_sealed_for(shown));
        }
    }

    const key_result key = read_key(line, key_path);
    if (!key.key) {
        return fail(program, key.error);
    }

    if (sealed) {
        return open_sealed(key.key.get(), *sealed, shown);
    }
    if (*ciphertext >= modulus(key.key.get())) {
        return fail(program, shown + " holds a value not below the key's modulus: " +
                                 "not a ciphertext for this key");
    }
    const std::optional<mpz_class> plaintext = raw_decrypt(key.key.get(), *ciphertext);
    if (!plaintext) {
        return fail(program, "cannot decrypt " + shown + ": libcrypto failed");
    }
    const std::optional<std::string> message = unpack(*plaintext);
    if (!message) {
        return fail(program, shown + " does not decrypt to a 7-bit message: " +
                                 "a wrong key, or not made by rsaencrypt");
    }

    write_message(*message + "\n");
    return finish_stdout(program, "the message");
}

} // namespace rsaencrypt
