// rsakeygen NAME: makes a key pair for rsaencrypt and rsaseal, NAME.pem (private, mode 0600),
// NAME.pub.pem (public) and NAME.ssh.pub (the public key as OpenSSH writes it, for age -R),
// refuses to overwrite any, and prints the public key's fingerprint on standard error.
// rsakeygen --from pkcs11:URI NAME writes the last two alone, of a key on a token.
#include <string>
#include <vector>

#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "io/command_line.hpp"
#include "io/core_dump.hpp"
#include "io/output_file.hpp"
#include "io/report.hpp"
#include "io/signal_cleanup.hpp"
#include "io/terminal.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/rsa_key.hpp"
#include "pkcs11/token_identity.hpp"
#include "programs/entry.hpp"

namespace rsaencrypt {

namespace {

constexpr char program[] = "rsakeygen";

// The size and exponent of the key shipped with rsaencrypt.
constexpr int key_bits = 4092;
constexpr unsigned long key_exponent = 100003;

constexpr char usage[] =
    "usage: rsakeygen [--] NAME\n"
    "       rsakeygen --from pkcs11:URI [--] NAME\n"
    "       rsakeygen -h | --help | --version\n"
    "\n"
    "Makes a 4092-bit RSA key pair: NAME.pem, the private key (mode 0600) that rsadecrypt\n"
    "opens messages with, NAME.pub.pem, the public key to build into rsaencrypt and\n"
    "rsaseal, and NAME.ssh.pub, the same in OpenSSH's form (age -R takes it). Never\n"
    "overwrites a file. With --from, writes the last two alone, of the key on the token\n"
    "that URI names: nothing private leaves the token.\n";

} // namespace

int program_main(int argc, char* argv[]) {
    if (!start_libcrypto()) {
        return fail(program, "cannot start libcrypto");
    }
    if (const int error = forbid_core_dumps()) {
        return fail(program,
                    std::string("cannot keep the key out of a core dump: ") + error_text(error));
    }
    const command_line line = parse_command_line(argc, argv, {"--from"});
    if (const int status = settle_command_line(line, program, usage); status >= 0) {
        return status;
    }
    if (line.operands.size() != 1) {
        return usage_error(program, line.operands.empty() ? "missing NAME" : "one NAME only",
                           usage);
    }
    const std::string name = line.operands[0];
    if (name.empty() || ends_in_separator(name)) {
        return usage_error(program, "NAME " + quoted(name) + " names no file to write", usage);
    }

    const auto from = line.values.find("--from");
    if (from != line.values.end() && !is_token_key(from->second)) {
        return usage_error(program, "--from takes a pkcs11: URI", usage);
    }
    const bool on_token = from != line.values.end();

    // Claim the names before the slow part. None appears until all are complete.
    output_file private_file(name + ".pem", 0600, output_file::if_exists::refuse);
    output_file public_file(name + ".pub.pem", 0644, output_file::if_exists::refuse);
    output_file ssh_file(name + ".ssh.pub", 0644, output_file::if_exists::refuse);
    std::vector<output_file*> files{&public_file, &ssh_file};
    if (!on_token) {
        files.insert(files.begin(), &private_file);
    }
    for (output_file* file : files) {
        if (const int error = file->open()) {
            return fail(program, cannot("write", file->path(), error));
        }
    }

    rsa_key key;
    if (on_token) {
        // The token's public numbers, read before any login: nothing private is asked for.
        const token_identity::opened token = token_identity::open(from->second, nullptr);
        if (!token.identity) {
            return fail(program, token.error);
        }
        const rsa_public_numbers& numbers = token.identity->public_numbers();
        key = public_key_from(numbers.n, numbers.e);
    } else {
        key = generate_rsa_key(key_bits, key_exponent);
    }
    if (!key) {
        return fail(program, "cannot make an RSA key: libcrypto failed");
    }
    std::string private_pem = on_token ? "" : private_key_pem(key.get());
    const std::string public_pem = public_key_pem(key.get());
    if ((!on_token && private_pem.empty()) || public_pem.empty()) {
        wipe(private_pem);
        return fail(program, "cannot encode the key as PEM: libcrypto failed");
    }

    const int private_error = on_token ? 0 : private_file.write(private_pem);
    wipe(private_pem);
    if (private_error != 0) {
        return fail(program, cannot("write", private_file.path(), private_error));
    }
    if (const int error = public_file.write(public_pem)) {
        return fail(program, cannot("write", public_file.path(), error));
    }
    if (const int error =
            ssh_file.write(ssh_public_line({modulus(key.get()), public_exponent(key.get())}))) {
        return fail(program, cannot("write", ssh_file.path(), error));
    }

    const std::string digest = fingerprint(key.get());
    if (digest.empty()) {
        return fail(program, "cannot compute the key's fingerprint: libcrypto failed");
    }

    // All names or none, even if a signal comes now, or a file of the same name appeared
    // since the check.
    const signals_held held;
    for (output_file* file : files) {
        if (const int error = file->commit()) {
            for (output_file* made : files) {
                made->abandon(error);
            }
            return fail(program, cannot("write", file->path(), error));
        }
    }
    write_error("SHA-256 fingerprint of " + quoted(public_file.path()) + ": " + digest + "\n");
    return 0;
}

} // namespace rsaencrypt
