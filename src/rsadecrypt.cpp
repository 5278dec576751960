// rsadecrypt KEY FILE: decrypts a ciphertext file written by rsaencrypt with the private key
// in KEY (PEM) and prints the message, its words joined by single spaces.
#include <cstdio>
#include <string>

#include <gmpxx.h>

#include "ciphertext.hpp"
#include "input_file.hpp"
#include "pack.hpp"
#include "report.hpp"
#include "rsa_key.hpp"

namespace {

constexpr char program[] = "rsadecrypt";

// Far above any ciphertext: a bigger file is not one.
constexpr std::size_t file_limit = 1 << 20;

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        return fail(program, "usage: rsadecrypt KEY.pem FILE");
    }
    const std::string key_path = argv[1];
    const std::string path = argv[2];

    // The ciphertext first: its faults need no key and no passphrase.
    std::string text;
    if (const int error = read_file(path, text, file_limit)) {
        return fail(program, cannot("read", path, error));
    }
    const std::optional<mpz_class> ciphertext = parse_ciphertext(text);
    if (!ciphertext) {
        return fail(program, quoted(path) + " is not one line of decimal digits");
    }

    const key_result key = read_private_key(key_path);
    if (!key.key) {
        return fail(program, key.error);
    }

    if (*ciphertext >= modulus(key.key.get())) {
        return fail(program, quoted(path) + " holds a value not below the key's modulus: " +
                                 "not a ciphertext for this key");
    }
    const std::optional<mpz_class> plaintext = raw_decrypt(key.key.get(), *ciphertext);
    if (!plaintext) {
        return fail(program, "cannot decrypt " + quoted(path) + ": libcrypto failed");
    }
    const std::optional<std::string> message = unpack(*plaintext);
    if (!message) {
        return fail(program, quoted(path) + " does not decrypt to a 7-bit message: " +
                                 "a wrong key, or not made by rsaencrypt");
    }

    std::fputs((*message + "\n").c_str(), stdout);
    return finish_stdout(program, "the message");
}
