// rsaseal as a user meets it, built with a key made at test time, and rsadecrypt opening what it
// sealed. OpenSSL (its pkeyutl, with OAEP and SHA-256) is the reference both ways.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keytools_test.hpp"
#include "openssl_tool.hpp"
#include "reference.hpp"

namespace {

const std::string rsaseal = RSASEAL_PATH;
constexpr std::size_t capacity = 446; // k - 66 for a 4092-bit key: k = 512

// A sealed message: given as words, or on standard input when words is empty. Made by the two
// functions below, which say which.
struct sealing {
    std::string name;
    std::vector<std::string> words;
    std::string input;   // standard input, when there are no words
    std::string message; // what was sealed: the words as echo prints them, or the input
};

// Words on the command line, and what echo prints for them (unused where the seal is refused).
sealing from_words(std::string name, std::vector<std::string> words, std::string echoed = "") {
    return {std::move(name), std::move(words), "", std::move(echoed)};
}

// A message on standard input, sealed exactly as given.
sealing from_input(std::string name, const std::string& input) {
    return {std::move(name), {}, input, input};
}

// Seals with the own-key rsaseal into dir/sealed.txt; returns the result.
run_result seal(const temp_dir& dir, const sealing& c) {
    std::vector<std::string> argv{"rsaseal"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back("sealed.txt");
    run_options options{dir.path()};
    if (c.words.empty()) {
        write_file(dir / "input", c.input, 0600);
        options.stdin_path = dir / "input";
    }
    return run(own_rsaseal, argv, options);
}

std::string all_bytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

class SealRoundTrip : public testing::TestWithParam<sealing> {};

TEST_P(SealRoundTrip, OpensWithRsadecryptAndWithOpenssl) {
    const temp_dir dir;
    const run_result sealed = seal(dir, GetParam());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out, "");
    EXPECT_EQ(sealed.err, "");

    // One line: the base64 of the modulus' 512 bytes.
    const std::string text = read_file(dir / "sealed.txt");
    ASSERT_EQ(text.size(), 684U + 1);
    EXPECT_EQ(text.back(), '\n');
    write_file(dir / "sealed.bin", from_base64(text.substr(0, 684)), 0600);
    EXPECT_EQ(read_bytes(dir / "sealed.bin").size(), 512U);
    EXPECT_EQ(openssl_oaep_decrypt(own_key, dir / "sealed.bin"), GetParam().message);

    const run_result opened = run(rsadecrypt, {"rsadecrypt", own_key, "sealed.txt"}, {dir.path()});
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.raw_out, GetParam().message); // exactly as sealed, nothing added
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SealRoundTrip,
    testing::Values(from_words("Words", {"Code", "this", "message"}, "Code this message\n"),
                    from_words("Utf8Words", {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"},
                               "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\n"),
                    from_words("LongestWords", {std::string(capacity - 1, 'w')},
                               std::string(capacity - 1, 'w') + "\n"),
                    from_input("StandardInput", "a secret\nof two lines"),
                    from_input("EmptyInput", ""),
                    from_input("LongestInput", std::string(capacity, 'x')),
                    from_input("EveryByteValue", all_bytes())),
    [](const testing::TestParamInfo<sealing>& info) { return info.param.name; });

class SealTooLong : public testing::TestWithParam<sealing> {};

TEST_P(SealTooLong, IsRefusedSayingHowManyBytesFitAndWritesNothing) {
    const temp_dir dir;
    const run_result r = seal(dir, GetParam());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaseal: cannot seal the message: too long for the key; up to 446 bytes "
                     "fit\n");
    EXPECT_FALSE(exists(dir / "sealed.txt"));
}

INSTANTIATE_TEST_SUITE_P(OneByteTooMany, SealTooLong,
                         testing::Values(from_words("Words", {std::string(capacity, 'w')}),
                                         from_input("Input", std::string(capacity + 1, 'x'))),
                         [](const testing::TestParamInfo<sealing>& info) {
                             return info.param.name;
                         });

TEST(Seal, TwoSealsOfOneMessageDiffer) {
    const temp_dir dir;
    const sealing c = from_words("Same", {"same"});
    ASSERT_EQ(seal(dir, c).status, 0);
    const std::string first = read_file(dir / "sealed.txt");
    ASSERT_EQ(seal(dir, c).status, 0);
    EXPECT_NE(read_file(dir / "sealed.txt"), first);
}

TEST(Seal, RsadecryptOpensWhatOpensslSealed) {
    const temp_dir dir;
    write_file(dir / "message", "from openssl\n", 0600);
    openssl_oaep_encrypt(own_public_key, dir / "message", dir / "sealed.bin");
    write_file(dir / "sealed.txt", to_base64(read_bytes(dir / "sealed.bin")) + "\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "sealed.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.raw_out, "from openssl\n");
}

// A tampered, a truncated and a wrongly keyed ciphertext: one and the same line, no detail.
TEST(Seal, WhatDoesNotOpenIsRefusedWithOneMessageWhateverTheCause) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_words("Secret", {"secret"})).status, 0);
    const std::string text = read_file(dir / "sealed.txt");
    std::string tampered = from_base64(text.substr(0, 684));
    tampered[100] = static_cast<char>(tampered[100] ^ 1);
    const std::string truncated = from_base64(text.substr(0, 680)); // 510 bytes

    write_file(dir / "tampered.txt", to_base64(tampered) + "\n", 0644);
    write_file(dir / "truncated.txt", to_base64(truncated) + "\n", 0644);
    const std::string refusal = " does not open with this key: not sealed for it, or damaged\n";
    for (const auto& [key, file] : {std::pair<std::string, std::string>{own_key, "tampered.txt"},
                                    {own_key, "truncated.txt"},
                                    {other_key, "sealed.txt"}}) {
        const run_result r = run(rsadecrypt, {"rsadecrypt", key, file}, {dir.path()});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rsadecrypt: '" + file + "'" + refusal);
    }
}

} // namespace
