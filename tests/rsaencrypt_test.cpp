// rsaencrypt as a user meets it: the built binary, its files, its messages and exit status.
// Ciphertexts are checked against OpenSSL's raw RSA, never against the program's own code.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    testing::Values(
        encryption{{"Code", "this", "message"}, "code.txt", "Code this message "},
        encryption{{}, "--help", ""}, // the last argument is always the file
        encryption{{"ab c"}, "out", "ab c "}, encryption{{"ab", "c"}, "out", "ab c "},
        encryption{{""}, "out", " "}, encryption{{"a.txt"}, "b.txt", "a.txt "},
        encryption{{"tab\there", "\x01\x7f"}, "out", "tab\there \x01\x7f "},
        // the longest message that always fits: 584 digits with the space
        encryption{{std::string(583, '~')}, "out", std::string(583, '~') + " "},
        // longer still, while the value stays below n: 1 then 584 more digits
        encryption{{"\x01" + std::string(583, '~')}, "out", "\x01" + std::string(583, '~') + " "}));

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

// --- replacing an existing file: old content or the whole new one, never a part ---

// Whether the folder holds name and, at the most, hidden temporaries of it (".name.XXXXXX").
bool only_with_temporaries(const temp_dir& dir, const std::string& name) {
    for (const std::string& entry : names_in(dir.path())) {
        if (entry != name && entry.rfind("." + name + ".", 0) != 0) {
            return false;
        }
    }
    return true;
}

TEST(Replace, ConcurrentRunsLeaveOneWholeCiphertextAndBothSucceed) {
    const std::string a = expected_file("a "), d = expected_file("D ");
    ASSERT_NE(a.size(), d.size()); // so that a mix of the two shows
    const temp_dir dir;
    for (int round = 0; round < 30; ++round) {
        child first = start(program, {"rsaencrypt", "a", "t"}, {dir.path()});
        child second = start(program, {"rsaencrypt", "D", "t"}, {dir.path()});
        EXPECT_EQ(finish(first).status, 0);
        EXPECT_EQ(finish(second).status, 0);
        const std::string text = read_file(dir / "t");
        ASSERT_TRUE(text == a || text == d) << "round " << round << ": " << text.size() << " bytes";
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(Replace, KilledAtAnyInstantLeavesTheOldFileOrTheWholeNewOne) {
    const temp_dir dir;
    const std::string old = "old ciphertext\n", fresh = expected_file("hi ");
    // One whole run, to spread the kills from before it starts to after it ends, however
    // fast this build is.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(run(program, {"rsaencrypt", "hi", "t"}, {dir.path()}).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - begin)
                           .count();
    constexpr int rounds = 200;
    int old_seen = 0, fresh_seen = 0;
    for (int round = 0; round < rounds; ++round) {
        write_file(dir / "t", old, 0644);
        child c = start(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
        ::usleep(static_cast<useconds_t>(whole * 3 / 2 * round / rounds));
        ::kill(c.pid, SIGKILL);
        finish(c);
        const std::string text = read_file(dir / "t");
        ASSERT_TRUE(text == old || text == fresh)
            << "round " << round << ": " << text.size() << " bytes";
        (text == old ? old_seen : fresh_seen) += 1;
        EXPECT_TRUE(only_with_temporaries(dir, "t"));
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(fresh_seen, 0);
}

TEST(Replace, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const temp_dir dir;
    write_file(dir / "t", "keep me\n", 0640);
    run_options options{dir.path()};
    options.file_size_limit = 10; // far below the 1232 digits of a ciphertext
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 't': File too large\n");
    EXPECT_EQ(read_file(dir / "t"), "keep me\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(Replace, KeepsTheOwnerGroupAndModeOfTheFile) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0604);
    constexpr uid_t nobody = 65534;
    if (::geteuid() != 0 || ::chown((dir / "t").c_str(), nobody, nobody) != 0) {
        GTEST_SKIP() << "needs root to give the file another owner";
    }
    run_options options{dir.path()};
    options.umask = 077; // the mode must come from the file, not the umask
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "t"}, options).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0604U);
    EXPECT_EQ(read_file(dir / "t"), expected_file("hi "));
}

TEST(Replace, FollowsASymlinkAndReplacesItsTarget) {
    const temp_dir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    write_file(dir / "sub/t", "old\n", 0600);
    ASSERT_EQ(::symlink("sub/t", (dir / "link").c_str()), 0);
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "link"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "sub/t"), expected_file("hi "));
    EXPECT_EQ(mode_of(dir / "sub/t"), 0600U);
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link"), "sub/t");
}

