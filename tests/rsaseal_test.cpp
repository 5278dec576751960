// rsaseal as a user meets it, built with a key made at test time, and rsadecrypt opening what
// it sealed: age files of any size, armored. The stock age command checks both ways in
// age_interop.cmake; here the file's form, damage of every kind, and the earlier formats.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "keytools_test.hpp"
#include "openssl_tool.hpp"
#include "reference.hpp"

namespace {

const std::string rsaseal = RSASEAL_PATH;
const std::string ssh_key = own_dir + "/ssh";
const std::string ssh_rsaseal = own_dir + "/ssh-build/rsaseal" EXE_SUFFIX;
constexpr std::size_t chunk = 64 * 1024;
// The earlier one-line format's refusal, and the age file's lines.
const std::string refusal = " does not open with this key: not sealed for it, or damaged\n";
const std::string wrong_key = " does not open with this key: damaged\n";
const std::string not_for_key = " is not sealed for this key\n";
const std::string bad_armor = " is not an age file: its armor is malformed\n";

// A sealed message: given as words, or on standard input when words is empty. Made by the two
// functions below, which say which.
struct sealing {
    std::string name;
    std::vector<std::string> words;
    std::string input;   // standard input, when there are no words
    std::string message; // what was sealed: the words as echo prints them, or the input
};

sealing from_words(std::string name, std::vector<std::string> words, std::string echoed) {
    return {std::move(name), std::move(words), "", std::move(echoed)};
}

sealing from_input(std::string name, const std::string& input) {
    return {std::move(name), {}, input, input};
}

// Seals with the own-key rsaseal (or another) into dir/sealed.age; returns the result.
run_result seal(const temp_dir& dir, const sealing& c, const std::string& program = own_rsaseal) {
    std::vector<std::string> argv{"rsaseal"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    argv.push_back("sealed.age");
    run_options options{dir.path()};
    if (c.words.empty()) {
        write_file(dir / "input", c.input, 0600);
        options.stdin_path = dir / "input";
    }
    return run(program, argv, options);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The binary age file inside an armored one, by OpenSSL's base64 codec.
std::string unarmored(const std::string& armored) {
    const std::vector<std::string> lines = lines_of(armored);
    std::string base64;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        base64 += lines[i];
    }
    return from_base64(base64);
}

class SealRoundTrip : public testing::TestWithParam<sealing> {};

TEST_P(SealRoundTrip, IsStrictArmorAroundAnAgeHeaderAndOpensWithRsadecrypt) {
    const temp_dir dir;
    const run_result sealed = seal(dir, GetParam());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out, "");
    EXPECT_EQ(sealed.err, "");

    // Armor: the two marker lines, base64 lines of 64 columns but the last, and the system's
    // line ends (CR LF on Windows, which age takes too).
    const std::string text = read_file(dir / "sealed.age");
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines.front(), "-----BEGIN AGE ENCRYPTED FILE-----");
    EXPECT_EQ(lines.back(), "-----END AGE ENCRYPTED FILE-----");
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 64U) << "line " << i;
    }
    EXPECT_LE(lines[lines.size() - 2].size(), 64U);
    std::string native;
    for (const std::string& line : lines) {
        native += line + line_end;
    }
    EXPECT_TRUE(read_bytes(dir / "sealed.age") == native);

    // Inside: the version line and one ssh-rsa stanza; then the nonce and the chunks, 16 bytes
    // of tag each, a final one shorter or as long as the others.
    const std::string binary = unarmored(text);
    EXPECT_EQ(binary.rfind("age-encryption.org/v1\n-> ssh-rsa ", 0), 0U);
    const std::size_t mac = binary.find("\n--- ");
    ASSERT_NE(mac, std::string::npos);
    const std::size_t payload = binary.find('\n', mac + 1) + 1;
    const std::size_t size = GetParam().message.size();
    const std::size_t chunks = size == 0 ? 1 : (size + chunk - 1) / chunk;
    EXPECT_EQ(binary.size() - payload, 16 + size + 16 * chunks);

    const run_result opened = run(rsadecrypt, {"rsadecrypt", own_key, "sealed.age"}, {dir.path()});
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.err, "");
    EXPECT_TRUE(opened.raw_out == GetParam().message); // exactly as sealed, nothing added
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SealRoundTrip,
    testing::Values(from_words("Words", {"Code", "this", "message"}, "Code this message\n"),
                    from_words("Utf8Words", {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"},
                               "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\n"),
                    from_input("StandardInput", "a secret\nof two lines"),
                    from_input("EmptyInput", ""), from_input("OneByte", "x"),
                    from_input("ChunkLessOne", bytes_of(chunk - 1)),
                    from_input("OneChunk", bytes_of(chunk)),
                    from_input("ChunkAndOne", bytes_of(chunk + 1)),
                    from_input("SeveralChunks", bytes_of(5 * chunk + 7)),
                    from_input("OverTheEarlierLimit", bytes_of(447))),
    [](const testing::TestParamInfo<sealing>& info) { return info.param.name; });

