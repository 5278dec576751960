// rsakeysource PUBLIC.pem OUT.cpp: a build-time tool that turns an RSA public key into the
// source of the key built into rsaencrypt, in the same form as the shipped one. Given a
// recipients file instead, it builds in the file's first RSA key, and prints one line for each
// recipient ("recipient LINE ssh-rsa FINGERPRINT" or "recipient LINE age1...") and one for each
// key file the file names ("depends PATH"), for configuring to show and to watch.
#include <cstdio>
#include <string>

#include <gmpxx.h>

#include "io/output_file.hpp"
#include "io/report.hpp"
#include "libcrypto/handles.hpp"
#include "libcrypto/key_policy.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/recipients_file.hpp"
#include "libcrypto/rsa_key.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsakeysource";
constexpr int min_bits = 2048;
constexpr std::size_t digits_per_line = 77;

// A C++ string literal of the digits, split over lines; the pieces join into one text.
std::string literal(const std::string& digits) {
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += digits_per_line) {
        out += "\n    \"" + digits.substr(i, digits_per_line) + "\"";
    }
    return out;
}

std::string key_source(const mpz_class& n, const mpz_class& e) {
    return "// Made by rsakeysource from the public key given at build time.\n"
           "#include \"builtin_key/key.hpp\"\n"
           "\n"
           "namespace rsaencrypt {\n"
           "\n"
           "const char modulus_text[] =" +
           literal(n.get_str()) +
           ";\n"
           "\n"
           "const char exponent_text[] = \"" +
           e.get_str() +
           "\";\n"
           "\n"
           "} // namespace rsaencrypt\n";
}

// The recipients file's first RSA key, its recipients listed on standard output; a null key
// and the error when it is refused.
key_result first_rsa_key(const std::string& path) {
    recipients_result read = read_recipients(path);
    if (read.fault == recipients_fault::not_recipients) {
        return read_public_key(path, min_bits);
    }
    if (read.fault != recipients_fault::none) {
        return refused(read.error);
    }
    key_result first;
    for (recipient& member : read.recipients) {
        const std::string line = std::to_string(member.line);
        if (member.kind == recipient_kind::x25519) {
            std::printf("recipient %s %s\n", line.c_str(), member.text.c_str());
            continue;
        }
        std::printf("recipient %s ssh-rsa %s\n", line.c_str(),
                    fingerprint(member.key.get()).c_str());
        if (!member.path.empty()) {
            std::printf("depends %s\n", member.path.c_str());
        }
        if (!first.key) {
            first.key = std::move(member.key);
        }
    }
    if (!first.key) {
        return refused("cannot use " + quoted(path) +
                       ": it names no RSA key, which rsaencrypt needs");
    }
    return first;
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
    }
    if (argc != 3) {
        return fail(program, "usage: rsakeysource PUBLIC.pem OUT.cpp");
    }
    const std::string key_path = argv[1];
    const std::string out_path = argv[2];

    secret text;
    if (const int error = read_key_text(key_path, text)) {
        return fail(program, cannot("read", key_path, error));
    }
    const key_result key =
        holds_one_key(text) ? read_public_key(key_path, min_bits) : first_rsa_key(key_path);
    if (!key.key) {
        return fail(program, key.error);
    }

    output_file out(out_path);
    if (const int error = out.open()) {
        return fail(program, cannot("write", out_path, error));
    }
    if (const int error = out.write_and_commit(
            key_source(modulus(key.key.get()), public_exponent(key.key.get())))) {
        return fail(program, cannot("write", out_path, error));
    }
    return finish_stdout(program, "the recipients");
}

} // namespace rsaencrypt
