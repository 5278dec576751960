#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace rsaencrypt {
namespace {

// RFC 4648's own test vectors, and all 256 byte values as Python's base64.b64encode gives them.
TEST(Base64, MatchesTheRfcVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), std::optional<std::string>(bytes)) << text;
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    // python3 -c "import base64; print(base64.b64encode(bytes(range(256))).decode()[-12:])"
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), 344U);
    EXPECT_EQ(text.substr(text.size() - 12), "+fr7/P3+/w==");
    EXPECT_EQ(base64_decode(text), std::optional<std::string>(bytes));
}

TEST(Base64, RefusesAnyOtherForm) {
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "=Zm9",
                             "Zg==Zg==", "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zm9vYg=a"}) {
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
    }
}

// The same vectors without their padding, as age and OpenSSH write base64; the padded forms
// and any left-over bits are refused.
TEST(Base64, UnpaddedMatchesTheRfcVectorsAndRefusesOtherForms) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes, base64_padding::unpadded), text);
        EXPECT_EQ(base64_decode(text, base64_padding::unpadded), std::optional<std::string>(bytes))
            << text;
    }
    for (const char* text : {"Zg==", "Zm8=", "Z", "Zm9vY", "Zh", "Zm9", "Zm9v\n"}) {
        EXPECT_FALSE(base64_decode(text, base64_padding::unpadded).has_value()) << text;
    }
}

} // namespace
} // namespace rsaencrypt