TEST(Seal, TwoSealsOfOneMessageDiffer) {
    const temp_dir dir;
    const sealing c = from_words("Same", {"same"}, "same\n");
    ASSERT_EQ(seal(dir, c).status, 0);
    const std::string first = read_file(dir / "sealed.age");
    ASSERT_EQ(seal(dir, c).status, 0);
    EXPECT_NE(read_file(dir / "sealed.age"), first);
}

TEST(Seal, AnOpenSshKeyBuiltInOpensWithItsOpenSshPrivateKey) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_input("Input", "for ssh\n"), ssh_rsaseal).status, 0);
    const run_result r = run(rsadecrypt, {"rsadecrypt", ssh_key, "sealed.age"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.raw_out, "for ssh\n");
}

TEST(Seal, AnOpenSshKeyBuiltInOpensWithItsPrivateKeyUnderAPassphrase) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_input("Input", "locked\n"), ssh_rsaseal).status, 0);
    write_file(dir / "locked", read_bytes(own_dir + "/ssh-locked"), 0600);
    write_file(dir / "pass", "a passphrase\n", 0600); // own_key_build.cmake's
    const run_result r =
        run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", "locked", "sealed.age"},
            {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.raw_out, "locked\n");
}

// Damage of every kind, made on the binary file inside the armor of a message of two and a half
// chunks; rsadecrypt takes the binary form too. Before the payload, the line says what failed
// (one line for the key's stanza and the MAC); in the payload, how much verified text came out,
// which is exactly the message's start.
struct damage {
    std::string name;
    std::string (*apply)(const std::string& file, std::size_t payload);
    std::string line;    // after "rsadecrypt: 'damaged.age'"
    std::size_t printed; // bytes of the message printed before the line
};

// The file with the base64 character at at replaced by another.
std::string other_base64_at(const std::string& file, std::size_t at) {
    std::string changed = file;
    changed[at] = file[at] == 'A' ? 'B' : 'A';
    return changed;
}

std::string swapped_chunks(const std::string& file, std::size_t payload) {
    const std::size_t first = payload + 16, size = chunk + 16;
    return file.substr(0, first) + file.substr(first + size, size) + file.substr(first, size) +
           file.substr(first + 2 * size);
}

const damage damages[] = {
    {"StanzaBody",
     [](const std::string& f, std::size_t) {
         return other_base64_at(f, f.find('\n', f.find("-> ")) + 1);
     },
     wrong_key, 0},
    {"StanzaForAnotherKey",
     [](const std::string& f, std::size_t) {
         return other_base64_at(f, f.find("-> ssh-rsa ") + 11);
     },
     not_for_key, 0},
    {"Mac",
     [](const std::string& f, std::size_t) { return other_base64_at(f, f.find("\n--- ") + 5); },
     wrong_key, 0},
    {"Nonce",
     [](const std::string& f, std::size_t payload) {
         std::string d = f;
         d[payload + 3] = static_cast<char>(d[payload + 3] ^ 1);
         return d;
     },
     " is damaged after 0 bytes; discard what was printed\n", 0},
    {"PayloadByte",
     [](const std::string& f, std::size_t payload) {
         std::string d = f;
         const std::size_t at = payload + 16 + chunk + 100;
         d[at] = static_cast<char>(d[at] ^ 0x80);
         return d;
     },
     " is damaged after 65536 bytes; discard what was printed\n", chunk},
    {"FinalChunkDropped",
     [](const std::string& f, std::size_t payload) {
         return f.substr(0, payload + 16 + 2 * (chunk + 16));
     },
     " is cut short after 131072 bytes; discard what was printed\n", 2 * chunk},
    {"ChunksReordered", swapped_chunks, " is damaged after 0 bytes; discard what was printed\n", 0},
    {"LastByteCut", [](const std::string& f, std::size_t) { return f.substr(0, f.size() - 1); },
     " is cut short or damaged after 131072 bytes; discard what was printed\n", 2 * chunk},
    {"ByteAppended", [](const std::string& f, std::size_t) { return f + "x"; },
     " is cut short or damaged after 131072 bytes; discard what was printed\n", 2 * chunk},
    {"HeaderOnly", [](const std::string& f, std::size_t payload) { return f.substr(0, payload); },
     " is cut short: its age header is incomplete\n", 0},
    {"CutInTheVersionLine", [](const std::string& f, std::size_t) { return f.substr(0, 10); },
     " is cut short: its age header is incomplete\n", 0},
};

