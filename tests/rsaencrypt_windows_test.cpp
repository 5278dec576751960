// rsaencrypt on Windows: arguments read as UTF-16, file names opened wide, CR LF line ends.
// What needs POSIX's means (modes and umask, signals, symlinks, FIFOs and hard links, /dev/full
// and /dev/stdout, the user nobody, loop mounts, megabyte command lines) is tested there only.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "full_path_windows.hpp"
#include "hold_windows.hpp"
#include "io/wide_windows.hpp"
#include "rsaencrypt_test.hpp"

namespace {

using rsaencrypt::wide;

// Words outside ASCII, refused and shown as they are, in any script; what could break the line
// or hide the word's end is still shown as \xNN. Through the ANSI code page, 日本 would arrive
// as "??" and be encrypted.
INSTANTIATE_TEST_SUITE_P(
    WindowsWords, Refuses,
    testing::Values(
        refusal{"NotAscii",
                {"caf\xc3\xa9"},
                "rsaencrypt: cannot encrypt 'caf\xc3\xa9': byte 0xc3 is not 7-bit ASCII\n"},
        refusal{"Japanese",
                {"\xe6\x97\xa5\xe6\x9c\xac"},
                "rsaencrypt: cannot encrypt '\xe6\x97\xa5\xe6\x9c\xac': byte 0xe6 is not 7-bit "
                "ASCII\n"},
        refusal{"LineFeedShownEscaped",
                {"two\nlines\xc3\xa9"},
                "rsaencrypt: cannot encrypt 'two\\x0alines\xc3\xa9': byte 0xc3 is not 7-bit "
                "ASCII\n"},
        refusal{"EscapeAndQuoteShownEscaped",
                {"\x1b[2J'red'\xc3\xa9"},
                "rsaencrypt: cannot encrypt '\\x1b[2J\\x27red\\x27\xc3\xa9': byte 0xc3 is not "
                "7-bit ASCII\n"},
        // U+202E would show the rest, and the closing quote, right to left
        refusal{"RightToLeftOverrideShownEscaped",
                {"a\xe2\x80\xaetxt.exe"},
                "rsaencrypt: cannot encrypt 'a\\xe2\\x80\\xaetxt.exe': byte 0xe2 is not 7-bit "
                "ASCII\n"}),
    [](const testing::TestParamInfo<refusal>& info) { return info.param.name; });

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

// Another program holding the file open (antivirus, indexers, backup and sync tools), with
// each share mode they use: held for a moment, the replacement waits for it; held for longer,
// the run fails, saying why, and leaves the file as it was (never rewritten in place) and no
// temporary.
struct held_case {
    std::string name;
    std::string share;        // what the holder lets others do: r, w, d together, or none
    std::string milliseconds; // how long it holds the file
    bool replaced;            // the run waits it out
};

class HeldFile : public testing::TestWithParam<held_case> {};

TEST_P(HeldFile, IsWaitedForThenReportedAndNeverWrittenInPlace) {
    const held_case& c = GetParam();
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    child holder = hold(dir, "t", c.share, c.milliseconds);
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
    release(holder);
    if (c.replaced) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "t"), expected_file("hi "));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rsaencrypt: cannot write 't': in use by another program\n");
        EXPECT_EQ(read_file(dir / "t"), "old\n");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

INSTANTIATE_TEST_SUITE_P(Shares, HeldFile,
                         testing::Values(held_case{"ReadForAMoment", "r", "400", true},
                                         held_case{"EverythingForAMoment", "rwd", "400", true},
                                         held_case{"Read", "r", "60000", false},
                                         held_case{"ReadAndWrite", "rw", "60000", false},
                                         held_case{"Everything", "rwd", "60000", false},
                                         held_case{"Nothing", "none", "60000", false}),
                         [](const testing::TestParamInfo<held_case>& info) {
                             return info.param.name;
                         });

