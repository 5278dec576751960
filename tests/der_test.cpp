/*
 * Checks the DER reader against hand-written bytes and against the project's own public key
 * writer. A reader walks its input from front to back: each successful read moves it past one
 * element, so the order of calls must follow the order of the encoding. Nested structures are
 * opened by giving an element's content to a new reader.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/der.hpp"

namespace rsaencrypt {
namespace {

using namespace std::string_literals;

std::optional<mpz_class> natural_of(const std::string& der) {
    der_reader reader(der);
    return reader.natural();
}

// X.690's INTEGER: the shortest two's complement, so a zero goes before a set top bit only.
TEST(DerReader, ReadsIntegersInTheirShortestForm) {
    // The s suffix keeps the zero bytes; as a plain C string this literal would end before its
    // third byte.
    EXPECT_EQ(natural_of("\x02\x01\x00"s), mpz_class(0));
    EXPECT_EQ(natural_of("\x02\x01\x05"s), mpz_class(5));
    EXPECT_EQ(natural_of("\x02\x02\x00\x80"s), mpz_class(128));
    EXPECT_EQ(natural_of("\x02\x03\x01\x00\x01"s), mpz_class(65537));
    EXPECT_EQ(natural_of("\x02\x02\x00\x7f"s), std::nullopt) << "a needless leading zero";
    EXPECT_EQ(natural_of("\x02\x01\x80"s), std::nullopt) << "negative";
    EXPECT_EQ(natural_of("\x02\x00"s), std::nullopt) << "no bytes";
    EXPECT_EQ(natural_of("\x04\x01\x05"s), std::nullopt) << "an OCTET STRING";
    EXPECT_EQ(natural_of("\x02\x02\x05"s), std::nullopt) << "cut short";
}

TEST(DerReader, TakesALongLengthOnlyInItsShortestForm) {
    const std::string bytes(200, 'x');
    // 200 is 0xc8, above the short form's limit of 127, so one length byte follows 0x81. The empty
    // element behind it shows that reading stops exactly after the content.
    const std::string long_one = "\x04\x81\xc8"s + bytes + "\x05\x00"s;
    der_reader taken(long_one);
    EXPECT_EQ(taken.element(0x04), std::optional<std::string_view>(bytes));
    EXPECT_EQ(taken.element(0x05), std::optional<std::string_view>(""));
    EXPECT_TRUE(taken.at_end());
    const std::string longer = "\x04\x82\x01\x2c"s + std::string(300, 'y');
    der_reader two_bytes(longer);
    EXPECT_EQ(two_bytes.element(0x04)->size(), 300U);
    // In turn: 5 in long form, 200 with a leading zero byte, the indefinite length, a missing
    // length byte, five length bytes, and 201 declared with 200 present.
    for (const std::string& refused :
         {"\x04\x81\x05yyyyy"s, "\x04\x82\x00\xc8"s + bytes, "\x04\x80"s, "\x04\x81"s,
          "\x04\x85\x01\x00\x00\x00\x00"s, "\x04\x81\xc9"s + bytes}) {
        der_reader reader(refused);
        EXPECT_EQ(reader.element(0x04), std::nullopt) << testing::PrintToString(refused);
    }
}

// The writer's SubjectPublicKeyInfo, read back field by field.
TEST(DerReader, ReadsBackThePublicKeyThatTheWriterWrites) {
    // The top byte 0xc4 has its high bit set, so the encoded modulus needs a leading zero.
    const mpz_class n("c4f3b2a1d0e9f8071625344352617089abcdef0123456789", 16);
    const std::string der = rsa_public_key_der(n, 65537);
    der_reader outer(der);
    const std::optional<std::string_view> info = outer.element(0x30);
    ASSERT_TRUE(info && outer.at_end());
    der_reader fields(*info);
    EXPECT_EQ(fields.element(0x30), std::optional<std::string_view>(rsa_encryption_algorithm));
    const std::optional<std::string_view> bits = fields.element(0x03);
    // A BIT STRING's first byte counts its unused bits; the key's DER starts after it.
    ASSERT_TRUE(bits && !bits->empty() && (*bits)[0] == '\0');
    der_reader key(bits->substr(1));
    const std::optional<std::string_view> numbers = key.element(0x30);
    ASSERT_TRUE(numbers);
    der_reader values(*numbers);
    EXPECT_EQ(values.natural(), n);
    EXPECT_EQ(values.natural(), mpz_class(65537));
    EXPECT_TRUE(values.at_end());
}

} // namespace
} // namespace rsaencrypt