class Damaged : public testing::TestWithParam<damage> {};

TEST_P(Damaged, IsRefusedSayingWhatFailedAfterTheVerifiedStart) {
    const temp_dir dir;
    const std::string message = bytes_of(2 * chunk + chunk / 2);
    ASSERT_EQ(seal(dir, from_input("Input", message)).status, 0);
    const std::string file = unarmored(read_file(dir / "sealed.age"));
    const std::size_t payload = file.find('\n', file.find("\n--- ") + 1) + 1;
    write_file(dir / "damaged.age", GetParam().apply(file, payload), 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "damaged.age"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: 'damaged.age'" + GetParam().line);
    // Nothing past the damage comes out: exactly the chunks before it.
    EXPECT_TRUE(r.raw_out == message.substr(0, GetParam().printed)) << r.raw_out.size();
}

INSTANTIATE_TEST_SUITE_P(Files, Damaged, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<damage>& info) {
                             return info.param.name;
                         });

TEST(Damaged, TheUndamagedBinaryFormOpens) {
    const temp_dir dir;
    const std::string message = bytes_of(2 * chunk + chunk / 2);
    ASSERT_EQ(seal(dir, from_input("Input", message)).status, 0);
    write_file(dir / "binary.age", unarmored(read_file(dir / "sealed.age")), 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "binary.age"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.raw_out == message);
}

// The armor as age reads it: LF and CR LF line ends and whitespace around it are taken;
// anything else around or inside it is not armor, and does not open.
TEST(Armor, TakesCrLfAndWhitespaceAroundButNothingElseLoose) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_input("Input", "armored\n")).status, 0);
    const std::string text = read_file(dir / "sealed.age");
    std::string crlf;
    for (const std::string& line : lines_of(text)) {
        crlf += line + "\r\n";
    }
    const std::size_t second = text.find('\n') + 1;
    const std::string shortened = text.substr(0, second) + text.substr(second, 63) + "\n" +
                                  text.substr(second + 63); // a line of 63, then one of 66
    // Past the header, broken armor breaks the payload; an armor without its end is cut short.
    const std::string broken = " is damaged after 0 bytes (its armor is malformed there); discard "
                               "what was printed\n";
    const struct {
        const char* name;
        std::string text;
        std::string line; // after "rsadecrypt: 'NAME'", or "" where it opens
    } cases[] = {
        {"lf", text, ""},
        {"crlf", crlf, ""},
        {"trailing-space", text + "\n  \n", ""},
        {"leading-whitespace", " \t\n\r\n" + text, ""},
        {"no-last-line-end", text.substr(0, text.size() - 1), ""},
        {"text-after", text + "more\n", broken},
        {"short-line-inside", shortened, bad_armor},
        {"no-end-line", text.substr(0, text.rfind("-----END")),
         " is cut short after 0 bytes; discard what was printed\n"},
        {"cut-in-the-header", text.substr(0, second + 40),
         " is cut short: its age header is incomplete\n"},
        {"cut-in-the-begin-line", text.substr(0, 20),
         " is cut short: its age header is incomplete\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.text, 0644);
        const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, c.name}, {dir.path()});
        const bool opens = c.line.empty();
        EXPECT_EQ(r.status, opens ? 0 : 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.raw_out, opens ? "armored\n" : "") << c.name;
        EXPECT_EQ(r.err, opens ? "" : "rsadecrypt: '" + std::string(c.name) + "'" + c.line)
            << c.name;
    }
}

