/*
 * Checks the decimal text form of a ciphertext number in both directions. The writer has one form,
 * digits and a newline, while the parser also takes a missing newline, a CRLF and leading zeros,
 * and refuses the other listed forms. Random large values then go through both.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/ciphertext.hpp"

namespace rsaencrypt {
namespace {

TEST(FormatCiphertext, IsDecimalDigitsAndANewline) {
    EXPECT_EQ(format_ciphertext(0), "0\n");
    EXPECT_EQ(format_ciphertext(mpz_class("12345678901234567890123")), "12345678901234567890123\n");
}

TEST(ParseCiphertext, TakesDigitsWithOneOptionalLineEnd) {
    const std::pair<const char*, const char*> cases[] = {
        {"123\n", "123"}, {"123", "123"}, {"123\r\n", "123"}, // a Windows build's line end
        {"0\n", "0"},     {"007\n", "7"},
    };
    for (const auto& [text, value] : cases) {
        const std::optional<mpz_class> parsed = parse_ciphertext(text);
        // Stops the test before an empty optional is dereferenced.
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, mpz_class(value)) << text;
    }
}

TEST(ParseCiphertext, RefusesAnythingElse) {
    for (const char* text : {"", "\n", "\r\n", "12 3\n", "-1\n", "+1\n", " 1\n", "1 \n", "1\n\n",
                             "1\r", "1\n2\n", "0x1f\n", "1e9\n", "\xef\xbc\x91\n"}) {
        EXPECT_FALSE(parse_ciphertext(text).has_value()) << '"' << text << '"';
    }
}

TEST(ParseCiphertext, ReadsBackWhatFormatWrites) {
    gmp_randclass random(gmp_randinit_default);
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    random.seed(7);
    for (int i = 0; i < 20; ++i) {
        const mpz_class value = random.get_z_bits(4092);
        EXPECT_EQ(parse_ciphertext(format_ciphertext(value)), value);
    }
}

} // namespace
} // namespace rsaencrypt
