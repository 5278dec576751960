// rsakeysource [--list] KEY OUT.cpp [RECIPIENTS.cpp]: a build-time tool that turns an RSA
// public key into the source of the key built into rsaencrypt, in the same form as the shipped
// one. Given a recipients file instead, it builds the file's first RSA key into OUT.cpp and
// every member into RECIPIENTS.cpp (rsaseal's); with --list it prints for configuring to show,
// keep and watch: for each member "recipient LINE DESCRIPTION" and "key TEXT" (its ssh-rsa or
// age1 line), and for each key file the file names "depends PATH" (relative to the file's
// folder, as written).
#include <cstdio>
#include <string>

#include <gmpxx.h>

#include "core/ssh_wire.hpp"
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

// The source of rsaseal's recipients, each RSA key's numbers as key_source writes them.
std::string recipients_source(const std::vector<recipient>& members) {
    std::string numbers;
    std::string table;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const recipient& member = members[i];
        if (member.kind == recipient_kind::x25519) {
            table += "    {nullptr, nullptr, \"" + member.text + "\"},\n";
            continue;
        }
        const std::string name = std::to_string(i);
        numbers += "const char modulus_" + name +
                   "[] =" + literal(modulus(member.key.get()).get_str()) +
                   ";\nconst char exponent_" + name + "[] = \"" +
                   public_exponent(member.key.get()).get_str() + "\";\n";
        table += "    {modulus_" + name + ", exponent_" + name + ", nullptr},\n";
    }
    return "// Made by rsakeysource from the recipients file given at build time.\n"
           "#include \"builtin_key/recipients.hpp\"\n"
           "\n"
           "namespace rsaencrypt {\n"
           "\n"
           "namespace {\n"
           "\n" +
           numbers +
           "\n"
           "} // namespace\n"
           "\n"
           "const builtin_recipient builtin_recipients[] = {\n" +
           table +
           "};\n"
           "const std::size_t builtin_recipient_count = " +
           std::to_string(members.size()) +
           ";\n"
           "\n"
           "} // namespace rsaencrypt\n";
}

// Lists the members on standard output, for configuring.
void list_members(const std::vector<recipient>& members) {
    for (const recipient& member : members) {
        const std::string line = std::to_string(member.line);
        if (member.kind == recipient_kind::x25519) {
            std::printf("recipient %s X25519 %s\nkey %s\n", line.c_str(), member.text.c_str(),
                        member.text.c_str());
            continue;
        }
        const rsa_public_numbers numbers{modulus(member.key.get()),
                                         public_exponent(member.key.get())};
        std::printf("recipient %s ssh-rsa, RSA %zu bits, SHA-256 fingerprint %s\nkey %s\n",
                    line.c_str(), mpz_sizeinbase(numbers.n.get_mpz_t(), 2),
                    fingerprint(member.key.get()).c_str(), ssh_public_line(numbers).c_str());
        if (!member.path.empty()) {
            std::printf("depends %s\n", member.path.c_str());
        }
    }
}

// Writes text to path whole: 0 or an errno.
int write_source(const std::string& path, const std::string& text) {
    output_file out(path);
    const int error = out.open();
    return error != 0 ? error : out.write_and_commit(text);
}

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
    }
    // Configuring lists the members; the build, which makes the sources again, does not.
    const bool listing = argc > 1 && std::string(argv[1]) == "--list";
    argc -= listing;
    argv += listing;
    if (argc != 3 && argc != 4) {
        return fail(program, "usage: rsakeysource [--list] KEY OUT.cpp [RECIPIENTS.cpp]");
    }
    const std::string key_path = argv[1];
    const std::string out_path = argv[2];

    // One key, as a key file has always held it, or a recipients file.
    secret text;
    if (const int error = read_key_text(key_path, text)) {
        return fail(program, cannot("read", key_path, error));
    }
    recipients_result members;
    if (!holds_one_key(text)) {
        members = read_recipients(key_path);
        if (members.fault != recipients_fault::none &&
            members.fault != recipients_fault::not_recipients) {
            return fail(program, members.error);
        }
    }
    // rsaencrypt's key: the one key, or the recipients file's first RSA key.
    key_result key;
    for (const recipient& member : members.recipients) {
        if (member.kind == recipient_kind::ssh_rsa) {
            key.key = public_key_from(modulus(member.key.get()), public_exponent(member.key.get()));
            break;
        }
    }
    if (members.recipients.empty()) {
        key = read_public_key(key_path, min_bits);
    } else if (!key.key) {
        key.error =
            "cannot use " + quoted(key_path) + ": it names no RSA key, which rsaencrypt needs";
    }
    if (!key.key) {
        return fail(program, key.error);
    }

    if (const int error = write_source(
            out_path, key_source(modulus(key.key.get()), public_exponent(key.key.get())))) {
        return fail(program, cannot("write", out_path, error));
    }
    if (argc == 4 && !members.recipients.empty()) {
        if (const int error = write_source(argv[3], recipients_source(members.recipients))) {
            return fail(program, cannot("write", argv[3], error));
        }
    }
    if (!listing) {
        return 0;
    }
    list_members(members.recipients);
    return finish_stdout(program, "the recipients");
}

} // namespace rsaencrypt
