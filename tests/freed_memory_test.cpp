// rsadecrypt gives back no memory that still holds a piece of the private key, its file or its
// passphrase: run under freed_memory_hook (LD_PRELOAD), which scans every block released, with
// keys of each format made at test time, their numbers as openssl prints them, and age files
// that the stock age command made for them. Linux only; not under the sanitizers, whose
// allocator is their own.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "openssl_tool.hpp"
#include "process.hpp"
#include "reference.hpp"

namespace {

const std::string rsadecrypt = RSADECRYPT_PATH;
const std::string rsaseal = RSASEAL_PATH;
const std::string hook = FREED_MEMORY_HOOK_PATH;
const std::string openssl = OPENSSL_PATH;
const std::string age = AGE_PATH;
const std::string ssh_keygen = "/usr/bin/ssh-keygen";

constexpr std::size_t needle_size = 16;

// program ARGS... in dir: its standard output; stops the test if it fails.
std::string tool(const std::string& program, const temp_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    const run_result r = run(program, args, {dir.path()});
    require(r.status == 0, program + " failed: " + r.err);
    return r.out;
}

std::string hex(const std::string& bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += digits[static_cast<unsigned char>(byte) >> 4];
        text += digits[static_cast<unsigned char>(byte) & 15];
    }
    return text;
}

// The big-endian bytes of a number as `openssl pkey -text` prints it ("name:" then lines of
// "xx:xx:..."), without leading zeros.
std::string number_in(const std::string& text, const std::string& name) {
    std::istringstream lines(text.substr(text.find("\n" + name + ":\n") + name.size() + 3));
    std::string bytes, line;
    while (std::getline(lines, line) && !line.empty() && line[0] == ' ') {
        for (std::size_t i = line.find_first_not_of(' '); i + 1 < line.size(); i += 3) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
    }
    require(!bytes.empty(), "openssl printed no " + name);
    return bytes.substr(std::min(bytes.find_first_not_of('\0'), bytes.size()));
}

// "label:hex" for each 16-byte slice of text, the last one ending at its end; a shorter text
// is one needle of its own size.
void add_needles(std::string& list, const std::string& label, const std::string& text) {
    require(text.size() >= 8, label + " is too short to be found for what it is");
    const std::size_t size = std::min(text.size(), needle_size);
    for (std::size_t at = 0; at < text.size(); at += size) {
        const std::size_t from = std::min(at, text.size() - size);
        list += label + ":" + hex(text.substr(from, size), false) + " ";
    }
}

// A secret number in the forms a program might leave it in: its bytes, GMP's limbs (its bytes
// backwards on a little-endian machine), and hexadecimal text in either case, as GMP and
// libcrypto write it (with no leading zero digit, which a longer copy still holds).
void add_number(std::string& list, const std::string& label, const std::string& bytes) {
    std::string limbs = bytes;
    std::reverse(limbs.begin(), limbs.end());
    add_needles(list, label, bytes);
    add_needles(list, label + "-limbs", limbs);
    for (const bool upper : {false, true}) {
        std::string text = hex(bytes, upper);
        text.erase(0, text[0] == '0' ? 1 : 0);
        add_needles(list, label + (upper ? "-HEX" : "-hex"), text);
    }
}

// The base64 lines of a PEM-like file.
std::string base64_body(const std::string& file) {
    std::istringstream lines(file);
    std::string body, line;
    while (std::getline(lines, line)) {
        if (line.rfind("-----", 0) != 0 && line.find(':') == std::string::npos) {
            body += line;
        }
    }
    return body;
}

// Makes dir/key, and dir/key.ssh.pub for age; gives the file that openssl reads its numbers
// from (a PKCS#8 copy of an OpenSSH key).
struct key_kind {
    std::string name;
    std::string (*make)(const temp_dir& dir, const std::string& passphrase);
    // What locks it, given in dir/pass, or none: two needles long, to be found in a copy of it,
    // or short enough to be kept inside a string object.
    std::string passphrase;
};

