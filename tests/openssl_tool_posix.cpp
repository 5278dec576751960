#include "openssl_tool.hpp"

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

const std::string openssl = OPENSSL_PATH;

std::string openssl_run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "openssl");
    const run_result r = run(openssl, argv);
    EXPECT_EQ(r.status, 0) << r.err;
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

std::string openssl_raw_decrypt(const std::string& private_key, const std::string& in) {
    return openssl_run({"pkeyutl", "-decrypt", "-inkey", private_key, "-pkeyopt",
                        "rsa_padding_mode:none", "-in", in});
}

std::string openssl_fingerprint(const std::string& public_pem, const std::string& scratch) {
    const std::string der = scratch + "/fingerprinted.der";
    openssl_run({"pkey", "-pubin", "-in", public_pem, "-outform", "DER", "-out", der});
    return openssl_run({"dgst", "-sha256", "-r", der}).substr(0, 64);
}