// A byte order mark is skipped before the formats of one line (Notepad's), never before an age
// file: what follows one is not an age file.
TEST(Damaged, AByteOrderMarkBeforeAnAgeFileIsNotPassedOver) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_input("Input", "marked\n")).status, 0);
    const std::string armored = read_file(dir / "sealed.age");
    for (const std::string& file : {armored, unarmored(armored)}) {
        write_file(dir / "marked.age", "\xef\xbb\xbf" + file, 0644);
        const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "marked.age"}, {dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rsadecrypt: 'marked.age' is neither an age file nor one line of "
                         "rsaencrypt's digits or rsaseal's base64\n");
    }
}

TEST(Seal, WhatIsSealedForOneKeyDoesNotOpenWithAnother) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_words("Secret", {"secret"}, "secret\n")).status, 0);
    const run_result r = run(rsadecrypt, {"rsadecrypt", other_key, "sealed.age"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: 'sealed.age'" + not_for_key);
}

// The earlier rsaseal wrote one line: the base64 of an RSA-OAEP (SHA-256) ciphertext, which
// openssl pkeyutl makes alike. Such files still open, and a damaged one gives the same line.
TEST(EarlierSeal, ALineOfOaepStillOpens) {
    const temp_dir dir;
    write_file(dir / "message", "from openssl\n", 0600);
    openssl_oaep_encrypt(own_public_key, dir / "message", dir / "sealed.bin");
    const std::string sealed = read_bytes(dir / "sealed.bin");
    std::string tampered = sealed;
    tampered[100] = static_cast<char>(tampered[100] ^ 1);
    write_file(dir / "sealed.txt", to_base64(sealed) + "\n", 0644);
    write_file(dir / "tampered.txt", to_base64(tampered) + "\n", 0644);
    write_file(dir / "truncated.txt", to_base64(sealed.substr(0, 510)) + "\n", 0644);

    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "sealed.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.raw_out, "from openssl\n");
    for (const auto& [key, file] : {std::pair<std::string, std::string>{own_key, "tampered.txt"},
                                    {own_key, "truncated.txt"},
                                    {other_key, "sealed.txt"}}) {
        const run_result refused = run(rsadecrypt, {"rsadecrypt", key, file}, {dir.path()});
        EXPECT_EQ(refused.status, 1) << file;
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "rsadecrypt: '" + file + "'" + refusal);
    }
}

// -o FILE: the message whole or not at all. A new file is the user's alone; an existing one
// keeps its mode; whatever keeps the file shut leaves no new file and an old one as it was, and
// nothing on standard output.
TEST(Output, TheMessageGoesToTheFileWholeOrNotAtAll) {
    const temp_dir dir;
    const std::string message = bytes_of(3 * chunk + 5);
    ASSERT_EQ(seal(dir, from_input("Input", message)).status, 0);
    const std::string file = unarmored(read_file(dir / "sealed.age"));
    const std::size_t third = file.find('\n', file.find("\n--- ") + 1) + 1 + 16 + 2 * (chunk + 16);
    std::string damaged = file;
    damaged[third + 10] = static_cast<char>(damaged[third + 10] ^ 1);
    write_file(dir / "damaged.age", damaged, 0644);
    write_file(dir / "digits.txt", "12345\n", 0644);
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {"new", {"-o", "out", own_key, "sealed.age"}, ""},
        {"long name", {"--output=out", own_key, "sealed.age"}, ""},
        {"existing", {"-o", "old", own_key, "sealed.age"}, ""},
        {"damaged third chunk",
         {"-o", "old", own_key, "damaged.age"},
         "rsadecrypt: 'damaged.age' is damaged after 131072 bytes; nothing was written\n"},
        {"damaged, new name",
         {"-o", "out", own_key, "damaged.age"},
         "rsadecrypt: 'damaged.age' is damaged after 131072 bytes; nothing was written\n"},
        {"another key",
         {"-o", "old", other_key, "sealed.age"},
         "rsadecrypt: 'sealed.age' is not sealed for this key\n"},
        {"not a ciphertext",
         {"-o", "old", own_key, "digits.txt"},
         "rsadecrypt: 'digits.txt' does not decrypt to a 7-bit message: a wrong key, or not "
         "made by rsaencrypt\n"},
    };
    for (const auto& c : cases) {
        std::remove((dir / "out").c_str());
        write_file(dir / "old", "old\n", 0640);
        std::vector<std::string> argv{"rsadecrypt"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        const run_result r = run(rsadecrypt, argv, {dir.path()});
        const bool opens = c.err.empty();
        EXPECT_EQ(r.status, opens ? 0 : 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.raw_out, "") << c.name;
        const std::string target = dir / (c.argv[1] == "old" ? "old" : "out");
        if (c.argv[1] == "old") {
            EXPECT_TRUE(read_bytes(target) == (opens ? message : "old\n")) << c.name;
            if (posix_modes) {
                EXPECT_EQ(mode_of(target), 0640U) << c.name;
            }
        } else {
            EXPECT_EQ(exists(target), opens) << c.name;
            if (opens) {
                EXPECT_TRUE(read_bytes(target) == message) << c.name;
                if (posix_modes) {
                    EXPECT_EQ(mode_of(target), 0600U) << c.name;
                }
            }
        }
        // No temporary stays beside it.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << c.name;
        }
    }
}