std::string make_openssh(const temp_dir& dir, const std::string&) {
    tool(ssh_keygen, dir, {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", "key"});
    write_file(dir / "key.ssh.pub", read_file(dir / "key.pub"), 0644);
    write_file(dir / "copy.pem", read_file(dir / "key"), 0600);
    tool(ssh_keygen, dir, {"-q", "-p", "-P", "", "-N", "", "-m", "PKCS8", "-f", "copy.pem"});
    return "copy.pem";
}

std::string make_locked_openssh(const temp_dir& dir, const std::string& passphrase) {
    tool(ssh_keygen, dir, {"-q", "-t", "rsa", "-b", "2048", "-N", passphrase, "-f", "key"});
    write_file(dir / "key.ssh.pub", read_file(dir / "key.pub"), 0644);
    write_file(dir / "copy.pem", read_file(dir / "key"), 0600);
    tool(ssh_keygen, dir,
         {"-q", "-p", "-P", passphrase, "-N", "", "-m", "PKCS8", "-f", "copy.pem"});
    return "copy.pem";
}

std::string make_pkcs8(const temp_dir& dir, const std::string&) {
    tool(openssl, dir,
         {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "key"});
    ::chmod((dir / "key").c_str(), 0600);
    write_file(dir / "key.ssh.pub", tool(ssh_keygen, dir, {"-y", "-f", "key"}), 0644);
    return "key";
}

std::string make_locked_pkcs8(const temp_dir& dir, const std::string& passphrase) {
    tool(openssl, dir,
         {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc",
          "-pass", "file:pass", "-out", "key"});
    ::chmod((dir / "key").c_str(), 0600);
    write_file(dir / "key.ssh.pub", tool(ssh_keygen, dir, {"-y", "-P", passphrase, "-f", "key"}),
               0644);
    return "key";
}

void PrintTo(const key_kind& kind, std::ostream* out) {
    *out << kind.name;
}

class FreedMemory : public testing::TestWithParam<key_kind> {};

TEST_P(FreedMemory, HoldsNoPieceOfThePrivateKeyAfterRsadecrypt) {
    if (age.empty()) {
        GTEST_SKIP() << "no age command to make the file independently";
    }
    const temp_dir dir;
    // A second line makes the file longer than one read: what holds it grows, and must not
    // leave the passphrase in the block it outgrows.
    const std::string& passphrase = GetParam().passphrase;
    const bool locked = !passphrase.empty();
    write_file(dir / "pass", passphrase + "\n" + std::string(6000, '#') + "\n", 0600);
    const std::string numbers_from = GetParam().make(dir, passphrase);
    std::vector<std::string> text_args{"pkey", "-in", numbers_from, "-noout", "-text"};
    if (locked) {
        text_args.insert(text_args.end(), {"-passin", "file:pass"});
    }
    const std::string numbers = tool(openssl, dir, text_args);
    std::string needles;
    for (const char* name : {"privateExponent", "prime1", "prime2"}) {
        add_number(needles, name, number_in(numbers, name));
    }
    add_needles(needles, "key-file", base64_body(read_file(dir / "key")));
    if (locked) {
        add_needles(needles, "passphrase", passphrase);
    }
    const std::string message = "a message that the key opens\n";
    write_file(dir / "message", message, 0644);
    tool(age, dir, {"-R", "key.ssh.pub", "-o", "message.age", "message"});

    run_options options{dir.path()};
    options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=" + needles,
                           "FREED_MEMORY_REPORT=" + dir / "report"};
    options.no_terminal = true;
    std::vector<std::string> args{"rsadecrypt", "key", "message.age"};
    if (locked) {
        args.insert(args.begin() + 1, {"--passphrase-file", "pass"});
    }
    const run_result r = run(rsadecrypt, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.raw_out, message);
    ASSERT_TRUE(exists(dir / "report")) << "the hook did not run";
    // Blocks by what they held, for the failure's message.
    std::map<std::string, int> blocks;
    std::istringstream report(read_file(dir / "report"));
    for (std::string label, size; report >> label >> size;) {
        ++blocks[label];
    }
    std::string found;
    for (const auto& [label, count] : blocks) {
        found += " " + label + " in " + std::to_string(count);
    }
    EXPECT_TRUE(blocks.empty()) << "freed blocks held:" << found;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FreedMemory,
    testing::Values(key_kind{"OpenSsh", make_openssh, ""}, key_kind{"Pkcs8", make_pkcs8, ""},
                    key_kind{"LockedPkcs8", make_locked_pkcs8, "a passphrase of 32 bytes, no LF."},
                    key_kind{"LockedPkcs8ShortPassphrase", make_locked_pkcs8, "8 bytes!"},
                    key_kind{"LockedOpenSsh", make_locked_openssh,
                             "a passphrase of 32 bytes, no LF."},
                    key_kind{"LockedOpenSshShortPassphrase", make_locked_openssh, "8 bytes!"}),
    [](const testing::TestParamInfo<key_kind>& info) { return info.param.name; });

// Nor any piece of the message it opens: an age file of many chunks, binary and armored, on one
// worker and on several, to standard output and to a file.
TEST(FreedMemory, HoldsNoPieceOfTheMessageAfterRsadecrypt) {
    if (age.empty()) {
        GTEST_SKIP() << "no age command to make the file independently";
    }
    const temp_dir dir;
    make_pkcs8(dir, "");
    // Bytes of a pattern nothing else holds, long enough for runs on every worker.
    std::string message(2 << 20, '\0');
    unsigned x = 77;
    for (char& byte : message) {
        x = x * 1664525 + 1013904223;
        byte = static_cast<char>(x >> 24);
    }
    write_file(dir / "message", message, 0600);
    std::string needles;
    for (std::size_t at = 1000; at + needle_size <= message.size(); at += 100'000) {
        needles += "message:" + hex(message.substr(at, needle_size), false) + " ";
    }
    tool(age, dir, {"-R", "key.ssh.pub", "-o", "binary.age", "message"});
    tool(age, dir, {"-a", "-R", "key.ssh.pub", "-o", "armored.age", "message"});
    for (const std::string file : {"binary.age", "armored.age"}) {
        for (const std::string workers : {"1", "4"}) {
            for (const bool to_file : {false, true}) {
                const std::string name =
                    file + ", " + workers + " workers" + (to_file ? ", -o" : ", standard output");
                std::remove((dir / "report").c_str());
                std::remove((dir / "opened").c_str());
                run_options options{dir.path()};
                options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=" + needles,
                                       "FREED_MEMORY_REPORT=" + dir / "report",
                                       "RSAENCRYPT_WORKERS=" + workers};
                std::vector<std::string> args{"rsadecrypt", "key", file};
                if (to_file) {
                    args.insert(args.begin() + 1, {"-o", "opened"});
                }
                const run_result r = run(rsadecrypt, args, options);
                EXPECT_EQ(r.status, 0) << name << ": " << r.err;
                EXPECT_TRUE((to_file ? read_bytes(dir / "opened") : r.raw_out) == message) << name;
                ASSERT_TRUE(exists(dir / "report")) << "the hook did not run";
                const std::string report = read_file(dir / "report");
                EXPECT_EQ(report, "") << name << ": freed blocks held the message";
            }
        }
    }
}

