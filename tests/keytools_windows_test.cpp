// The key tools on Windows: libcrypto reads no configuration from a folder fixed when it was
// built. Signals, core dumps and RLIMIT_FSIZE are POSIX's, and tested there only.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include "full_path_windows.hpp"
#include "hold_windows.hpp"
#include "io/wide_windows.hpp"
#include "keytools_test.hpp"

namespace {

using rsaencrypt::wide;

const std::string rsaseal = RSASEAL_PATH;
const std::string rsakeysource = RSAKEYSOURCE_PATH;

// An openssl.cnf that, if read, makes every algorithm fetch fail: nothing offers fips=yes.
const std::string planted = "openssl_conf = planted\n[planted]\nalg_section = planted_algorithms\n"
                            "[planted_algorithms]\ndefault_properties = fips=yes\n";

// The folders libcrypto was built to look in, as the programs carry them (OPENSSLDIR,
// ENGINESDIR, MODULESDIR): any local user may be able to make one on Windows.
std::vector<std::string> built_in_folders() {
    std::vector<std::string> folders;
    for (const int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
        std::smatch quoted;
        const std::string text = OpenSSL_version(which);
        if (std::regex_search(text, quoted, std::regex("\"([^\"]+)\""))) {
            folders.push_back(quoted[1]);
        }
    }
    return folders;
}

TEST(PlantedConfiguration, IsNeverRead) {
    const temp_dir dir;
    std::vector<std::filesystem::path> made;
    for (const std::string& folder : built_in_folders()) {
        const std::filesystem::path path = std::filesystem::u8path(folder);
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        write_file((path / "openssl.cnf").u8string(), planted, 0644);
        made.push_back(path / "openssl.cnf");
    }
    ASSERT_FALSE(made.empty());
    // Nor one named by the environment.
    write_file(dir / "openssl.cnf", planted, 0644);
    run_options options{dir.path()};
    options.environment = {"OPENSSL_CONF=" + dir / "openssl.cnf"};
    const run_result r = run(rsaseal, {"rsaseal", "hi", "sealed.txt"}, options);
    for (const std::filesystem::path& file : made) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir / "sealed.txt"));
}

TEST(Rsakeygen, RefusesANameEndingInABackslash) {
    const temp_dir dir;
    const run_result r = run(rsakeygen, {"rsakeygen", "sub\\"}, {dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "rsakeygen: NAME 'sub\\' names no file to write");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// A key on a token, which only the Linux build takes, refused in one line, no file made.
TEST(Tokens, AreRefusedInOneLine) {
    const temp_dir dir;
    write_file(dir / "c.txt", "12\n", 0644);
    const run_result opened =
        run(rsadecrypt, {"rsadecrypt", "pkcs11:token=demo;object=mykey", "c.txt"}, {dir.path()});
    EXPECT_EQ(opened.status, 1);
    EXPECT_EQ(opened.err, "rsadecrypt: keys on a token are not supported on Windows yet\n");
    const run_result made = run(
        rsakeygen, {"rsakeygen", "--from", "pkcs11:token=demo;object=mykey", "k"}, {dir.path()});
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "rsakeygen: keys on a token are not supported on Windows yet\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"c.txt"});
}

// A ciphertext that another program holds without sharing it (as a program writing it does):
// read once it is let go, as a write waits; held for longer, reported as in use.
TEST(Rsadecrypt, WaitsForACiphertextHeldByAnotherProgram) {
    const temp_dir dir;
    require(run(own_rsaencrypt, {"rsaencrypt", "hello", "c.txt"}, {dir.path()}).status == 0,
            "rsaencrypt failed");
    child holder = hold(dir, "c.txt", "none", "400");
    const run_result read = run(rsadecrypt, {"rsadecrypt", own_key, "c.txt"}, {dir.path()});
    release(holder);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "hello\n");

    holder = hold(dir, "c.txt", "none");
    const run_result held = run(rsadecrypt, {"rsadecrypt", own_key, "c.txt"}, {dir.path()});
    release(holder);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err, "rsadecrypt: cannot read 'c.txt': in use by another program\n");
}