TEST(Windows, AReadOnlyFileIsRefused) {
    const temp_dir dir;
    write_file(dir / "ro.txt", "keep me\n", 0444); // attrib +r
    const run_result r = run(program, {"rsaencrypt", "hi", "ro.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'ro.txt': Permission denied\n");
    EXPECT_EQ(read_file(dir / "ro.txt"), "keep me\n");
}

// The attributes a replacement keeps, and archive, which any file written gets so that
// backups take it.
struct kept_case {
    std::string name;
    DWORD attributes;
};

class KeptAttributes : public testing::TestWithParam<kept_case> {};

TEST_P(KeptAttributes, StayOnTheReplacement) {
    const temp_dir dir;
    write_file(dir / "f.txt", "old\n", 0644);
    require(SetFileAttributesW(wide(dir / "f.txt").c_str(), GetParam().attributes) != 0,
            "SetFileAttributesW");
    if ((GetFileAttributesW(wide(dir / "f.txt").c_str()) & GetParam().attributes) !=
        GetParam().attributes) {
        GTEST_SKIP() << "this file system does not keep the attributes (wine keeps only hidden "
                        "and system)";
    }
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "f.txt"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "f.txt"), expected_file("hi "));
    EXPECT_EQ(GetFileAttributesW(wide(dir / "f.txt").c_str()),
              GetParam().attributes | FILE_ATTRIBUTE_ARCHIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, KeptAttributes,
    testing::Values(kept_case{"Hidden", FILE_ATTRIBUTE_HIDDEN},
                    kept_case{"System", FILE_ATTRIBUTE_SYSTEM},
                    kept_case{"HiddenSystem", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                    kept_case{"NotContentIndexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
                    kept_case{"Temporary", FILE_ATTRIBUTE_TEMPORARY},
                    kept_case{"ArchiveHidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN}),
    [](const testing::TestParamInfo<kept_case>& info) { return info.param.name; });

// A name with half a UTF-16 character, which CreateProcessW can pass and which wmain passes on
// as the surrogate's own three bytes: refused in one line, never made into U+FFFD, no file made.
// A whole pair is one character and is taken.
TEST(Windows, ANameWithALoneSurrogateIsRefusedAndAWholePairTaken) {
    const temp_dir dir;
    // Each name, and how the error line shows it.
    const std::vector<std::pair<std::string, std::string>> names{
        {"a\xed\xa0\x80.txt", "'a\\xed\\xa0\\x80.txt'"},                   // U+D800 alone
        {"\xed\xbf\xbf.txt", "'\\xed\\xbf\\xbf.txt'"},                     // U+DFFF alone
        {"\xed\xb0\x80\xed\xa0\x80", "'\\xed\\xb0\\x80\\xed\\xa0\\x80'"}}; // a pair reversed
    for (const auto& [name, shown] : names) {
        const run_result r = run(program, {"rsaencrypt", "hi", name}, {dir.path()});
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, "rsaencrypt: cannot write " + shown +
                             ": its name holds a lone UTF-16 surrogate, half of a character\n");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    }
    const std::string key = "\xf0\x9f\x94\x91.txt"; // U+1F511, the pair D83D DD11
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", key}, {dir.path()}).status, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{key});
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
                   "a device, not a file"},
        bad_output{"NumberedDevice", [](const temp_dir&) {}, "com1.log", "a device, not a file"},
        bad_output{"DeviceInAFolder", [](const temp_dir& d) { write_file(d / "x", "", 0644); },
                   "sub\\LPT9", "a device, not a file"},
        bad_output{"Folder",
                   [](const temp_dir& d) {
                       std::filesystem::create_directory(std::filesystem::u8path(d / "dir"));
                   },
                   "dir", "is a folder"}),
    [](const testing::TestParamInfo<bad_output>& info) { return info.param.name; });

// What Windows makes of a name: a file, a device (which no run opens), or a name it does not
// take for a file.
enum class name_kind { file, device, not_a_name };

// Whether the run failed saying "cannot write '...': " and the reason for the kind of name.
bool refused_for(const run_result& r, name_kind kind) {
    const std::string end = kind == name_kind::device ? "': a device, not a file\n"
                                                      : "': not a name Windows takes for a file\n";
    return r.status == 1 && r.err.rfind("rsaencrypt: cannot write '", 0) == 0 &&
           r.err.size() > end.size() &&
           r.err.compare(r.err.size() - end.size(), end.size(), end) == 0;
}

// Removes what the folder holds through \\?\, so that a name Windows would change elsewhere
// (a final dot, a device's) goes too, and no run is judged by what an earlier one left.
void remove_through_prefix(const temp_dir& dir, const std::string& folder) {
    for (const std::string& name : names_in(dir.path())) {
        DeleteFileW(wide("\\\\?\\" + folder + name).c_str());
    }
}

// A name by Microsoft's rules for files: made as it is, or refused with nothing made, alike
// when named alone and in a full path. Through \\?\, which takes a name as it is, a device's
// name would be made a file that Explorer cannot open: not a name for a file. Through \\.\,
// the device namespace, every name is a device's.
struct name_case {
    std::string label;
    std::string name;
    name_kind kind;
};

class FileNames : public testing::TestWithParam<name_case> {};

TEST_P(FileNames, AreJudgedWithAndWithoutAPrefix) {
    const name_case& c = GetParam();
    const temp_dir dir;
    const std::string folder = full_path(dir.path()) + "\\";
    const name_kind through_prefix = c.kind == name_kind::device ? name_kind::not_a_name : c.kind;
    for (const auto& [path, kind] : std::vector<std::pair<std::string, name_kind>>{
             {c.name, c.kind},
             {folder + c.name, c.kind},
             {"\\\\?\\" + folder + c.name, through_prefix},
             {"\\\\.\\" + folder + c.name, name_kind::device}}) {
        const run_result r = run(program, {"rsaencrypt", "hi", path}, {dir.path()});
        if (kind == name_kind::file) {
            EXPECT_EQ(r.status, 0) << path << ": " << r.err;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name}) << path;
            EXPECT_EQ(read_file(dir / c.name), expected_file("hi ")) << path;
        } else {
            EXPECT_TRUE(refused_for(r, kind)) << path << ": " << r.err;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << path;
            if (path == c.name) {
                // short enough to be shown whole, and as it is
                EXPECT_EQ(r.err, "rsaencrypt: cannot write '" + c.name + "': " +
                                     (kind == name_kind::device
                                          ? "a device, not a file\n"
                                          : "not a name Windows takes for a file\n"));
            }
        }
        remove_through_prefix(dir, folder);
    }
}