// Nor of a message of one line: rsaencrypt's digits (made by OpenSSL's raw RSA of the packed
// words) and the earlier rsaseal's base64 (OpenSSL's OAEP).
TEST(FreedMemory, HoldsNoPieceOfAOneLineMessageAfterRsadecrypt) {
    const temp_dir dir;
    make_pkcs8(dir, "");
    const std::string words = "the-quick-brown-fox-jumps-over-the-lazy-dog-once-more";
    std::string needles;
    add_needles(needles, "message", words);
    const pkey key = read_private_pem(dir / "key");
    write_file(dir / "digits.txt", expected_file(key.get(), words + " "), 0644);
    write_file(dir / "message", words + "\n", 0644);
    tool(openssl, dir, {"pkey", "-in", "key", "-pubout", "-out", "key.pub"});
    openssl_oaep_encrypt(dir / "key.pub", dir / "message", dir / "sealed.bin");
    write_file(dir / "sealed.txt", to_base64(read_bytes(dir / "sealed.bin")) + "\n", 0644);
    for (const std::string file : {"digits.txt", "sealed.txt"}) {
        std::remove((dir / "report").c_str());
        run_options options{dir.path()};
        options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=" + needles,
                               "FREED_MEMORY_REPORT=" + dir / "report"};
        const run_result r = run(rsadecrypt, {"rsadecrypt", "key", file}, options);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_EQ(r.out, words + "\n") << file;
        ASSERT_TRUE(exists(dir / "report")) << "the hook did not run";
        EXPECT_EQ(read_file(dir / "report"), "") << file << ": freed blocks held the message";
    }
}

