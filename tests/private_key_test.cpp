// rsadecrypt's private-key operation against libcrypto's own: raw RSA (no padding) and
// RSA-OAEP with SHA-256, for keys that libcrypto makes, of two primes and of three; and a key
// whose CRT values do not belong together, whose results are refused by the check with the
// public exponent.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "age/primitives.hpp"
#include "private_key/private_key.hpp"
#include "reference.hpp"

namespace rsaencrypt {
namespace {

// Copies the numbers of a key made by libcrypto into an rsa_private_key and checks that both give
// the same answers. The path is generated(), then numbers_of(), which reads each value through
// number(), then the key under test. libcrypto_crypt supplies the other side: the raw result to
// compare with, or an OAEP ciphertext to open. age::start_primitives has to succeed before a test
// does its work. The last test alters one CRT value at a time and expects raise to return nothing.
mpz_class number(const EVP_PKEY* key, const char* name) {
    return mpz_class(to_decimal(key_param(key, name).get()));
}

rsa_private_numbers numbers_of(const EVP_PKEY* key, int primes = 2) {
    rsa_private_numbers numbers{
        number(key, OSSL_PKEY_PARAM_RSA_N),         number(key, OSSL_PKEY_PARAM_RSA_E),
        number(key, OSSL_PKEY_PARAM_RSA_D),         number(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
        number(key, OSSL_PKEY_PARAM_RSA_FACTOR2),   number(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
        number(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
    // Further primes start at the third, but libcrypto counts coefficients from the second prime,
    // so they lag by one: for i = 3 this reads factor 3, exponent 3 and coefficient 2. With two
    // primes the loop does not run and others stays empty.
    for (int i = 3; i <= primes; ++i) {
        const std::string at = std::to_string(i);
        numbers.others.push_back(
            {number(key, (OSSL_PKEY_PARAM_RSA_FACTOR + at).c_str()),
             number(key, (OSSL_PKEY_PARAM_RSA_EXPONENT + at).c_str()),
             number(key, (OSSL_PKEY_PARAM_RSA_COEFFICIENT + std::to_string(i - 1)).c_str())});
    }
    return numbers;
}

// A key's size and number of primes.
struct key_shape {
    int bits;
    int primes;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in key_shape's namespace.
void PrintTo(const key_shape& shape, std::ostream* out) {
    *out << shape.bits << " bits, " << shape.primes << " primes";
}

// A key of that shape, as libcrypto makes it; null on failure.
pkey generated(const key_shape& shape) {
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // The order matters: the size and the number of primes can be set only once the context is
    // initialised for key generation. A step that fails skips the rest and leaves key null.
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), shape.bits) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), shape.primes) == 1) {
        EVP_PKEY_generate(ctx.get(), &key);
    }
    return pkey(key);
}

std::string libcrypto_crypt(EVP_PKEY* key, const std::string& in, bool encrypting, int padding,
                            const std::string& label = "") {
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get()), 1);
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 0);
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        // Both digests are set, the one for the label and the one inside the mask function, so
        // that neither depends on a default.
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 0);
        EXPECT_GT(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 0);
        // The context takes ownership of the label and frees it with OPENSSL_free, so it gets a
        // copy from OPENSSL_strdup. An empty label is OAEP's default and needs no call.
        if (!label.empty()) {
            EXPECT_GT(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), OPENSSL_strdup(label.c_str()),
                                                       static_cast<int>(label.size())),
                      0);
        }
    }
    std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    // Goes in as the room in out and comes back as the bytes written, to which the result is cut.
    std::size_t size = out.size();
    const auto crypt = encrypting ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
    EXPECT_EQ(crypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                    reinterpret_cast<const unsigned char*>(in.data()), in.size()),
              1);
    return out.substr(0, size);
}

