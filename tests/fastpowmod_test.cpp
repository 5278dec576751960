#include <gtest/gtest.h>

#include "core/fastpowmod.hpp"

namespace rsaencrypt {
namespace {

struct powmod_case {
    const char* base;
    const char* exponent;
    const char* modulus;
    const char* result; // worked out by hand
};

class FastPowModByHand : public testing::TestWithParam<powmod_case> {};

TEST_P(FastPowModByHand, MatchesTheWorkedValue) {
    const powmod_case& c = GetParam();
    EXPECT_EQ(fastpowmod(mpz_class(c.base), mpz_class(c.exponent), mpz_class(c.modulus)),
              mpz_class(c.result));
}

INSTANTIATE_TEST_SUITE_P(
    Values, FastPowModByHand,
    testing::Values(powmod_case{"4", "13", "497", "445"}, powmod_case{"2", "10", "1000", "24"},
                    powmod_case{"0", "5", "7", "0"},
                    powmod_case{"10", "1", "7", "3"}, // base above the modulus is reduced
                    powmod_case{"3", "2", "1", "0"},  // everything is 0 modulo 1
                    powmod_case{"5", "0", "7", "1"},
                    powmod_case{"5", "-3", "7", "1"}, // a negative exponent runs no step
                    powmod_case{"2", "65", "18446744073709551629", "18446744073709551603"}));

// Exponent 0 gives what mpz_powm gives, 1 reduced modulo the modulus: 0 modulo 1.
TEST(FastPowModZeroExponent, AgreesWithGmpPowm) {
    for (const char* modulus : {"1", "2", "7", "18446744073709551629"}) {
        for (const char* base : {"0", "1", "5", "18446744073709551630"}) {
            mpz_class expected;
            mpz_powm(expected.get_mpz_t(), mpz_class(base).get_mpz_t(), mpz_class(0).get_mpz_t(),
                     mpz_class(modulus).get_mpz_t());
            EXPECT_EQ(fastpowmod(mpz_class(base), 0, mpz_class(modulus)), expected)
                << base << "^0 mod " << modulus;
        }
    }
}

// Random operands of the key's size and beyond, against GMP's own mpz_powm.
TEST(FastPowModRandom, AgreesWithGmpPowm) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(20261224);
    for (int i = 0; i < 40; ++i) {
        const mpz_class modulus = random.get_z_bits(4092) + 1;
        const mpz_class base = random.get_z_bits(i % 4 == 0 ? 4100 : 4092); // sometimes above
        const mpz_class exponent = random.get_z_bits(1 + i * 100);
        mpz_class expected;
        mpz_powm(expected.get_mpz_t(), base.get_mpz_t(), exponent.get_mpz_t(), modulus.get_mpz_t());
        EXPECT_EQ(fastpowmod(base, exponent, modulus), expected) << "case " << i;
    }
}

} // namespace
} // namespace rsaencrypt
