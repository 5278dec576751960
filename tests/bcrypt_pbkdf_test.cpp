// bcrypt_pbkdf against python3-bcrypt's bcrypt.kdf, OpenSSH's own KDF compiled apart, over
// passphrases, salts, round counts and output sizes that reach every stride of its output.
#include <string>

#include <gtest/gtest.h>

#include "libcrypto/bcrypt_pbkdf.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace {

// What bcrypt.kdf derives, in base64, as every argument is given.
std::string python_kdf(const std::string& passphrase, const std::string& salt, unsigned rounds,
                       std::size_t size) {
    // Passphrase and salt travel as base64 because a program argument cannot hold a zero byte.
    // bcrypt.kdf takes the key size before the rounds, hence argv[4] ahead of argv[3]. The final
    // True silences its warning about few rounds.
    const run_result r = run(
        BCRYPT_PYTHON,
        {"python3", "-c",
         "import base64, bcrypt, sys\n"
         "print(base64.b64encode(bcrypt.kdf(base64.b64decode(sys.argv[1]),\n"
         "    base64.b64decode(sys.argv[2]), int(sys.argv[4]), int(sys.argv[3]), True)).decode())",
         to_base64(passphrase), to_base64(salt), std::to_string(rounds), std::to_string(size)});
    require(r.status == 0, "python3-bcrypt failed: " + r.err);
    // Drops the newline that print adds; b64encode itself breaks no lines.
    return r.out.substr(0, r.out.find('\n'));
}

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits or underscores.
struct derivation {
    std::string name, passphrase, salt;
    unsigned rounds;
    std::size_t size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// derivation. Failures then show the row's name and not its raw bytes.
void PrintTo(const derivation& d, std::ostream* out) {
    *out << d.name;
}

class BcryptPbkdf : public testing::TestWithParam<derivation> {};

TEST_P(BcryptPbkdf, DerivesWhatPythonBcryptDerives) {
    const derivation& d = GetParam();
    const std::optional<rsaencrypt::secret> key =
        rsaencrypt::bcrypt_pbkdf(d.passphrase, d.salt, d.rounds, d.size);
    ASSERT_TRUE(key);
    EXPECT_EQ(to_base64(std::string(*key)), python_kdf(d.passphrase, d.salt, d.rounds, d.size));
}

const std::string salt16 = "\x8e\x1d\x00\x42\xff\x10\x07\x99\x63\x5a\x00\x01\x80\x7f\xc3\x2e";

// The output is made in strides of 32 bytes, so 32 fills one, 33 needs two and 65 three. The
// explicit length of the binary passphrase keeps its leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, BcryptPbkdf,
    testing::Values(derivation{"OneByteOfOneRound", "x", "y", 1, 1},
                    derivation{"OneHashWhole", "password", "salt", 4, 32},
                    derivation{"TwoStridesUneven", "password", "salt", 2, 33},
                    derivation{"Aes256CtrSize", "a passphrase", salt16, 16, 48},
                    derivation{"GcmSize", "a passphrase", salt16, 3, 44},
                    derivation{"ChaChaSize", "a passphrase", salt16, 16, 64},
                    derivation{"ThreeStrides", "p", salt16, 1, 65},
                    derivation{"PythonsLargest", "p", salt16, 1, 512},
                    derivation{"BinaryPassphrase", std::string("\0\xff\x80 tab\tend", 12), salt16,
                               5, 48},
                    derivation{"LongPassphrase", std::string(300, 'q'), salt16, 2, 40},
                    derivation{"LongSalt", "p", std::string(1000, '\xa5'), 2, 24},
                    derivation{"HundredRounds", "correct horse battery staple", salt16, 100, 48}),
    [](const testing::TestParamInfo<derivation>& info) { return info.param.name; });

TEST(BcryptPbkdf, RefusesWhatOpenSshRefuses) {
    using rsaencrypt::bcrypt_pbkdf;
    // Each call spoils one argument and leaves the others valid, so a refusal can only come from
    // that one.
    EXPECT_FALSE(bcrypt_pbkdf("", "salt", 16, 48));
    EXPECT_FALSE(bcrypt_pbkdf("p", "", 16, 48));
    EXPECT_FALSE(bcrypt_pbkdf("p", "salt", 0, 48));
    EXPECT_FALSE(bcrypt_pbkdf("p", "salt", 1, 0));
    EXPECT_FALSE(bcrypt_pbkdf("p", "salt", 1, rsaencrypt::bcrypt_pbkdf_max_size + 1));
    // The limit itself is still allowed, which places the edge exactly between it and the refusal
    // above.
    const std::optional<rsaencrypt::secret> largest =
        bcrypt_pbkdf("p", "salt", 1, rsaencrypt::bcrypt_pbkdf_max_size);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), rsaencrypt::bcrypt_pbkdf_max_size);
}

} // namespace
