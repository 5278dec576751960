// rsadecrypt [--passphrase-file FILE] KEY CIPHERTEXT: decrypts a ciphertext written by
// rsaencrypt or rsaseal (- for standard input) with the private key in KEY (PEM) and prints
// the message: rsaencrypt's words joined by single spaces, rsaseal's exactly as sealed.
#include <cstdio>
#include <string>

#include <gmpxx.h>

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

// Far above any ciphertext: a bigger file is not one.
constexpr std::size_t file_limit = 1 << 20;

constexpr char usage[] =
    "usage: rsadecrypt [--passphrase-file FILE] [--] KEY.pem CIPHERTEXT\n"
    "       rsadecrypt -h | --help | --version\n"
    "\n"
    "Decrypts CIPHERTEXT, a file written by rsaencrypt or rsaseal (- for standard input),\n"
    "with the private key KEY.pem and prints the message. The passphrase of an encrypted\n"
    "key is asked for on the terminal, or read from the first line of FILE.\n";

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

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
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
    std::string text;
    if (const int error = read_file(path, text, file_limit)) {
        return fail(program, path == "-"
                                 ? std::string("cannot read standard input: ") + error_text(error)
                                 : cannot("read", path, error));
    }
    skip_byte_order_mark(text);
    // Which program wrote it, by its text alone, never by trying keys or paddings: a line of
    // decimal digits is rsaencrypt's, any other line rsaseal's base64.
    const std::optional<std::string_view> line_of_text = one_line(text);
    if (!line_of_text) {
        return fail(program, shown + " is not one line of rsaencrypt's decimal digits or " +
                                 "rsaseal's base64");
    }
    const std::optional<mpz_class> ciphertext = parse_ciphertext(text);
    std::optional<std::string> sealed;
    if (!ciphertext) {
        sealed = base64_decode(*line_of_text);
        if (!sealed) {
            return fail(program, not_sealed_for(shown));
        }
    }

    std::string passphrase;
    if (passphrase_file != line.values.end()) {
        if (const int error = read_passphrase(passphrase_file->second, passphrase)) {
            return fail(program, cannot("read", passphrase_file->second, error));
        }
    }
    const key_result key =
        read_private_key(key_path, passphrase_file != line.values.end() ? &passphrase : nullptr);
    cleanse(passphrase);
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
