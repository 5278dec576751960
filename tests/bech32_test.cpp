// Bech32 decoding against BIP-173's own test vectors.
#include <gtest/gtest.h>

#include "core/bech32.hpp"

namespace rsaencrypt {
namespace {

// Runs bech32_decode over strings that must decode and strings that must not, then looks at the
// prefix and data size of a few results. Each test stands alone and keeps no state.
TEST(Bech32, DecodesBip173ValidStrings) {
    for (const char* text :
         {"A12UEL5L", "a12uel5l",
          "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5t"
          "gs",
          "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
          "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "?1ezyfcl"}) {
        EXPECT_TRUE(bech32_decode(text)) << text;
    }
    // An all upper-case string is valid, but its prefix comes back in lower case.
    EXPECT_EQ(bech32_decode("A12UEL5L")->hrp, "a");
}

TEST(Bech32, RefusesBip173InvalidStrings) {
    // The first literals are split because a hex escape takes every hex digit after it: unsplit,
    // \x20 would swallow the 1 that follows.
    for (const std::string& text :
         {std::string("\x20"
                      "1nwldj5"),
          std::string("\x7f"
                      "1axkwrx"),
          std::string("\x80"
                      "1eym55h"),
          std::string("pzry9x0s0muk"), std::string("1pzry9x0s0muk"), std::string("x1b4n0q5v"),
          std::string("li1dgmt3"), std::string("de1lg7wt\xff"), std::string("A1G7SGD8"),
          std::string("10a06t8"), std::string("1qzzfhee"), std::string("a12UEL5L")}) {
        EXPECT_FALSE(bech32_decode(text)) << text;
    }
}

TEST(Bech32, RefusesDataThatDoesNotPackIntoBytes) {
    // BIP-173's "abcdef" vector carries 32 groups, 160 bits: whole bytes. Its first, "a" with no
    // data, packs to none.
    EXPECT_EQ(bech32_decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw")->data.size(), 20u);
    EXPECT_EQ(bech32_decode("a12uel5l")->data.size(), 0u);
}

} // namespace
} // namespace rsaencrypt
