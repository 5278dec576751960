// rsadecrypt's checks of a PEM private key: copies of the own key with one number changed,
// written by the test's own DER, turned by openssl into PKCS#1's PEM, rewritten by openssl as
// PKCS#8 and as an encrypted PKCS#8 (which libcrypto's reader reads), each refused as no valid
// key, as OpenSSL's own check refuses it; and a key of three primes, refused by name.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include "keytools_test.hpp"
#include "openssl_tool.hpp"
#include "reference.hpp"

namespace {

// RFC 8017's RSAPrivateKey fields after the version, in its order.
const char* const fields[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                              OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                              OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                              OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
enum field { n, e, d, p, q, dp, dq, qinv };

using numbers = std::vector<bignum>;

numbers numbers_of(const std::string& pem) {
    const pkey key = read_private_pem(pem);
    require(static_cast<bool>(key), "cannot read " + pem);
    numbers read;
    for (const char* name : fields) {
        read.push_back(key_param(key.get(), name));
    }
    return read;
}

std::string der(char tag, const std::string& content) {
    std::string length;
    for (std::size_t rest = content.size(); rest != 0; rest >>= 8) {
        length.insert(length.begin(), static_cast<char>(rest & 0xff));
    }
    if (content.size() >= 0x80) {
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    }
    return tag +
           (content.size() < 0x80 ? std::string(1, static_cast<char>(content.size())) : length) +
           content;
}

std::string integer(const BIGNUM* value) {
    std::string bytes = to_bytes(value, BN_num_bytes(value));
    if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
        bytes.insert(bytes.begin(), '\0');
    }
    return der(0x02, bytes);
}

// PKCS#1's RSAPrivateKey, version 0, as DER.
std::string pkcs1_der(const numbers& key) {
    std::string body = der(0x02, std::string(1, '\0'));
    for (const bignum& value : key) {
        body += integer(value.get());
    }
    return der(0x30, body);
}

void add_two(bignum& value) {
    require(BN_add_word(value.get(), 2) == 1, "BN_add_word failed");
}

struct pem_damage {
    std::string name;
    std::function<void(numbers& key, const numbers& other)> apply;
};

void PrintTo(const pem_damage& damage, std::ostream* out) {
    *out << damage.name;
}

// The key at dir/k1.pem (PKCS#1), dir/k8.pem (PKCS#8) and dir/locked.pem (PKCS#8 under the
// passphrase in dir/pass), and dir/c.txt, 12345, which is no packed message.
void write_forms(const temp_dir& dir, const numbers& key) {
    write_file(dir / "k1.der", pkcs1_der(key), 0600);
    openssl_pkcs1_pem(dir / "k1.der", dir / "k1.pem");
    openssl_pkcs8(dir / "k1.pem", dir / "k8.pem");
    openssl_lock(dir / "k1.pem", dir / "locked.pem", "secret");
    write_file(dir / "pass", "secret\n", 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
}

run_result open_with(const temp_dir& dir, const std::string& key) {
    run_options options{dir.path()};
    options.no_terminal = true;
    return run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", key, "c.txt"}, options);
}

class PemKey : public testing::TestWithParam<pem_damage> {};

TEST_P(PemKey, IsRefusedAsOpensslRefusesIt) {
    const temp_dir dir;
    numbers key = numbers_of(own_key);
    GetParam().apply(key, numbers_of(other_key));
    write_forms(dir, key);
    EXPECT_FALSE(openssl_rsa_check(dir / "k1.pem")) << "OpenSSL finds the damaged key valid";
    for (const std::string form : {"k1.pem", "k8.pem", "locked.pem"}) {
        const run_result r = open_with(dir, form);
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_EQ(r.out, "") << form;
        EXPECT_EQ(r.err, "rsadecrypt: cannot use '" + form + "': not a valid RSA private key\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PemKey,
    testing::Values(
        pem_damage{"PChanged", [](numbers& k, const numbers&) { add_two(k[p]); }},
        pem_damage{"QChanged", [](numbers& k, const numbers&) { add_two(k[q]); }},
        pem_damage{"DChanged", [](numbers& k, const numbers&) { add_two(k[d]); }},
        pem_damage{"DpChanged", [](numbers& k, const numbers&) { add_two(k[dp]); }},
        pem_damage{"DqChanged", [](numbers& k, const numbers&) { add_two(k[dq]); }},
        pem_damage{"QinvChanged", [](numbers& k, const numbers&) { add_two(k[qinv]); }},
        pem_damage{"AnotherKeysModulus",
                   [](numbers& k, const numbers& other) { k[n] = bignum(BN_dup(other[n].get())); }},
        pem_damage{"AnotherExponent", [](numbers& k, const numbers&) { add_two(k[e]); }}),
    [](const testing::TestParamInfo<pem_damage>& info) { return info.param.name; });

// The numbers written as they were give a key that both take, in each form: the damages
// above are refused for what each changed, not for the test's encoding.
TEST(PemKey, ReEncodedUnchangedIsTaken) {
    const temp_dir dir;
    write_forms(dir, numbers_of(own_key));
    EXPECT_TRUE(openssl_rsa_check(dir / "k1.pem"));
    for (const std::string form : {"k1.pem", "k8.pem", "locked.pem"}) {
        const run_result r = open_with(dir, form);
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_EQ(r.err, "rsadecrypt: 'c.txt' does not decrypt to a 7-bit message: a wrong key, or "
                         "not made by rsaencrypt\n")
            << form;
    }
}

// A key of three primes, as openssl makes one, is refused by name: rsadecrypt's operation takes
// two.
TEST(PemKey, OfThreePrimesIsRefused) {
    const temp_dir dir;
    openssl_genpkey(dir / "k3.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                     "-pkeyopt", "rsa_keygen_primes:3"});
    write_file(dir / "pass", "secret\n", 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = open_with(dir, "k3.pem");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'k3.pem': an RSA key of more than two primes, which "
                     "rsadecrypt does not read\n");
}

} // namespace
