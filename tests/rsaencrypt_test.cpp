// rsaencrypt as a user meets it: the built binary, its files, its messages and exit status.
// Ciphertexts are checked against OpenSSL's raw RSA, never against the program's own code.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "key.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace {

// The program under test: the build's own, or another link of it named in RSAENCRYPT.
const std::string program = std::getenv("RSAENCRYPT") ? std::getenv("RSAENCRYPT") : RSAENCRYPT_PATH;

// The program's argument vector: its name, the words, then the file name.
std::vector<std::string> command(const std::vector<std::string>& words, const std::string& file) {
    std::vector<std::string> argv{"rsaencrypt"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(file);
    return argv;
}

// The built-in public key as an OpenSSL RSA key.
pkey builtin_public_key() {
    return public_key(modulus_text, exponent_text);
}

std::string expected_file(const std::string& text) {
    return expected_file(builtin_public_key().get(), text);
}

std::string usage_text(const std::string& name) {
    return "Type the message you want coded followed bythe filename where you want to store it.\n"
           "Ex.: " +
           name + " Code this message code.txt\n";
}

TEST(BuiltinKey, IsAValidRsaPublicKeyOfTheStatedSize) {
    const std::string n = modulus_text, e = exponent_text;
    EXPECT_EQ(n.size(), 1232U);
    EXPECT_EQ(e.size(), 6U);
    for (const std::string& digits : {n, e}) {
        EXPECT_NE(digits[0], '0');
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(BN_num_bits(decimal(modulus_text).get()), 4092);
    EXPECT_EQ(BN_check_prime(decimal(exponent_text).get(), nullptr, nullptr), 1);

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

TEST(UsageEdge, EmptyArgumentVectorStillPrintsUsage) {
    // Older kernels pass no element at all, newer ones an empty name.
    const run_result r = run(program, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == usage_text("(null)") || r.out == usage_text("")) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(UsageEdge, FailedWriteOfTheUsageIsReported) {
    run_options options;
    options.stdout_path = "/dev/full";
    const run_result r = run(program, {"rsaencrypt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write the usage text: No space left on device\n");
}

// --- encryption ---

struct encryption {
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
    testing::Values(encryption{{"Code", "this", "message"}, "code.txt", "Code this message "},
                    encryption{{}, "--help", ""}, // the last argument is always the file
                    encryption{{"ab c"}, "out", "ab c "}, encryption{{"ab", "c"}, "out", "ab c "},
                    encryption{{""}, "out", " "}, encryption{{"a.txt"}, "b.txt", "a.txt "},
                    encryption{{"tab\there", "\x01\x7f"}, "out", "tab\there \x01\x7f "},
                    // the longest message that always fits: 584 digits with the space
                    encryption{{std::string(583, '~')}, "out", std::string(583, '~') + " "}));

TEST(EncryptsEdge, EmptyMessageWritesZero) {
    // Worked out by hand: 0 to any positive power is 0.
    const temp_dir dir;
    EXPECT_EQ(run(program, {"rsaencrypt", "out"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), "0\n");
}

class NewFileMode : public testing::TestWithParam<std::pair<mode_t, mode_t>> {};

TEST_P(NewFileMode, Is0664LessTheUmask) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.umask = GetParam().first;
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "out"}, options).status, 0);
    EXPECT_EQ(mode_of(dir / "out"), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileMode,
                         testing::Values(std::pair<mode_t, mode_t>{0, 0664},
                                         std::pair<mode_t, mode_t>{022, 0644},
                                         std::pair<mode_t, mode_t>{077, 0600}));

TEST(ExistingFile, IsTruncatedAndRewrittenKeepingItsMode) {
    const temp_dir dir;
    write_file(dir / "out", std::string(5000, 'x') + "\n", 0600);
    run_options options{dir.path()};
    options.umask = 0;
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "out"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "out"), expected_file("hi "));
    EXPECT_EQ(mode_of(dir / "out"), 0600U);
}

// --- refused messages: nothing is written, an existing file stays as it was ---

struct refusal {
    std::vector<std::string> words;
    std::string err;
};

class Refuses : public testing::TestWithParam<refusal> {};

const std::string too_long = "rsaencrypt: cannot encrypt the message: too long for the key; "
                             "up to 584 characters fit, counting a space after each word\n";

TEST_P(Refuses, WithOneLineAndExitOneLeavingTheFileAlone) {
    const temp_dir dir;
    write_file(dir / "out", "keep me\n", 0640);
    const run_result r = run(program, command(GetParam().words, "out"), {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file(dir / "out"), "keep me\n");
    EXPECT_EQ(mode_of(dir / "out"), 0640U);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Refuses,
    testing::Values(
        // 585 digits with the space: at least 97 * 128^584, above any 4092-bit modulus
        refusal{{std::string(584, 'a')}, too_long},
        refusal{{"Code", "this", std::string(575, 'm')}, too_long},
        refusal{{"café"}, "rsaencrypt: cannot encrypt 'café': byte 0xc3 is not 7-bit ASCII\n"},
        refusal{{"plain", "na\xefve", "x"},
                "rsaencrypt: cannot encrypt 'na\xefve': byte 0xef is not 7-bit ASCII\n"},
        refusal{{"\x80"}, "rsaencrypt: cannot encrypt '\x80': byte 0x80 is not 7-bit ASCII\n"}));

TEST(RefusesLong, TwoMegabyteMessageAtOnce) {
    const temp_dir dir;
    std::vector<std::string> words(16, std::string(125000, 'a'));
    const auto start = std::chrono::steady_clock::now();
    const run_result r = run(program, command(words, "out"), {dir.path()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, too_long);
    EXPECT_FALSE(exists(dir / "out"));
    // Generous: packing it all before comparing would take minutes.
    EXPECT_LT(took.count(), 10.0);
}

// --- output that cannot be written ---

struct bad_output {
    std::string name;
    std::function<void(const temp_dir&)> setup;
    std::string path;
    std::string reason;
};

class BadOutput : public testing::TestWithParam<bad_output> {};

TEST_P(BadOutput, IsReportedWithExitOne) {
    const temp_dir dir;
    GetParam().setup(dir);
    const run_result r = run(program, {"rsaencrypt", "hi", GetParam().path}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rsaencrypt: cannot write '" + GetParam().path + "': " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadOutput,
    testing::Values(
        bad_output{"MissingDirectory", [](const temp_dir&) {}, "missing/out.txt",
                   "No such file or directory"},
        bad_output{"Directory", [](const temp_dir& d) { ::mkdir((d / "dir").c_str(), 0755); },
                   "dir", "Is a directory"},
        bad_output{"UnderAFile", [](const temp_dir& d) { write_file(d / "file", "", 0644); },
                   "file/out.txt", "Not a directory"},
        bad_output{"NameTooLong", [](const temp_dir&) {}, std::string(NAME_MAX + 1, 'x'),
                   "File name too long"},
        bad_output{"FullDevice", [](const temp_dir&) {}, "/dev/full", "No space left on device"}),
    [](const testing::TestParamInfo<bad_output>& info) { return info.param.name; });

TEST(BadOutputEdge, ReadOnlyDirectoryIsReportedAndItsFileLeftAlone) {
    const temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "locked").c_str(), 0755);
    write_file(dir / "locked/old", "keep me\n", 0444);
    ::chmod((dir / "locked").c_str(), 0555);
    run_options options{dir.path()};
    options.unprivileged = true;

    for (const std::string path : {"locked/new", "locked/old"}) {
        const run_result r = run(program, {"rsaencrypt", "hi", path}, options);
        if (r.status == 126) {
            GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rsaencrypt: cannot write '" + path + "': Permission denied\n");
    }
    EXPECT_FALSE(exists(dir / "locked/new"));
    EXPECT_EQ(read_file(dir / "locked/old"), "keep me\n");
}

TEST(BadOutputEdge, FailedWriteRemovesTheFileItCreated) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.file_size_limit = 10; // far below the 1232 digits of a ciphertext
    const run_result r = run(program, {"rsaencrypt", "hi", "out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'out': File too large\n");
    EXPECT_FALSE(exists(dir / "out"));
}

} // namespace
