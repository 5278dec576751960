/*
 * Runs the openssl command for each request, so that results come from a program apart from the
 * code under test. Most functions only build an argument list and hand it to openssl_run, which
 * adds the program name, demands status 0 and returns the standard output. Keys and messages pass
 * through files named by the caller. openssl_rsa_check calls run itself, since for it a bad key is
 * an answer and not an error.
 */
#include "openssl_tool.hpp"

#include "process.hpp"

namespace {

const std::string openssl = OPENSSL_PATH;

// Takes argv by value, so the insertion leaves the caller's list alone. The first element must be
// the subcommand: after the insertion it is argv[1], which the error names, as in "openssl pkey
// failed: ".
std::string openssl_run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "openssl");
    const run_result r = run(openssl, argv);
    require(r.status == 0, "openssl " + argv[1] + " failed: " + r.err);
    return r.out;
}

} // namespace

void openssl_genpkey(const std::string& out, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"genpkey", "-out", out};
    argv.insert(argv.end(), options.begin(), options.end());
    openssl_run(argv);
}

void openssl_public_half(const std::string& private_key, const std::string& out) {
    openssl_run({"pkey", "-in", private_key, "-pubout", "-out", out});
}

void openssl_lock(const std::string& private_key, const std::string& out,
                  const std::string& passphrase) {
    openssl_run(
        {"pkey", "-in", private_key, "-aes256", "-passout", "pass:" + passphrase, "-out", out});
}

void openssl_pkcs1_pem(const std::string& der, const std::string& out) {
    openssl_run({"rsa", "-inform", "DER", "-in", der, "-traditional", "-out", out});
}

void openssl_pkcs8(const std::string& private_key, const std::string& out) {
    openssl_run({"pkey", "-in", private_key, "-out", out});
}

bool openssl_rsa_check(const std::string& private_key) {
    // Its status is 0 either way: the verdict is the line it prints.
    const run_result r = run(openssl, {"openssl", "rsa", "-check", "-noout", "-in", private_key});
    return r.status == 0 && r.out == "RSA key ok\n";
}

std::string openssl_raw_decrypt(const std::string& private_key, const std::string& in) {
    return openssl_run({"pkeyutl", "-decrypt", "-inkey", private_key, "-pkeyopt",
                        "rsa_padding_mode:none", "-in", in});
}

// Encrypting and decrypting share this list, so they can't drift apart. Both digests are named
// because OpenSSL's default for OAEP is SHA-1.
const std::vector<std::string> oaep = {"-pkeyopt", "rsa_padding_mode:oaep",
                                       "-pkeyopt", "rsa_oaep_md:sha256",
                                       "-pkeyopt", "rsa_mgf1_md:sha256"};

void openssl_oaep_encrypt(const std::string& public_key, const std::string& in,
                          const std::string& out) {
    std::vector<std::string> argv{"pkeyutl", "-encrypt", "-pubin", "-inkey", public_key,
                                  "-in",     in,         "-out",   out};
    argv.insert(argv.end(), oaep.begin(), oaep.end());
    openssl_run(argv);
}

std::string openssl_oaep_decrypt(const std::string& private_key, const std::string& in) {
    std::vector<std::string> argv{"pkeyutl", "-decrypt", "-inkey", private_key, "-in", in};
    argv.insert(argv.end(), oaep.begin(), oaep.end());
    return openssl_run(argv);
}

std::string openssl_fingerprint(const std::string& public_pem, const std::string& scratch) {
    // The DER file stays in scratch, and a later call with the same folder overwrites it.
    const std::string der = scratch + "/fingerprinted.der";
    openssl_run({"pkey", "-pubin", "-in", public_pem, "-outform", "DER", "-out", der});
    // With -r the digest comes first and the file name after it; 32 bytes in hexadecimal are the
    // 64 characters kept.
    return openssl_run({"dgst", "-sha256", "-r", der}).substr(0, 64);
}
