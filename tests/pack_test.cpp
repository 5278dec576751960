#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/pack.hpp"

namespace rsaencrypt {
namespace {

// What unpack gives, as a plain string to compare.
std::optional<std::string> as_text(const std::optional<rsaencrypt::secret>& text) {
    return text ? std::optional<std::string>(std::string(text->data(), text->size()))
                : std::nullopt;
}

// Far above anything packed here, so only the layout is under test.
const mpz_class huge = mpz_class(1) << 4096;

struct layout_case {
    std::vector<std::string_view> words;
    const char* value; // worked out by hand in base 128
};

const layout_case layouts[] = {
    {{}, "0"},
    {{"abc"}, "205042080"},          // 97 98 99 32
    {{""}, "32"},                    // an empty word is its separator
    {{"ab", "c"}, "26244297120"},    // 97 98 32 99 32
    {{"ab c"}, "26244297120"},       // a space inside a word packs alike
    {{"\t"}, "1184"},                // control bytes are plain digits
    {{"\x7f", "\x01"}, "266862752"}, // 127 32 1 32
};

class PackLayout : public testing::TestWithParam<layout_case> {};

TEST_P(PackLayout, IsBase128FirstByteMostSignificantWithASpaceAfterEachWord) {
    const packed p = pack(GetParam().words, huge);
    EXPECT_EQ(p.fault, pack_fault::none);
    EXPECT_EQ(p.plaintext, mpz_class(GetParam().value));
}

// The same values read back: the words joined by single spaces, so "ab" "c" and "ab c" agree.
TEST_P(PackLayout, UnpacksToTheWordsJoinedBySingleSpaces) {
    const std::vector<std::string_view>& words = GetParam().words;
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        joined += std::string(i == 0 ? "" : " ") + std::string(words[i]);
    }
    EXPECT_EQ(as_text(unpack(mpz_class(GetParam().value))), std::optional<std::string>(joined));
}

INSTANTIATE_TEST_SUITE_P(Words, PackLayout, testing::ValuesIn(layouts));

struct bound_case {
    std::vector<std::string_view> words;
    const char* n;
    pack_fault fault;
};

class PackBound : public testing::TestWithParam<bound_case> {};

TEST_P(PackBound, RefusesAValueThatReachesTheModulus) {
    EXPECT_EQ(pack(GetParam().words, mpz_class(GetParam().n)).fault, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Moduli, PackBound,
    testing::Values(bound_case{{"abc"}, "205042081", pack_fault::none},     // one above the value
                    bound_case{{"abc"}, "205042080", pack_fault::too_long}, // equal to it
                    bound_case{{"a"}, "12449", pack_fault::none},
                    bound_case{{"a"}, "12448", pack_fault::too_long}, // reached by the separator
                    bound_case{{"a"}, "97", pack_fault::too_long},    // reached by the byte
                    // the first fault in reading order is the one reported
                    bound_case{{"a", "\xe9"}, "97", pack_fault::too_long},
                    bound_case{{"\xe9", "a"}, "97", pack_fault::not_ascii}));

struct byte_case {
    std::vector<std::string_view> words;
    std::size_t word;
    unsigned char byte;
};

class PackNotAscii : public testing::TestWithParam<byte_case> {};

TEST_P(PackNotAscii, NamesTheWordAndTheByte) {
    const packed p = pack(GetParam().words, huge);
    EXPECT_EQ(p.fault, pack_fault::not_ascii);
    EXPECT_EQ(p.word, GetParam().word);
    EXPECT_EQ(p.byte, GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Bytes, PackNotAscii,
                         testing::Values(byte_case{{"caf\xc3\xa9"}, 0, 0xc3},
                                         byte_case{{"ok", "\xe9"}, 1, 0xe9},
                                         byte_case{{"\x80"}, 0, 0x80},
                                         byte_case{{"a", "b", "\xff"}, 2, 0xff}));

TEST(FittingLength, IsTheLargestKWith128ToTheKNotAboveN) {
    const std::vector<std::pair<mpz_class, std::size_t>> cases{
        {1, 0},
        {127, 0},
        {128, 1},
        {16383, 1},
        {16384, 2},
        {(mpz_class(1) << 4091) + 1, 584}, // the smallest and largest 4092-bit moduli
        {(mpz_class(1) << 4092) - 1, 584},
    };
    for (const auto& [n, k] : cases) {
        EXPECT_EQ(fitting_length(n), k) << n;
    }
}

TEST(FittingLength, ThatManyBytesAlwaysFitAndOneMoreNeedNot) {
    const mpz_class n = (mpz_class(1) << 4091) + 1;
    const std::size_t k = fitting_length(n);
    EXPECT_EQ(pack({std::string(k - 1, '\x7f')}, n).fault, pack_fault::none);
    EXPECT_EQ(pack({std::string(k, '\x7f')}, n).fault, pack_fault::too_long);
}

TEST(Unpack, RefusesWhatNoMessagePacksTo) {
    const mpz_class refused[] = {
        33,                   // the last digit is not a space
        128,                  // digits 1 0: nor is a zero
        97 * 128 * 128 + 32,  // digits 97 0 32: no word holds a NUL byte
        mpz_class(1) << 4091, // a high digit followed by zeros
        -32,                  // a negative value
    };
    for (const mpz_class& value : refused) {
        EXPECT_FALSE(unpack(value).has_value()) << value;
    }
}

TEST(Unpack, InvertsPackForRandom7BitWords) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> byte(1, 127), length(0, 12), count(0, 6);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> words(static_cast<std::size_t>(count(random)));
        std::string joined;
        for (std::string& word : words) {
            for (int j = length(random); j > 0; --j) {
                word.push_back(static_cast<char>(byte(random)));
            }
            joined += (&word == &words.front() ? "" : " ") + word;
        }
        const packed p = pack(std::vector<std::string_view>(words.begin(), words.end()), huge);
        ASSERT_EQ(p.fault, pack_fault::none);
        EXPECT_EQ(as_text(unpack(p.plaintext)), std::optional<std::string>(joined));
    }
}

} // namespace
} // namespace rsaencrypt