// Half a UTF-16 character in a name to read, which wmain passes on as its own three bytes: never
// made into U+FFFD, which would name another file.
TEST(Rsadecrypt, RefusesANameWithALoneSurrogate) {
    const temp_dir dir;
    const run_result r =
        run(rsadecrypt, {"rsadecrypt", own_key, "c\xed\xa0\x80.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: cannot read 'c\\xed\\xa0\\x80.txt': its name holds a lone "
                     "UTF-16 surrogate, half of a character\n");
}

// Half a UTF-16 character in a word to seal: refused, with no file made and the word not shown.
TEST(Rsaseal, RefusesAWordWithALoneSurrogate) {
    const temp_dir dir;
    const run_result r =
        run(own_rsaseal, {"rsaseal", "two", "wo\xed\xa0\x80rds", "sealed.age"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaseal: cannot seal word 2: it holds a lone UTF-16 surrogate, half of a "
                     "character\n");
    EXPECT_FALSE(exists(dir / "sealed.age"));
}

// A run killed while it writes (TerminateProcess, as Task Manager or a crash ends it) leaves no
// temporary, and the file it would have replaced as it was. Each reads standard input from a
// pipe that the test holds open, so that it is still writing when the temporary has data.
struct killed_case {
    std::string name;
    std::string program;
    std::vector<std::string> argv; // writes "out", reading standard input
    std::string existing;          // what "out" holds before the run, or "" for no file
    // What the pipe carries before the kill: far more than the run can hold in memory, so that
    // it writes its temporary.
    std::function<std::string(const temp_dir& scratch)> input;
};

class KilledRun : public testing::TestWithParam<killed_case> {};

// A pipe whose server end the test holds, for a child to read as its standard input.
HANDLE pipe_server(std::string& name) {
    static int made = 0;
    name = "\\\\.\\pipe\\rsaencrypt-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++made);
    const HANDLE pipe =
        CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                         1 << 16, 1 << 16, 0, nullptr);
    require(pipe != INVALID_HANDLE_VALUE, "CreateNamedPipeW");
    return pipe;
}

// The temporary of "out" that a run writes (".out.XXXXXX"), once it holds data, or "" when the
// run ended first.
std::string written_temporary(const temp_dir& dir, const child& c) {
    for (;;) {
        for (const std::string& name : names_in(dir.path())) {
            std::error_code ignored;
            if (name.rfind(".out.", 0) == 0 &&
                std::filesystem::file_size(std::filesystem::u8path(dir / name), ignored) > 0) {
                return name;
            }
        }
        if (WaitForSingleObject(static_cast<HANDLE>(c.process), 10) == WAIT_OBJECT_0) {
            return "";
        }
    }
}

TEST_P(KilledRun, LeavesNoTemporary) {
    const killed_case& k = GetParam();
    const temp_dir dir, scratch;
    if (!k.existing.empty()) {
        write_file(dir / "out", k.existing, 0644);
    }
    const std::string input = k.input(scratch);
    std::string pipe_name;
    const HANDLE pipe = pipe_server(pipe_name);
    run_options options{dir.path()};
    options.stdin_path = pipe_name;
    child c = start(k.program, k.argv, options);
    ConnectNamedPipe(pipe, nullptr); // the child's end is open already: ERROR_PIPE_CONNECTED
    DWORD written = 0;
    const bool fed =
        WriteFile(pipe, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) != 0;
    const std::string temporary = written_temporary(dir, c);
    TerminateProcess(static_cast<HANDLE>(c.process), 1);
    const run_result r = finish(c);
    CloseHandle(pipe);
    ASSERT_TRUE(fed && !temporary.empty()) << "the run ended before it wrote: " << r.err;
    EXPECT_EQ(names_in(dir.path()),
              k.existing.empty() ? std::vector<std::string>{} : std::vector<std::string>{"out"});
    if (!k.existing.empty()) {
        EXPECT_EQ(read_bytes(dir / "out"), k.existing);
    }
}

// 16 MiB: more than the runs in flight, the reading ahead and the pipe hold together.
std::string message(const temp_dir&) {
    return bytes_of(16 << 20);
}

// The first half of those 16 MiB sealed for the own key, for rsadecrypt to open.
std::string half_sealed(const temp_dir& scratch) {
    write_file(scratch / "message", message(scratch), 0644);
    run_options options{scratch.path()};
    options.stdin_path = scratch / "message";
    require(run(own_rsaseal, {"rsaseal", "sealed.age"}, options).status == 0, "rsaseal failed");
    const std::string sealed = read_bytes(scratch / "sealed.age");
    return sealed.substr(0, sealed.size() / 2);
}

// An age file by its first line, which is all that rsaseal looks at before it replaces one.
const std::string an_age_file = "-----BEGIN AGE ENCRYPTED FILE-----\r\n";

INSTANTIATE_TEST_SUITE_P(
    Programs, KilledRun,
    testing::Values(
        killed_case{"SealingANewFile", rsaseal, {"rsaseal", "-o", "out"}, "", message},
        killed_case{
            "SealingOverAnAgeFile", rsaseal, {"rsaseal", "-o", "out"}, an_age_file, message},
        killed_case{"OpeningIntoANewFile",
                    rsadecrypt,
                    {"rsadecrypt", "-o", "out", own_key, "-"},
                    "",
                    half_sealed},
        killed_case{"OpeningOverAFile",
                    rsadecrypt,
                    {"rsadecrypt", "-o", "out", own_key, "-"},
                    "old\n",
                    half_sealed}),
    [](const testing::TestParamInfo<killed_case>& info) { return info.param.name; });

// One way a program is given a file's name: the command line that names it ({name}, with
// {ciphertext} for a file of "hi" for the own key), and what a run that takes the name leaves
// in the file's folder.
struct file_role {
    std::string label;
    std::string program;
    std::vector<std::string> argv;
    // For a file read, what it holds (the test makes it); nullptr for a file written.
    std::function<std::string(const std::string& ciphertext)> content;
    std::vector<std::string> suffixes; // a file written: the names made, the name with each
    std::vector<std::string> beside;   // a file read: what the run writes beside it
};

std::string hello(const std::string&) {
    return "hello\n";
}

const std::vector<file_role>& file_roles() {
    static const std::vector<file_role> roles{
        {"rsaencrypt's output", own_rsaencrypt, {"rsaencrypt", "hi", "{name}"}, nullptr, {""}, {}},
        {"rsaseal's output", rsaseal, {"rsaseal", "hi", "{name}"}, nullptr, {""}, {}},
        {"rsaseal's input",
         rsaseal,
         {"rsaseal", "-o", "sealed.age", "{name}"},
         hello,
         {},
         {"sealed.age"}},
        {"rsadecrypt's ciphertext",
         rsadecrypt,
         {"rsadecrypt", own_key, "{name}"},
         [](const std::string& ciphertext) { return read_bytes(ciphertext); },
         {},
         {}},
        {"rsadecrypt's key",
         rsadecrypt,
         {"rsadecrypt", "{name}", "{ciphertext}"},
         [](const std::string&) { return read_bytes(own_key); },
         {},
         {}},
        {"rsadecrypt's passphrase file",
         rsadecrypt,
         {"rsadecrypt", "--passphrase-file", "{name}", own_key, "{ciphertext}"},
         hello,
         {},
         {}},
        {"rsadecrypt's output",
         rsadecrypt,
         {"rsadecrypt", "-o", "{name}", own_key, "{ciphertext}"},
         nullptr,
         {""},
         {}},
        {"rsakeygen's NAME",
         rsakeygen,
         {"rsakeygen", "{name}"},
         nullptr,
         {".pem", ".pub.pem", ".ssh.pub"},
         {}},
        {"rsakeysource's key",
         rsakeysource,
         {"rsakeysource", "{name}", "out.cpp"},
         [](const std::string&) { return read_bytes(own_public_key); },
         {},
         {"out.cpp"}},
        {"rsakeysource's output",
         rsakeysource,
         {"rsakeysource", own_public_key, "{name}"},
         nullptr,
         {""},
         {}},
    };
    return roles;
}

// A name by Windows' rules for devices: leaf is the file it leads to in the test's folder, or ""
// for a device, which is refused before anything is opened, read or written. In name, {dir}
// stands for the folder's full path.
struct device_case {
    std::string label;
    std::string name;
    std::string leaf;
};

class DeviceNames : public testing::TestWithParam<device_case> {};

TEST_P(DeviceNames, AreRefusedByEveryProgramAndFilesTaken) {
    const device_case& c = GetParam();
    const temp_dir scratch;
    require(run(own_rsaencrypt, {"rsaencrypt", "hi", "c.txt"}, {scratch.path()}).status == 0,
            "rsaencrypt failed");
    const std::string ciphertext = scratch / "c.txt";
    for (const file_role& role : file_roles()) {
        const temp_dir dir;
        std::string name = c.name;
        if (const std::size_t at = name.find("{dir}"); at != std::string::npos) {
            name.replace(at, 5, full_path(dir.path()));
        }
        std::vector<std::string> argv;
        for (const std::string& arg : role.argv) {
            argv.push_back(arg == "{name}" ? name : arg == "{ciphertext}" ? ciphertext : arg);
        }
        const std::string what = role.label + ", " + name;
        // What the run leaves in the folder: the file read, or each written, and what is beside.
        std::vector<std::string> left;
        if (!c.leaf.empty()) {
            if (role.content) {
                write_file(dir / c.leaf, role.content(ciphertext), 0644);
                left = role.beside;
                left.push_back(c.leaf);
            }
            for (const std::string& suffix : role.suffixes) {
                left.push_back(c.leaf + suffix);
            }
        }
        std::sort(left.begin(), left.end());
        const run_result r = run(role.program, argv, {dir.path()});
        if (c.leaf.empty()) {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, argv[0] + ": cannot " + (role.content ? "read" : "write") + " '" +
                                 name + (role.content ? "" : role.suffixes.front()) +
                                 "': a device, not a file\n")
                << what;
        } else {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        }
        EXPECT_EQ(names_in(dir.path()), left) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNames,
    testing::Values(
        // a DOS device's name, in any case, any folder, with or without an extension, with
        // spaces before one and spaces or dots after, which Windows drops
        device_case{"Com1", "COM1", ""}, device_case{"Con", "CON", ""},
        device_case{"Nul", "nul", ""}, device_case{"ComZero", "COM0", ""},
        device_case{"WithAnExtension", "com1.txt", ""}, device_case{"InAFolder", "folder\\NUL", ""},
        device_case{"InAFolderWithSlashes", "sub/Aux.tar.gz", ""},
        device_case{"InAFullPath", "C:\\x\\lpt9.log", ""}, device_case{"AfterADrive", "C:NUL", ""},
        device_case{"SpaceBeforeTheExtension", "CON .txt", ""},
        device_case{"DotAndSpaceAfter", "PRN. ", ""},
        device_case{"Superscript", "LPT\xc2\xb9", ""},                  // LPT¹
        device_case{"SuperscriptWithExtension", "com\xc2\xb3.log", ""}, // COM³
        device_case{"ConsoleOutput", "CONOUT$", ""},
        // the device namespace
        device_case{"GlobalRoot", "\\\\?\\GLOBALROOT\\Device\\Null", ""},
        device_case{"PhysicalDrive", "\\\\.\\PhysicalDrive0", ""},
        device_case{"PhysicalDriveWithSlashes", "//./PhysicalDrive0", ""},
        device_case{"DeviceNamespaceDrive", "\\\\.\\C:\\x.txt", ""},
        device_case{"Pipe", "\\\\.\\pipe\\x", ""}, device_case{"NtPrefix", "\\??\\C:\\x.txt", ""},
        device_case{"TheVolumeItself", "\\\\?\\C:", ""},
        // names that only look like a device's, and a drive's root through \\?\ (a file)
        device_case{"Com10", "COM10", "COM10"},
        device_case{"LongerThanADevice", "CONSOLE.txt", "CONSOLE.txt"},
        device_case{"NulInAWord", "nul-not.txt", "nul-not.txt"},
        device_case{"DeviceAsAPrefix", "AUXILIARY", "AUXILIARY"},
        device_case{"ComSuperscript4", "COM\xe2\x81\xb4", "COM\xe2\x81\xb4"}, // COM⁴
        device_case{"DriveRootThroughAPrefix", "\\\\?\\{dir}\\x.txt", "x.txt"}),
    [](const testing::TestParamInfo<device_case>& info) { return info.param.label; });

// A disk with no room for what a run writes: the tmpfs of 1 MiB that the small_disk fixture
// mounts, reached through wine's Z:. Whichever step finds the disk full (a write in text mode
// or as bytes, cut short or refused whole), the line says so, exit 1, and the folder keeps what
// it had: no temporary, no part of a file, an existing file as it was.
struct full_disk_case {
    std::string name;
    std::string program;
    std::vector<std::string> argv; // writes "out"; {input} is 2 MiB elsewhere, {sealed} sealed
    std::string existing;          // what "out" holds before, or "" for no file
    bool filled;                   // the disk is full before the run, for a write of a few bytes
};

TEST(FullDisk, IsSaidAsOneAndLeavesNoPartOfAFile) {
    const std::string disk = SMALL_DISK_DIR;
    ULARGE_INTEGER free{}, total{};
    if (GetDiskFreeSpaceExW(wide(disk).c_str(), &free, &total, nullptr) == 0 ||
        total.QuadPart > (1U << 20)) {
        const std::string why = exists(disk + ".skip") ? read_file(disk + ".skip") : "";
        GTEST_SKIP() << (why.empty() ? "the small_disk fixture has not mounted " + disk : why);
    }
    const temp_dir scratch;
    write_file(scratch / "input", bytes_of(2 << 20), 0644);
    require(run(own_rsaseal, {"rsaseal", "-o", "sealed.age", "input"}, {scratch.path()}).status ==
                0,
            "rsaseal failed");
    const std::vector<full_disk_case> cases{
        {"rsaseal into a new file", own_rsaseal, {"rsaseal", "-o", "out", "{input}"}, "", false},
        {"rsaseal over an age file",
         own_rsaseal,
         {"rsaseal", "-o", "out", "{input}"},
         an_age_file,
         false},
        {"rsadecrypt into a new file",
         rsadecrypt,
         {"rsadecrypt", "-o", "out", own_key, "{sealed}"},
         "",
         false},
        {"rsadecrypt over a file",
         rsadecrypt,
         {"rsadecrypt", "-o", "out", own_key, "{sealed}"},
         "old\n",
         false},
        {"rsaencrypt on a full disk", own_rsaencrypt, {"rsaencrypt", "hi", "out"}, "", true},
    };
    for (const full_disk_case& c : cases) {
        const std::filesystem::path folder = std::filesystem::u8path(disk + "/case");
        std::filesystem::create_directory(folder);
        const std::string dir = folder.u8string();
        std::vector<std::string> kept;
        if (!c.existing.empty()) {
            write_file(dir + "/out", c.existing, 0644);
            kept.push_back("out");
        }
        if (c.filled) {
            // as much as fits: the rest of the disk
            write_file(dir + "/filler", std::string(1 << 20, 'x'), 0644);
            kept.insert(kept.begin(), "filler");
        }
        std::vector<std::string> argv;
        for (const std::string& arg : c.argv) {
            argv.push_back(arg == "{input}"    ? scratch / "input"
                           : arg == "{sealed}" ? scratch / "sealed.age"
                                               : arg);
        }
        const run_result r = run(c.program, argv, {dir});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, argv[0] + ": cannot write 'out': No space left on device\n") << c.name;
        EXPECT_EQ(names_in(dir), kept) << c.name;
        if (!c.existing.empty()) {
            EXPECT_EQ(read_bytes(dir + "/out"), c.existing) << c.name;
        }
        std::filesystem::remove_all(folder);
    }
}

} // namespace
