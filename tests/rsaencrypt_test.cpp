// rsaencrypt as a user meets it: the built binary, its files, its messages and exit status.
// Ciphertexts are checked against OpenSSL's raw RSA, never against the program's own code.
// What holds on every platform; rsaencrypt_posix_test.cpp and rsaencrypt_windows_test.cpp
// hold the rest.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rsaencrypt_test.hpp"

namespace {

TEST(BuiltinKey, IsAValidRsaPublicKeyOfTheStatedSize) {
    const std::string n = rsaencrypt::modulus_text, e = rsaencrypt::exponent_text;
    EXPECT_EQ(n.size(), 1232U);
    EXPECT_EQ(e.size(), 6U);
    for (const std::string& digits : {n, e}) {
        EXPECT_NE(digits[0], '0');
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(BN_num_bits(decimal(rsaencrypt::modulus_text).get()), 4092);
    EXPECT_EQ(BN_check_prime(decimal(rsaencrypt::exponent_text).get(), nullptr, nullptr), 1);

    const pkey key = builtin_public_key();
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_public_check(ctx.get()), 1);
}

// --- usage ---

class Usage : public testing::TestWithParam<std::string> {};

TEST_P(Usage, NoArgumentsPrintsUsageWithTheNameAsReceivedAndTouchesNothing) {
    const temp_dir dir;
    const run_result r = run(program, {GetParam()}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage_text(GetParam()));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Names, Usage,
                         testing::Values("rsaencrypt", "./build/rsaencrypt", "my tool", ""));

// --- encryption ---

struct encryption {
    std::string name;
    std::vector<std::string> words;
    std::string file;
    std::string packed_text; // the bytes packed: the words, each followed by a space
};

class Encrypts : public testing::TestWithParam<encryption> {};

TEST_P(Encrypts, FileHoldsTheRsaCiphertextOfThePackedWords) {
    const temp_dir dir;
    const encryption& c = GetParam();
    const run_result r = run(program, command(c.words, c.file), {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / c.file), expected_file(c.packed_text));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Encrypts,
    testing::Values(
        encryption{"ThreeWords", {"Code", "this", "message"}, "code.txt", "Code this message "},
        encryption{"NoWordsAndAnOptionLikeFile", {}, "--help", ""}, // the last is the file
        encryption{"SpaceInsideAWord", {"ab c"}, "out", "ab c "},
        encryption{"SpaceBetweenWords", {"ab", "c"}, "out", "ab c "},
        encryption{"EmptyWord", {""}, "out", " "},
        encryption{"WordLikeAFileName", {"a.txt"}, "b.txt", "a.txt "},
        encryption{"ControlBytes", {"tab\there", "\x01\x7f"}, "out", "tab\there \x01\x7f "},
        // the longest message that always fits: 584 digits with the space
        encryption{
            "LongestThatAlwaysFits", {std::string(583, '~')}, "out", std::string(583, '~') + " "},
        // longer still, while the value stays below n: 1 then 584 more digits
        encryption{"LongerBelowTheModulus",
                   {"\x01" + std::string(583, '~')},
                   "out",
                   "\x01" + std::string(583, '~') + " "}),
    [](const testing::TestParamInfo<encryption>& info) { return info.param.name; });

TEST(EncryptsEdge, EmptyMessageWritesZero) {
    // Worked out by hand: 0 to any positive power is 0.
    const temp_dir dir;
    EXPECT_EQ(run(program, {"rsaencrypt", "out"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), "0\n");
}

TEST(ExistingFile, IsReplacedByTheNewCiphertextKeepingItsMode) {
    const temp_dir dir;
    write_file(dir / "out", std::string(5000, 'x') + "\n", 0600);
    run_options options{dir.path()};
    options.umask = 0; // the mode must come from the file, not the umask
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "out"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "out"), expected_file("hi "));
    if (posix_modes) {
        EXPECT_EQ(mode_of(dir / "out"), 0600U);
    }
}

// --- replacing an existing file: old content or the whole new one, never a part ---

TEST_P(ConcurrentRuns, LeaveOneWholeCiphertextAndBothSucceed) {
    const std::string a = expected_file("a "), d = expected_file("D ");
    ASSERT_NE(a.size(), d.size()); // so that a mix of the two shows
    const temp_dir dir;
    GetParam().setup(dir);
    for (int round = 0; round < GetParam().rounds; ++round) {
        child first = start(program, {"rsaencrypt", "a", "t"}, {dir.path()});
        child second = start(program, {"rsaencrypt", "D", GetParam().other_name}, {dir.path()});
        EXPECT_EQ(finish(first).status, 0);
        EXPECT_EQ(finish(second).status, 0);
        const std::string text = read_file(dir / "t");
        ASSERT_TRUE(text == a || text == d) << "round " << round << ": " << text.size() << " bytes";
    }
    // Nothing else is left: no temporary.
    std::vector<std::string> names{"t", GetParam().other_name};
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConcurrentRuns,
    testing::Values(concurrent_runs{"OneName", [](const temp_dir&) {}, "t", 30}),
    [](const testing::TestParamInfo<concurrent_runs>& info) { return info.param.name; });

// --- refused messages: nothing is written, an existing file stays as it was ---

TEST_P(Refuses, WithOneLineAndExitOneLeavingTheFileAlone) {
    const temp_dir dir;
    write_file(dir / "out", "keep me\n", 0640);
    const run_result r = run(program, command(GetParam().words, "out"), {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file(dir / "out"), "keep me\n");
    if (posix_modes) {
        EXPECT_EQ(mode_of(dir / "out"), 0640U);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Refuses,
    testing::Values(
        // 585 digits with the space: at least 97 * 128^584, above any 4092-bit modulus
        refusal{"OneDigitTooMany", {std::string(584, 'a')}, too_long},
        refusal{"TooLongOverWords", {"Code", "this", std::string(575, 'm')}, too_long}),
    [](const testing::TestParamInfo<refusal>& info) { return info.param.name; });

// --- output that cannot be written ---

TEST_P(BadOutput, IsReportedWithExitOne) {
    const temp_dir dir;
    GetParam().setup(dir);
    const run_result r = run(program, {"rsaencrypt", "hi", GetParam().path}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string shown =
        GetParam().shown.empty() ? "'" + GetParam().path + "'" : GetParam().shown;
    EXPECT_EQ(r.err, "rsaencrypt: cannot write " + shown + ": " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadOutput,
    testing::Values(bad_output{"MissingDirectory", [](const temp_dir&) {}, "missing/out.txt",
                               "No such file or directory"}),
    [](const testing::TestParamInfo<bad_output>& info) { return info.param.name; });

} // namespace
