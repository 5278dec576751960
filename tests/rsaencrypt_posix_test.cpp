// rsaencrypt where only POSIX has the means to test it: modes and the umask, signals, file
// size limits, symlinks, FIFOs, hard links, /dev/full and /dev/stdout, an empty argument
// vector, folders made read-only for an unprivileged user, and arguments of megabytes.
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "rsaencrypt_test.hpp"

namespace {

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

// --- replacing an existing file: old content or the whole new one, never a part ---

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

// A write cut short by the file size limit: an existing file keeps its old text, a new one
// is not left behind, and no temporary stays.
struct failed_write {
    std::string name;
    bool existing;
};

class FailedWrite : public testing::TestWithParam<failed_write> {};

TEST_P(FailedWrite, LeavesTheFolderAsItWas) {
    const temp_dir dir;
    if (GetParam().existing) {
        write_file(dir / "t", "keep me\n", 0640);
    }
    run_options options{dir.path()};
    options.file_size_limit = 10; // far below the 1232 digits of a ciphertext
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 't': File too large\n");
    if (GetParam().existing) {
        EXPECT_EQ(read_file(dir / "t"), "keep me\n");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
    } else {
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FailedWrite,
                         testing::Values(failed_write{"ExistingFile", true},
                                         failed_write{"NewFile", false}),
                         [](const testing::TestParamInfo<failed_write>& info) {
                             return info.param.name;
                         });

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

// What guards a file beyond its mode: its POSIX ACL, as getfacl shows it, and its user.*
// attributes, as the kernel lists them.
std::string protection_of(const std::string& path) {
    const run_result acl = run("/bin/sh", {"sh", "-c", "getfacl -c -p '" + path + "'"});
    std::string text = acl.out;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[256];
        const ssize_t length = ::getxattr(path.c_str(), names + at, value, sizeof value);
        if (std::strncmp(names + at, "user.", 5) == 0 && length >= 0) {
            text += std::string(names + at) + "=" + std::string(value, length) + "\n";
        }
    }
    return text;
}

// A file that something beyond its mode guards, replaced: the new one is guarded alike.
struct guarded {
    std::string name;
    std::string setup; // a shell command in the folder, whose file t is mode 0600
};

class KeepsProtection : public testing::TestWithParam<guarded> {};

TEST_P(KeepsProtection, TheReplacementGrantsWhatTheOldFileGrantedAndNoMore) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0600);
    if (run("/bin/sh", {"sh", "-c", GetParam().setup}, {dir.path()}).status != 0) {
        GTEST_SKIP() << "needs setfacl and a file system with ACLs and user attributes here";
    }
    const std::string before = protection_of(dir / "t");
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "t"}, {dir.path()}).status, 0);
    EXPECT_EQ(protection_of(dir / "t"), before);
    EXPECT_EQ(read_file(dir / "t"), expected_file("hi "));
}

INSTANTIATE_TEST_SUITE_P(
    Guards, KeepsProtection,
    testing::Values(guarded{"AnAclEntryForAnotherUser", "setfacl -m u:nobody:r t"},
                    // The folder's default ACL would give a new file an entry the old had not.
                    guarded{"NoAclWhereTheFolderHasADefaultOne", "setfacl -d -m u:nobody:rw ."},
                    guarded{"UserAttributes", "setfattr -n user.origin -v kept t 2>/dev/null || "
                                              "python3 -c \"import os; os.setxattr('t', "
                                              "'user.origin', b'kept')\""}),
    [](const testing::TestParamInfo<guarded>& info) { return info.param.name; });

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
        GTEST_SKIP() << unprivileged_skip(program);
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

// Words outside ASCII, shown by their bytes, as any byte outside printable ASCII is here;
// argument bytes that are no UTF-8, and a word longer than a Windows command line.
INSTANTIATE_TEST_SUITE_P(
    PosixBytes, Refuses,
    testing::Values(
        refusal{"NotAscii",
                {"café"},
                "rsaencrypt: cannot encrypt 'caf\\xc3\\xa9': byte 0xc3 is not 7-bit ASCII\n"},
        // a word is shown on one bounded line that sends the terminal no control byte
        refusal{"LineFeedShownEscaped",
                {"two\nlines\xc3\xa9"},
                "rsaencrypt: cannot encrypt 'two\\x0alines\\xc3\\xa9': "
                "byte 0xc3 is not 7-bit ASCII\n"},
        refusal{"EscapeAndQuoteShownEscaped",
                {"\x1b[2J'red'\xc3\xa9"},
                "rsaencrypt: cannot encrypt '\\x1b[2J\\x27red\\x27\\xc3"
                "\\xa9': byte 0xc3 is not 7-bit ASCII\n"},
        refusal{"InvalidUtf8",
                {"plain", "na\xefve", "x"},
                "rsaencrypt: cannot encrypt 'na\\xefve': byte 0xef is not 7-bit ASCII\n"},
        refusal{"LoneContinuationByte",
                {"\x80"},
                "rsaencrypt: cannot encrypt '\\x80': byte 0x80 is not 7-bit ASCII\n"},
        refusal{"WordLongerThanAWindowsCommandLine",
                {"\xc3" + std::string(130000, 'a')},
                "rsaencrypt: cannot encrypt '\\xc3" + std::string(39, 'a') +
                    "...': byte 0xc3 is not 7-bit ASCII\n"}),
    [](const testing::TestParamInfo<refusal>& info) { return info.param.name; });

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

INSTANTIATE_TEST_SUITE_P(
    PosixPaths, BadOutput,
    testing::Values(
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
        bad_output{"FullDevice", [](const temp_dir&) {}, "/dev/full", "No space left on device"},
        // a backslash is shown escaped, so that no name shows like another
        bad_output{"BackslashInName", [](const temp_dir&) {}, "it\\x27s/out",
                   "No such file or directory", "'it\\x5cx27s/out'"}),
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
            GTEST_SKIP() << unprivileged_skip(program);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rsaencrypt: cannot write '" + path + "': Permission denied\n");
    }
    EXPECT_FALSE(exists(dir / "locked/new"));
    EXPECT_EQ(read_file(dir / "locked/old"), "keep me\n");
}

} // namespace