std::string text(const secret& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class PrivateKey : public testing::TestWithParam<key_shape> {
  protected:
    void SetUp() override { ASSERT_TRUE(age::start_primitives()); }
};

TEST_P(PrivateKey, RaisesAsLibcryptosRawRsaDoes) {
    const pkey key = generated(GetParam());
    ASSERT_TRUE(key);
    const rsa_private_key ours(numbers_of(key.get(), GetParam().primes));
    const mpz_class& n = ours.public_numbers().n;
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(EVP_PKEY_get_size(key.get())));
    // The edges of the range come first: 0 and 1 raise to themselves, and n - 1 does too because
    // the private exponent is odd.
    std::vector<mpz_class> values = {0, 1, 2, n - 1, n / 3};
    for (int i = 0; i < 4; ++i) {
        std::string bytes(ours.size(), '\0');
        ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size())),
                  1);
        // Random bytes of the modulus's length may exceed n, and raw RSA takes only values below
        // it.
        values.push_back(from_big_endian(bytes) % n);
    }
    for (const mpz_class& c : values) {
        const std::string raw =
            libcrypto_crypt(key.get(), big_endian(c, ours.size()), false, RSA_NO_PADDING);
        EXPECT_EQ(ours.raise(c), std::optional<mpz_class>(from_big_endian(raw))) << c.get_str(16);
    }
}

TEST_P(PrivateKey, OpensLibcryptosOaepUnderTheLabelAndNothingElse) {
    const pkey key = generated(GetParam());
    ASSERT_TRUE(key);
    const rsa_private_key ours(numbers_of(key.get(), GetParam().primes));
    const std::string message = "0123456789abcdef";
    for (const std::string label : {"", "age-encryption.org/v1/ssh-rsa"}) {
        const std::string sealed =
            libcrypto_crypt(key.get(), message, true, RSA_PKCS1_OAEP_PADDING, label);
        const std::optional<secret> opened = oaep_decrypt(ours, sealed, label);
        ASSERT_TRUE(opened) << label;
        EXPECT_EQ(text(*opened), message);
        // OAEP puts a hash of the label inside the sealed block, so another label fails even
        // though the ciphertext is intact.
        EXPECT_FALSE(oaep_decrypt(ours, sealed, label + "x")) << "another label";
        std::string flipped = sealed;
        flipped[flipped.size() / 2] ^= 1;
        EXPECT_FALSE(oaep_decrypt(ours, flipped, label)) << "a byte changed";
        EXPECT_FALSE(oaep_decrypt(ours, sealed.substr(1), label)) << "a byte short";
        // The length is right here and only the value is out of range: a ciphertext must be below
        // n.
        EXPECT_FALSE(oaep_decrypt(ours, big_endian(ours.public_numbers().n), label))
            << "the modulus itself";
    }
}

// Of more than two primes, the whole exponent is raised: three is what libcrypto makes of 3072
// bits.
INSTANTIATE_TEST_SUITE_P(Keys, PrivateKey,
                         testing::Values(key_shape{2048, 2}, key_shape{3072, 2},
                                         key_shape{3072, 3}));

// The CRT with a changed dp or qinv gives a wrong result, which raising it to e shows.
TEST(PrivateKeyCheck, RefusesTheResultOfCrtValuesThatDoNotBelongTogether) {
    ASSERT_TRUE(age::start_primitives());
    const pkey key(EVP_RSA_gen(2048));
    ASSERT_TRUE(key);
    const rsa_private_numbers good = numbers_of(key.get());
    // The value must be neither 0 nor 1, for which a changed dp or dq would give the same result
    // and go unnoticed.
    const mpz_class c = good.n / 5;
    EXPECT_TRUE(rsa_private_key(good).raise(c));
    for (mpz_class rsa_private_numbers::*field :
         {&rsa_private_numbers::dp, &rsa_private_numbers::dq, &rsa_private_numbers::qinv}) {
        // A fresh copy in each round, so that one field alone is wrong and the refusal can be put
        // down to it.
        rsa_private_numbers bad = good;
        bad.*field += 2;
        EXPECT_EQ(rsa_private_key(bad).raise(c), std::nullopt);
    }
}

} // namespace
} // namespace rsaencrypt
