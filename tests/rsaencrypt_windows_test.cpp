// rsaencrypt on Windows: arguments read as UTF-16, file names opened wide, CR LF line ends.
// What needs POSIX's means (modes and umask, signals, symlinks, FIFOs and hard links, /dev/full
// and /dev/stdout, the user nobody, loop mounts, megabyte command lines) is tested there only.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "io/wide_windows.hpp"
#include "rsaencrypt_test.hpp"

namespace {

using rsaencrypt::wide;

TEST(Windows, ACharacterOutsideAsciiIsRefusedNotTurnedIntoAQuestionMark) {
    // Through the ANSI code page these would arrive as "??" and be encrypted.
    const temp_dir dir;
    const run_result r =
        run(program, {"rsaencrypt", "\xe6\x97\xa5\xe6\x9c\xac", "f.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot encrypt '\\xe6\\x97\\xa5\\xe6\\x9c\\xac': byte 0xe6 is "
                     "not 7-bit ASCII\n");
    EXPECT_FALSE(exists(dir / "f.txt"));
}

TEST(Windows, AFileNameOutsideAsciiIsOpenedWide) {
    const temp_dir dir;
    const std::string name = "r\xc3\xa9sum\xc3\xa9.txt"; // résumé.txt
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", name}, {dir.path()}).status, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(read_file(dir / name), expected_file("hi "));
}

TEST(Windows, TheCiphertextAndTheUsageEndInCrLf) {
    const temp_dir dir;
    EXPECT_EQ(
        run(program, {"rsaencrypt", "Code", "this", "message", "code.txt"}, {dir.path()}).status,
        0);
    std::string expected = expected_file("Code this message ");
    expected.insert(expected.size() - 1, "\r");
    EXPECT_EQ(read_bytes(dir / "code.txt"), expected);

    const run_result usage = run(program, {"rsaencrypt"});
    EXPECT_EQ(usage.raw_out, "Type the message you want coded followed bythe filename where you "
                             "want to store it.\r\nEx.: rsaencrypt Code this message code.txt\r\n");
}

// Another program holding the file open for a moment (antivirus, indexers, backup and sync
// tools): the replacement waits for it; held for longer, the run fails, saying why, and leaves
// the file and no temporary.
TEST(Windows, AFileHeldByAnotherProgramForAMomentIsReplacedOnceItIsLetGo) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    child holder = start(HOLD_FILE_PATH, {"hold_file", "t", "400"}, {dir.path()});
    Sleep(200); // it holds the file by now
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
    finish(holder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t"), expected_file("hi "));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(Windows, AFileHeldByAnotherProgramForLongIsReportedAsInUse) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    child holder = start(HOLD_FILE_PATH, {"hold_file", "t", "3000"}, {dir.path()});
    Sleep(200);
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
    finish(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 't': in use by another program\n");
    EXPECT_EQ(read_file(dir / "t"), "old\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

TEST(Windows, AReadOnlyFileIsRefusedAndAHiddenOneStaysHidden) {
    const temp_dir dir;
    write_file(dir / "ro.txt", "keep me\n", 0444); // attrib +r
    const run_result r = run(program, {"rsaencrypt", "hi", "ro.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'ro.txt': Permission denied\n");
    EXPECT_EQ(read_file(dir / "ro.txt"), "keep me\n");

    write_file(dir / "hidden.txt", "old\n", 0644);
    SetFileAttributesW(wide(dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "hidden.txt"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "hidden.txt"), expected_file("hi "));
    EXPECT_NE(GetFileAttributesW(wide(dir / "hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// Names that Windows does not take as a file here: a drive's current folder, a stream, devices.
INSTANTIATE_TEST_SUITE_P(
    WindowsNames, BadOutput,
    testing::Values(
        bad_output{"DriveRelative", [](const temp_dir&) {}, "C:out9.txt",
                   "not a name Windows takes for a file"},
        bad_output{"Stream", [](const temp_dir&) {}, "ab:c.txt",
                   "not a name Windows takes for a file"},
        bad_output{"DeviceWithExtension", [](const temp_dir&) {}, "aux.txt",
                   "not a name Windows takes for a file"},
        bad_output{"NumberedDevice", [](const temp_dir&) {}, "com1.log",
                   "not a name Windows takes for a file"},
        bad_output{"DeviceInAFolder", [](const temp_dir& d) { write_file(d / "x", "", 0644); },
                   "sub\\LPT9", "not a name Windows takes for a file", "'sub\\x5cLPT9'"},
        bad_output{"Folder",
                   [](const temp_dir& d) {
                       std::filesystem::create_directory(std::filesystem::u8path(d / "dir"));
                   },
                   "dir", "is a folder"}),
    [](const testing::TestParamInfo<bad_output>& info) { return info.param.name; });

TEST(Windows, AStarIsAWordNotTheFilesItMatches) {
    const temp_dir dir;
    write_file(dir / "a.txt", "", 0644);
    write_file(dir / "b.txt", "", 0644);
    EXPECT_EQ(run(program, {"rsaencrypt", "*.txt", "out"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), expected_file("*.txt "));
}

TEST(Windows, NulTakesTheCiphertextAsNothing) {
    const temp_dir dir;
    const run_result r = run(program, {"rsaencrypt", "hi", "NUL"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

} // namespace