TEST(Output, OneOutputOptionOnlyAndALargeFileIsNoCiphertext) {
    const temp_dir dir;
    write_file(dir / "large", std::string(2 << 20, '7'), 0644);
    const run_result twice =
        run(rsadecrypt, {"rsadecrypt", "-o", "a", "--output", "b", own_key, "large"}, {dir.path()});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err.substr(0, twice.err.find('\n')), "rsadecrypt: give -o or --output once");
    const run_result large = run(rsadecrypt, {"rsadecrypt", own_key, "large"}, {dir.path()});
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.err, "rsadecrypt: 'large' is neither an age file nor one line of "
                         "rsaencrypt's digits or rsaseal's base64\n");
}

} // namespace

namespace {

// Each slip or fault has a line of its own that says what happened, and touches no file.
TEST(Messages, EachSlipOrFaultSaysWhatItIs) {
    const temp_dir dir;
    ASSERT_EQ(seal(dir, from_words("Hi", {"hi"}, "hi\n")).status, 0);
    const std::string sealed = read_bytes(dir / "sealed.age");
    write_file(dir / "own.pem", read_file(own_key), 0600);
    const std::string workers = ": give a number of workers from 1 to 64, or leave it unset\n";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string environment;
        int status;
        std::string line; // standard error's first line, with its LF
    } cases[] = {
        {"key and file swapped",
         {"rsadecrypt", "sealed.age", "own.pem"},
         "",
         1,
         "rsadecrypt: 'own.pem' is no ciphertext, and 'sealed.age' is an age file: the key "
         "comes first (rsadecrypt KEY CIPHERTEXT)\n"},
        {"-o twice",
         {"rsadecrypt", "-o", "a", "-o", "b", "own.pem", "sealed.age"},
         "",
         2,
         "rsadecrypt: option -o given twice\n"},
        {"output over the ciphertext",
         {"rsadecrypt", "-o", "sealed.age", "own.pem", "sealed.age"},
         "",
         1,
         "rsadecrypt: 'sealed.age' is the ciphertext: give -o another file\n"},
        {"output over the key",
         {"rsadecrypt", "-o", "own.pem", "own.pem", "sealed.age"},
         "",
         1,
         "rsadecrypt: 'own.pem' is the key: give -o another file\n"},
        {"rsaseal, an unknown option",
         {"rsaseal", "--armor", "x.age"},
         "",
         2,
         "rsaseal: unknown option '--armor'\n"},
        {"rsaseal, -o with words",
         {"rsaseal", "-o", "x.age", "two", "words"},
         "",
         2,
         "rsaseal: too many arguments: with -o, give one INPUT at most (quote words to seal "
         "them, or leave out -o)\n"},
        {"no workers",
         {"rsaseal", "hi", "x.age"},
         "0",
         1,
         "rsaseal: RSAENCRYPT_WORKERS is '0'" + workers},
        {"words for workers",
         {"rsaseal", "hi", "x.age"},
         "abc",
         1,
         "rsaseal: RSAENCRYPT_WORKERS is 'abc'" + workers},
        {"too many workers",
         {"rsadecrypt", "own.pem", "sealed.age"},
         "65",
         1,
         "rsadecrypt: RSAENCRYPT_WORKERS is '65'" + workers},
        {"negative workers",
         {"rsadecrypt", "own.pem", "sealed.age"},
         "-3",
         1,
         "rsadecrypt: RSAENCRYPT_WORKERS is '-3'" + workers},
    };
    for (const auto& c : cases) {
        run_options options{dir.path()};
        if (!c.environment.empty()) {
            options.environment = {"RSAENCRYPT_WORKERS=" + c.environment};
        }
        const run_result r =
            run(c.argv[0] == "rsaseal" ? own_rsaseal : rsadecrypt, c.argv, options);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.line) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(read_bytes(dir / "sealed.age") == sealed) << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"own.pem", "sealed.age"}))
            << c.name;
    }
    // An empty setting is none, and any count in range is taken.
    for (const std::string count : {"", "1", "64"}) {
        run_options options{dir.path()};
        options.environment = {"RSAENCRYPT_WORKERS=" + count};
        const run_result r = run(rsadecrypt, {"rsadecrypt", "own.pem", "sealed.age"}, options);
        EXPECT_EQ(r.status, 0) << count << ": " << r.err;
        EXPECT_EQ(r.out, "hi\n") << count;
    }
}

