#include <optional>
#include <random>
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

// A second encoder and decoder, bit by bit from the alphabet, to check the fast ones against.
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encoded_bit_by_bit(const std::string& bytes) {
    std::string bits, text;
    for (const char byte : bytes) {
        for (int i = 7; i >= 0; --i) {
            bits += (static_cast<unsigned char>(byte) >> i & 1) != 0 ? '1' : '0';
        }
    }
    for (std::size_t i = 0; i < bits.size(); i += 6) {
        text += alphabet[std::stoul((bits.substr(i, 6) + "00000").substr(0, 6), nullptr, 2)];
    }
    return text + std::string((4 - text.size() % 4) % 4, '=');
}

std::optional<std::string> decoded_bit_by_bit(std::string_view text) {
    std::string bits, bytes;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        for (int i = 5; i >= 0; --i) {
            bits += (value >> i & 1) != 0 ? '1' : '0';
        }
    }
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
        bytes += static_cast<char>(std::stoul(bits.substr(i, 8), nullptr, 2));
    }
    return bytes;
}

// Long texts go through a vector form 12 bytes (16 characters) at a time where the processor
// has one, and the rest through the byte loop: every length up to several steps, every
// character in every place of a step, against the second implementation.
TEST(Base64, LongTextsMatchASecondImplementation) {
    std::mt19937 random(7);
    for (std::size_t size = 0; size <= 200; ++size) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        const std::string text = encoded_bit_by_bit(bytes);
        EXPECT_EQ(base64_encode(bytes), text) << size;
        EXPECT_EQ(base64_decode(text), std::optional<std::string>(bytes)) << size;
    }
    std::string text = encoded_bit_by_bit(std::string(48, '\x5a'));
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char kept = text[at];
        for (int c = 0; c < 256; ++c) {
            text[at] = static_cast<char>(c);
            EXPECT_EQ(base64_decode(text), decoded_bit_by_bit(text)) << at << " " << c;
        }
        text[at] = kept;
    }
}

} // namespace
} // namespace rsaencrypt