TEST(Replace, ThroughADanglingSymlinkCreatesTheTargetOnlyWhenComplete) {
    const temp_dir dir;
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    run_options failing{dir.path()};
    failing.file_size_limit = 10;
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "link"}, failing).status, 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"link"});

    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "link"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "target"), expected_file("hi "));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link"), "target");
}

// --- names written in place: not a regular file, or a file that is more than one name ---

TEST(InPlace, DevStdoutPrintsTheCiphertext) {
    const run_result r = run(program, {"rsaencrypt", "hello", "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_file("hello "));
}

TEST(InPlace, AFifoGetsTheCiphertextAndStaysAFifo) {
    const temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_file(dir / "fifo"); });
    const run_result r = run(program, {"rsaencrypt", "hello", "fifo"}, {dir.path()});
    reader.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got, expected_file("hello "));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

TEST(InPlace, EveryHardLinkOfTheFileSeesTheNewCiphertext) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    ASSERT_EQ(::link((dir / "t").c_str(), (dir / "other").c_str()), 0);
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "t"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "t"), expected_file("hi "));
    EXPECT_EQ(read_file(dir / "other"), expected_file("hi "));
}

TEST(InPlace, AWritableFileInAReadOnlyDirectoryIsWrittenInPlace) {
    const temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "locked").c_str(), 0755);
    write_file(dir / "locked/t", "old\n", 0666);
    write_file(dir / "locked/readonly", "keep me\n", 0444);
    ::chmod((dir / "locked").c_str(), 0555);
    run_options options{dir.path()};
    options.unprivileged = true;

    const run_result r = run(program, {"rsaencrypt", "hi", "locked/t"}, options);
    if (r.status == 126) {
        GTEST_SKIP() << "the program cannot be run as an unprivileged user here";
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "locked/t"), expected_file("hi "));

    // Nor is a file that the user may not write replaced where the folder would allow it.
    ::chmod((dir / "locked").c_str(), 0777);
    const run_result refused = run(program, {"rsaencrypt", "hi", "locked/readonly"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "rsaencrypt: cannot write 'locked/readonly': Permission denied\n");
    EXPECT_EQ(read_file(dir / "locked/readonly"), "keep me\n");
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
        refusal{{"café"},
                "rsaencrypt: cannot encrypt 'caf\\xc3\\xa9': byte 0xc3 is not 7-bit ASCII\n"},
        refusal{{"plain", "na\xefve", "x"},
                "rsaencrypt: cannot encrypt 'na\\xefve': byte 0xef is not 7-bit ASCII\n"},
        refusal{{"\x80"}, "rsaencrypt: cannot encrypt '\\x80': byte 0x80 is not 7-bit ASCII\n"},
        // a word is shown on one bounded line that sends the terminal no control byte
        refusal{{"two\nlines\xff"},
                "rsaencrypt: cannot encrypt 'two\\x0alines\\xff': byte 0xff is not 7-bit ASCII\n"},
        refusal{{"\x1b[2J'red'\xc3"},
                "rsaencrypt: cannot encrypt '\\x1b[2J\\x27red\\x27\\xc3': byte "
                "0xc3 is not 7-bit ASCII\n"},
        refusal{{"\xc3" + std::string(130000, 'a')},
                "rsaencrypt: cannot encrypt '\\xc3" + std::string(39, 'a') +
                    "...': byte 0xc3 is not 7-bit ASCII\n"}));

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
    std::string shown = ""; // the path as the error line quotes it, when not plainly
};

class BadOutput : public testing::TestWithParam<bad_output> {};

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
    testing::Values(
        bad_output{"MissingDirectory", [](const temp_dir&) {}, "missing/out.txt",
                   "No such file or directory"},
        bad_output{"Directory", [](const temp_dir& d) { ::mkdir((d / "dir").c_str(), 0755); },
                   "dir", "Is a directory"},
        bad_output{"UnderAFile", [](const temp_dir& d) { write_file(d / "file", "", 0644); },
                   "file/out.txt", "Not a directory"},
        bad_output{"NameTooLong", [](const temp_dir&) {}, std::string(NAME_MAX + 1, 'x'),
                   "File name too long", "'" + std::string(40, 'x') + "...'"},
        bad_output{"LineFeedInName", [](const temp_dir&) {}, "no\ndir/out",
                   "No such file or directory", "'no\\x0adir/out'"},
        bad_output{"LongName", [](const temp_dir&) {}, std::string(130000, 'x'),
                   "File name too long", "'" + std::string(40, 'x') + "...'"},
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