// --version names the key a build seals for as openssl and ssh-keygen print it; the shipped
// demonstration key says, on every run, that nobody can open what it seals.
TEST(Version, ShowsTheBuiltInKeysFingerprintsAndTheShippedKeyWarns) {
    const run_result own = run(own_rsaseal, {"rsaseal", "--version"});
    ASSERT_EQ(own.status, 0) << own.err;
    const std::vector<std::string> lines = lines_of(own.out);
    ASSERT_GE(lines.size(), 2U) << own.out;
    EXPECT_EQ(lines[0], "rsaseal " PROJECT_VERSION);
    const temp_dir dir;
    const std::string der = openssl_fingerprint(own_public_key, dir.path());
    if (der.empty()) {
        GTEST_SKIP() << "no openssl command here to compute the fingerprint with";
    }
    // ssh-keygen's: the unpadded base64 of the SHA-256 of the key's wire form, which the .pub
    // line holds in base64.
    const std::string pub = read_file(own_dir + "/own.ssh.pub");
    const std::string blob = from_base64(pub.substr(8, pub.find(' ', 8) - 8));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
    std::string ssh = to_base64(std::string(reinterpret_cast<char*>(digest), sizeof digest));
    ssh = "SHA256:" + ssh.substr(0, ssh.find('='));
    EXPECT_EQ(lines[1].rfind("recipient: ssh-rsa tag ", 0), 0U) << lines[1];
    EXPECT_NE(lines[1].find(" bits, SHA-256 fingerprint " + der + " (" + ssh +
                            " as ssh-keygen -l shows it)"),
              std::string::npos)
        << lines[1] << "\nnot " << der << " and " << ssh;
    // The tag is the one in the stanzas it seals.
    ASSERT_EQ(seal(dir, from_words("Hi", {"hi"}, "hi\n")).status, 0);
    const std::string tag = lines[1].substr(23, lines[1].find(',') - 23);
    EXPECT_NE(unarmored(read_file(dir / "sealed.age")).find("-> ssh-rsa " + tag + "\n"),
              std::string::npos)
        << tag;

    const run_result shipped_version = run(rsaseal, {"rsaseal", "--version"});
    EXPECT_NE(shipped_version.out.find("SHA-256 fingerprint " SHIPPED_KEY_FINGERPRINT),
              std::string::npos)
        << shipped_version.out;
    const std::string warning = "rsaseal: warning: sealed for the shipped demonstration key, "
                                "whose private half nobody holds; build with your own key to "
                                "open what is sealed\n";
    const run_result shipped = run(rsaseal, {"rsaseal", "hi", "shipped.age"}, {dir.path()});
    EXPECT_EQ(shipped.status, 0);
    EXPECT_EQ(shipped.err, warning);
    EXPECT_TRUE(exists(dir / "shipped.age"));
    const run_result own_run = run(own_rsaseal, {"rsaseal", "hi", "own.age"}, {dir.path()});
    EXPECT_EQ(own_run.err, "");
}

} // namespace