// SHA-256's MGF1 (RFC 8017, B.2.1): size bytes of mask from seed.
std::string mgf1(const std::string& seed, std::size_t size) {
    std::string mask;
    for (unsigned count = 0; mask.size() < size; ++count) {
        const std::string block =
            seed + std::string{static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                               static_cast<char>(count >> 8), static_cast<char>(count)};
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_size = 0;
        EVP_Digest(block.data(), block.size(), digest, &digest_size, EVP_sha256(), nullptr);
        mask.append(reinterpret_cast<const char*>(digest), digest_size);
    }
    return mask.substr(0, size);
}

// Nor of the OAEP block that opens to it: the private operation's result, the seed, and both
// masks, unmasked here as RFC 8017 (7.1.2) does, from openssl's raw decryption.
TEST(FreedMemory, HoldsNoPieceOfTheOaepBlockAfterRsadecrypt) {
    const temp_dir dir;
    make_pkcs8(dir, "");
    write_file(dir / "message", "a short secret\n", 0644);
    tool(openssl, dir, {"pkey", "-in", "key", "-pubout", "-out", "key.pub"});
    openssl_oaep_encrypt(dir / "key.pub", dir / "message", dir / "sealed.bin");
    write_file(dir / "sealed.txt", to_base64(read_bytes(dir / "sealed.bin")) + "\n", 0644);
    const std::string block = openssl_raw_decrypt(dir / "key", dir / "sealed.bin");
    ASSERT_EQ(block.size(), 256u);
    const std::string masked_seed = block.substr(1, 32);
    const std::string masked_db = block.substr(33);
    const std::string seed_mask = mgf1(masked_db, 32);
    std::string seed = masked_seed;
    for (std::size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<char>(seed[i] ^ seed_mask[i]);
    }
    std::string needles;
    add_needles(needles, "block", block);
    add_needles(needles, "seed", seed);
    add_needles(needles, "seed-mask", seed_mask);
    add_needles(needles, "db-mask", mgf1(seed, masked_db.size()));
    run_options options{dir.path()};
    options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=" + needles,
                           "FREED_MEMORY_REPORT=" + dir / "report"};
    const run_result r = run(rsadecrypt, {"rsadecrypt", "key", "sealed.txt"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a short secret\n");
    ASSERT_TRUE(exists(dir / "report")) << "the hook did not run";
    EXPECT_EQ(read_file(dir / "report"), "") << "freed blocks held the OAEP block";
}

// Nor does rsaseal give back its message's words, parsed and joined.
TEST(FreedMemory, HoldsNoWordOfTheMessageAfterRsaseal) {
    const temp_dir dir;
    const std::vector<std::string> words{"correct-horse-battery-staple", "meet-me-at-the-old-mill",
                                         "bring-the-second-key-please"};
    std::string needles;
    for (const std::string& word : words) {
        add_needles(needles, "word", word);
    }
    run_options options{dir.path()};
    options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=" + needles,
                           "FREED_MEMORY_REPORT=" + dir / "report"};
    std::vector<std::string> args{"rsaseal"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back("sealed.age");
    const run_result r = run(rsaseal, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists(dir / "report")) << "the hook did not run";
    EXPECT_EQ(read_file(dir / "report"), "") << "freed blocks held a word";
}

// The hook itself finds a needle in a block that a program frees without wiping: Python's
// bytes object of a few hundred copies of it.
// A needle of 16 bytes and one of 8, each in a block that Python frees without wiping it.
TEST(FreedMemoryHook, FindsANeedleInABlockFreedUnwiped) {
    for (const std::string needle : {"0123456789abcdef", "8 bytes!"}) {
        const temp_dir dir;
        run_options options{dir.path()};
        options.environment = {"LD_PRELOAD=" + hook, "FREED_MEMORY_NEEDLES=n:" + hex(needle, false),
                               "FREED_MEMORY_REPORT=" + dir / "report"};
        const run_result r =
            run("/usr/bin/python3",
                {"python3", "-c", "x = bytes.fromhex('" + hex(needle, false) + "') * 300; del x"},
                options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(dir / "report").find("n "), std::string::npos) << needle;
    }
}

} // namespace
