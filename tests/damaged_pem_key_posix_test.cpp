// rsadecrypt's checks of a PEM private key: copies of the own key, and of a key of four primes,
// with one number changed, written by the test's own DER, turned by openssl into PKCS#1's PEM,
// rewritten by openssl as PKCS#8 and as an encrypted PKCS#8 (which libcrypto's reader reads),
// each refused as no valid key, as OpenSSL's own check refuses it; and keys of three and four
// primes as openssl makes them, opening files of the stock age and lines of OpenSSL's raw RSA.
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// The fields above, then each other prime's OtherPrimeInfo: prime, exponent, coefficient.
using numbers = std::vector<bignum>;

std::optional<bignum> param_if_any(const EVP_PKEY* key, const std::string& name) {
    BIGNUM* bn = nullptr;
    return EVP_PKEY_get_bn_param(key, name.c_str(), &bn) == 1 ? std::optional(bignum(bn))
                                                              : std::nullopt;
}

numbers numbers_of(const std::string& pem) {
    const pkey key = read_private_pem(pem);
    require(static_cast<bool>(key), "cannot read " + pem);
    numbers read;
    for (const char* name : fields) {
        read.push_back(key_param(key.get(), name));
    }
    // libcrypto's prime i has its exponent i and its coefficient i - 1.
    for (int i = 3;; ++i) {
        std::optional<bignum> prime =
            param_if_any(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR + std::to_string(i));
        if (!prime) {
            return read;
        }
        read.push_back(std::move(*prime));
        read.push_back(
            key_param(key.get(), (OSSL_PKEY_PARAM_RSA_EXPONENT + std::to_string(i)).c_str()));
        read.push_back(key_param(
            key.get(), (OSSL_PKEY_PARAM_RSA_COEFFICIENT + std::to_string(i - 1)).c_str()));
    }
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

// PKCS#1's RSAPrivateKey as DER: version 0, or 1 with the other primes' infos.
std::string pkcs1_der(const numbers& key) {
    const std::size_t two = std::size(fields);
    std::string body = der(0x02, std::string(1, key.size() > two ? '\1' : '\0'));
    for (std::size_t i = 0; i < two; ++i) {
        body += integer(key[i].get());
    }
    std::string others;
    for (std::size_t i = two; i + 2 < key.size(); i += 3) {
        others += der(0x30, integer(key[i].get()) + integer(key[i + 1].get()) +
                                integer(key[i + 2].get()));
    }
    return der(0x30, others.empty() ? body : body + der(0x30, others));
}

void add_two(bignum& value) {
    require(BN_add_word(value.get(), 2) == 1, "BN_add_word failed");
}

// a's inverse modulo m.
bignum inverse(const bignum& a, const bignum& m) {
    const std::unique_ptr<BN_CTX, openssl_deleter<BN_CTX, BN_CTX_free>> ctx(BN_CTX_new());
    bignum result(ctx ? BN_mod_inverse(nullptr, a.get(), m.get(), ctx.get()) : nullptr);
    require(static_cast<bool>(result), "BN_mod_inverse failed");
    return result;
}

// A field of the last OtherPrimeInfo of a key of more than two primes.
enum other_field { prime, exponent, coefficient };

bignum& last_other(numbers& key, other_field field) {
    return key[key.size() - 3 + field];
}

// dir/made.pem, a key of primes primes as openssl makes it: three from 3072 bits, four from 4096.
std::string made_key(const temp_dir& dir, int primes) {
    openssl_genpkey(dir / "made.pem",
                    {"-algorithm", "RSA", "-pkeyopt",
                     "rsa_keygen_bits:" + std::to_string(primes < 4 ? 3072 : 4096), "-pkeyopt",
                     "rsa_keygen_primes:" + std::to_string(primes)});
    return dir / "made.pem";
}

struct pem_damage {
    std::string name;
    std::function<void(numbers& key, const numbers& other)> apply;
    int primes = 2; // of the key damaged: the own key, else one that openssl makes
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

run_result open_with(const temp_dir& dir, const std::string& key,
                     const std::string& ciphertext = "c.txt") {
    run_options options{dir.path()};
    options.no_terminal = true;
    return run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", key, ciphertext}, options);
}

class PemKey : public testing::TestWithParam<pem_damage> {};

TEST_P(PemKey, IsRefusedAsOpensslRefusesIt) {
    const temp_dir dir;
    const int primes = GetParam().primes;
    numbers key = numbers_of(primes == 2 ? own_key : made_key(dir, primes));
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
        pem_damage{"AnotherExponent", [](numbers& k, const numbers&) { add_two(k[e]); }},
        // The last prime of four, whose coefficient is the inverse of the three before it.
        pem_damage{"OtherPrimeChanged",
                   [](numbers& k, const numbers&) { add_two(last_other(k, prime)); }, 4},
        pem_damage{"OtherExponentChanged",
                   [](numbers& k, const numbers&) { add_two(last_other(k, exponent)); }, 4},
        pem_damage{"OtherCoefficientChanged",
                   [](numbers& k, const numbers&) { add_two(last_other(k, coefficient)); }, 4},
        pem_damage{"OtherCoefficientOfThePrimeBeforeOnly",
                   [](numbers& k, const numbers&) {
                       last_other(k, coefficient) = inverse(k[k.size() - 6], last_other(k, prime));
                   },
                   4},
        pem_damage{"OtherPrimeLeftOut", [](numbers& k, const numbers&) { k.resize(k.size() - 3); },
                   4}),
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

// A key of more than two primes, as openssl makes it and in each form re-encoded, opens a file
// that the stock age sealed for its ssh-rsa line, and a line of OpenSSL's raw RSA.
class MultiPrimeKey : public testing::TestWithParam<int> {};

TEST_P(MultiPrimeKey, OpensAgeFilesAndLines) {
    const temp_dir dir;
    const int primes = GetParam();
    const numbers key = numbers_of(made_key(dir, primes));
    ASSERT_EQ(key.size(), std::size(fields) + 3 * static_cast<std::size_t>(primes - 2));
    write_forms(dir, key);
    const run_result public_line =
        run("/usr/bin/ssh-keygen", {"ssh-keygen", "-y", "-f", "made.pem"}, {dir.path()});
    require(public_line.status == 0, "ssh-keygen -y failed: " + public_line.err);
    write_file(dir / "k.ssh.pub", public_line.out, 0644);
    const std::string message = "a message for " + std::to_string(primes) + " primes\n";
    write_file(dir / "message", message, 0644);
    const run_result sealed =
        run(AGE_PATH, {"age", "-R", "k.ssh.pub", "-o", "m.age", "message"}, {dir.path()});
    require(sealed.status == 0, "age -R failed: " + sealed.err);
    write_file(dir / "line.txt",
               expected_file(read_private_pem(dir / "made.pem").get(), "hi there "), 0644);
    for (const std::string form : {"made.pem", "k1.pem", "k8.pem", "locked.pem"}) {
        for (const auto& [ciphertext, expected] :
             {std::pair<std::string, std::string>{"m.age", message}, {"line.txt", "hi there\n"}}) {
            const run_result r = open_with(dir, form, ciphertext);
            EXPECT_EQ(r.status, 0) << form << ", " << ciphertext;
            EXPECT_EQ(r.out, expected) << form << ", " << ciphertext;
            EXPECT_EQ(r.err, "") << form << ", " << ciphertext;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Primes, MultiPrimeKey, testing::Values(3, 4));

} // namespace
