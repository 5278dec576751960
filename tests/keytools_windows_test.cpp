// The key tools on Windows: libcrypto reads no configuration from a folder fixed when it was
// built. Signals, core dumps and RLIMIT_FSIZE are POSIX's, and tested there only.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include "hold_windows.hpp"
#include "io/wide_windows.hpp"
#include "keytools_test.hpp"

namespace {

using rsaencrypt::wide;

const std::string rsaseal = RSASEAL_PATH;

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

} // namespace
