// rsakeysource PUBLIC.pem OUT.cpp: a build-time tool that turns an RSA public key into the
// source of the key built into rsaencrypt, in the same form as the shipped one.
#include <string>

#include <gmpxx.h>

#include "io/output_file.hpp"
#include "io/report.hpp"
#include "libcrypto/key_policy.hpp"
#include "libcrypto/library_start.hpp"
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

    const key_result key = read_public_key(key_path, min_bits);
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
    return 0;
}

} // namespace rsaencrypt