constexpr name_kind file = name_kind::file, device = name_kind::device,
                    not_a_name = name_kind::not_a_name;

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    testing::Values(
        // the devices, alone, with extensions and with spaces before one, in any case
        name_case{"Con", "CON.txt", device}, name_case{"Prn", "prn", device},
        name_case{"Aux", "Aux.tar.gz", device}, name_case{"Nul", "NUL .txt", device},
        name_case{"Com0", "COM0", device}, name_case{"Com1", "com1.log", device},
        name_case{"Com9", "COM9.txt", device}, name_case{"Lpt0", "lpt0", device},
        name_case{"Lpt9", "LPT9.x", device},
        // COM¹ COM² COM³ LPT¹ LPT² LPT³ are devices too
        name_case{"ComSuperscript1", "COM\xc2\xb9", device},
        name_case{"ComSuperscript2", "com\xc2\xb2.txt", device},
        name_case{"ComSuperscript3", "COM\xc2\xb3", device},
        name_case{"LptSuperscript1", "LPT\xc2\xb9.log", device},
        name_case{"LptSuperscript2", "lpt\xc2\xb2", device},
        name_case{"LptSuperscript3", "LPT\xc2\xb3", device},
        // Windows would drop a final dot or space, or make a file Explorer cannot open
        name_case{"FinalDot", "out.", not_a_name}, name_case{"FinalSpace", "out ", not_a_name},
        name_case{"DotAfterExtension", "out.txt.", not_a_name},
        name_case{"OnlyDots", "...", not_a_name}, name_case{"DotThenSpace", "x. ", not_a_name},
        // and names that only look like them
        name_case{"Plain", "dev.txt", file}, name_case{"Com10", "COM10", file},
        name_case{"ComAlone", "com.txt", file}, name_case{"LongerThanADevice", "CONSOLE.txt", file},
        name_case{"NulAsAWord", "NULL", file},
        name_case{"ComSuperscript4", "COM\xe2\x81\xb4", file}, // COM⁴
        name_case{"LeadingDot", ".hidden", file}, name_case{"InnerSpace", "a b.txt", file},
        name_case{"Japanese", "\xe6\x97\xa5\xe6\x9c\xac.txt", file}),
    [](const testing::TestParamInfo<name_case>& info) { return info.param.label; });

// CON and NUL in a folder named through \\?\ would be made files, through \\.\ are devices.
TEST(Windows, ConAndNulThroughAPrefixAreRefused) {
    const temp_dir dir;
    const std::string folder = full_path(dir.path()) + "\\";
    for (const auto& [prefix, kind] : {std::pair{"\\\\?\\", not_a_name}, {"\\\\.\\", device}}) {
        for (const char* name : {"CON", "nul", "Con"}) {
            const run_result r =
                run(program, {"rsaencrypt", "hi", prefix + folder + name}, {dir.path()});
            EXPECT_TRUE(refused_for(r, kind)) << prefix << name << ": " << r.err;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << prefix << name;
            remove_through_prefix(dir, folder);
        }
    }
}

TEST(Windows, AStarIsAWordNotTheFilesItMatches) {
    const temp_dir dir;
    write_file(dir / "a.txt", "", 0644);
    write_file(dir / "b.txt", "", 0644);
    EXPECT_EQ(run(program, {"rsaencrypt", "*.txt", "out"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), expected_file("*.txt "));
}

// NUL is a device like any other: a ciphertext written there would be lost with exit 0.
TEST(Windows, NulIsRefusedAsADevice) {
    const temp_dir dir;
    const run_result r = run(program, {"rsaencrypt", "hi", "NUL"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'NUL': a device, not a file\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

} // namespace
