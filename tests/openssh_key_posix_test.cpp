// rsadecrypt's checks of an OpenSSH private key, as OpenSSH's own loader makes them: damaged
// copies of the keys that ssh-keygen made for the own-key fixture, unencrypted and under a
// passphrase, re-encoded field by field with the test's own wire form and libcrypto's base64,
// each refused with its one line; and keys that ssh-keygen makes under a passphrase with each of
// its ciphers, opening files that the stock age and OpenSSL's raw RSA made for them.
#include <cctype>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "keytools_test.hpp"
#include "reference.hpp"

namespace {

// Takes private keys that ssh-keygen made, changes one thing in each, and checks that rsadecrypt
// refuses the result with exactly one expected line. decode turns the file's text into an
// openssh_file, a damage edits that struct, and encode writes it back, so a case can break one
// field and leave the rest well formed. A second group has ssh-keygen lock new keys under various
// ciphers, then opens an age file and a raw RSA ciphertext with each. The tests share only
// constants and the fixture files in own_dir; each writes into its own temp_dir.
const std::string begin_line = "-----BEGIN OPENSSH "
                               "PRIVATE KEY-----";
const std::string end_line = "-----END OPENSSH "
                             "PRIVATE KEY-----";
// The length is given because the closing zero byte belongs to the magic: 14 characters and the
// zero make 15. Built from the literal alone, the string would stop before it.
const std::string magic("openssh-key-v1\0", 15);

// Shifts the highest byte out first, so 258 becomes 00 00 01 02. The braces build a string of
// exactly four characters, zero bytes included.
std::string u32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A 32-bit length, then the bytes as they are: "none" becomes 00 00 00 04 and its four letters,
// and an empty string is just four zero bytes.
std::string str(const std::string& bytes) {
    return u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// A reader that moves forward through bytes it doesn't own: each read takes its part off the front
// of text. The string behind the view must outlive the wire, and the calls must come in the order
// of the fields.
struct wire {
    std::string_view text;
    std::uint32_t u32() {
        require(text.size() >= 4, "short");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Without the cast, a byte of 0x80 or more would be negative where char is signed, and
            // its sign bits would overwrite the bytes already gathered in value.
            value = value << 8 | static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        }
        text.remove_prefix(4);
        return value;
    }
    std::string str() {
        const std::uint32_t size = u32();
        // Checked before the cut, since substr would quietly give fewer bytes when the length runs
        // past the end.
        require(text.size() >= size, "short");
        // A copy, so that the field stays valid after the bytes under the view are gone.
        std::string bytes(text.substr(0, size));
        text.remove_prefix(size);
        return bytes;
    }
};

// An OpenSSH private key file by its fields; under a passphrase, its section as sealed.
struct openssh_file {
    std::string cipher, kdf, kdf_options;
    // encode writes the key count from this vector's size, so adding a blob raises the count too.
    std::vector<std::string> public_blobs;
    // Equal in a sound key. In a sealed one they show whether decryption gave sense, as a wrong
    // key would hardly make two equal numbers.
    std::uint32_t check1 = 0, check2 = 0;
    // Each key's fields in turn: an RSA key's type, n, e, d, iqmp, p, q and comment.
    std::vector<std::string> fields;
    std::string padding; // what follows the keys: 1, 2, 3, ... to a multiple of 8 when empty
    std::string sealed;  // the section encrypted, in place of all the above
    // Lies outside the section's own length, where OpenSSH puts the tag of an authenticated
    // cipher.
    std::string tag;     // what follows the section
};

// Fills one of two sets of members: check numbers and fields for an unencrypted key, or sealed and
// tag for one under a cipher, whose section can't be read here. Takes files with a single key
// only.
openssh_file decode(const std::string& text) {
    std::istringstream lines(text);
    std::string body, line;
    while (std::getline(lines, line)) {
        // Looking back from position 0 can match only at the start of the line, so this skips the
        // BEGIN and END lines and joins the base64 between them.
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    const std::string bytes = from_base64(body);
    require(bytes.compare(0, magic.size(), magic) == 0, "no magic");
    // The view is into bytes, which lives until decode returns; str copies each field out of it.
    wire in{std::string_view(bytes).substr(magic.size())};
    openssh_file file;
    file.cipher = in.str();
    file.kdf = in.str();
    file.kdf_options = in.str();
    const std::uint32_t count = in.u32();
    require(count == 1, "not one key");
    file.public_blobs.push_back(in.str());
    const std::string section = in.str();
    // The check numbers and fields keep their defaults here: in this form they exist only inside
    // the ciphertext.
    if (file.cipher != "none") {
        file.sealed = section;
        file.tag = std::string(in.text);
        return file;
    }
    wire keys{section};
    file.check1 = keys.u32();
    file.check2 = keys.u32();
    // The eight strings of one RSA key; a different key type would have other fields and a
    // different number of them.
    for (int i = 0; i < 8; ++i) {
        file.fields.push_back(keys.str());
    }
    // Whatever is left must be the padding. It is checked but not stored: file.padding stays
    // empty, which makes encode work it out again.
    for (std::size_t i = 0; i < keys.text.size(); ++i) {
        require(keys.text[i] == static_cast<char>(i + 1), "padding not 1, 2, 3, ...");
    }
    return file;
}

// The reverse of decode. It checks nothing, so that a file with fields that contradict each other
// can be written just as the damage left them.
std::string encode(const openssh_file& file) {
    std::string section = u32(file.check1) + u32(file.check2);
    for (const std::string& field : file.fields) {
        section += str(field);
    }
    section += file.padding;
    // A section of 13 bytes gets 1, 2, 3 and ends at 16; one of 16 gets nothing. Padding set by a
    // damage turns the loop off and is used as it stands, even if the total is then no multiple of
    // 8.
    for (char next = 1; file.padding.empty() && section.size() % 8 != 0; ++next) {
        section += next;
    }
    // Replaces what was built from the check numbers and fields, so on a sealed key only edits to
    // sealed itself change the section.
    if (!file.sealed.empty()) {
        section = file.sealed;
    }
    std::string bytes = magic + str(file.cipher) + str(file.kdf) + str(file.kdf_options) +
                        u32(static_cast<std::uint32_t>(file.public_blobs.size()));
    for (const std::string& blob : file.public_blobs) {
        bytes += str(blob);
    }
    // The tag follows the length-prefixed section and isn't counted in its length.
    bytes += str(section) + file.tag;
    const std::string text = to_base64(bytes);
    std::string out = begin_line + "\n";
    // Lines of 70 characters; substr stops at the end of the text, so the last may be shorter.
    for (std::size_t at = 0; at < text.size(); at += 70) {
        out += text.substr(at, 70) + "\n";
    }
    return out + end_line + "\n";
}

// The blob of an "ssh-rsa BASE64 comment" line.
std::string blob_of_line(const std::string& line) {
    // The base64 lies between the first and second spaces: in "ssh-rsa AAAA me" it starts at 8,
    // the next space is at 12, and 4 characters are taken.
    const std::size_t start = line.find(' ') + 1;
    return from_base64(line.substr(start, line.find(' ', start) - start));
}

// big-endian bytes + 2, as an mpint's: p stays odd, and its top byte far from carrying out.
std::string plus_two(std::string bytes) {
    // The 2 to add enters as the first carry, at the last byte. For 00 ff: ff + 2 is 101 in
    // hexadecimal, which leaves 01 and carries 1, giving 01 01. The loop ends once nothing is
    // carried, and the length never changes.
    int carry = 2;
    for (std::size_t i = bytes.size(); carry != 0 && i-- > 0;) {
        const int sum = static_cast<unsigned char>(bytes[i]) + carry;
        bytes[i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return bytes;
}

const std::string damaged = "a damaged OpenSSH private key ";

// The KDF options of kdfname "bcrypt": string salt, uint32 rounds.
std::string bcrypt_options(const std::string& salt, std::uint32_t rounds) {
    // A salt of 16 bytes gives 4 + 16 + 4 = 24 bytes. An empty salt still has its length field, so
    // the options stay readable and only the value is bad.
    return str(salt) + u32(rounds);
}

// One case: apply edits the decoded key in place, given the public blob of a second key for
// swapping in. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct openssh_damage {
    std::string name;
    std::function<void(openssh_file& file, const std::string& other_blob)> apply;
    std::string reason;  // after "cannot use 'k': "
    bool locked = false; // made on the key under a passphrase: aes256-ctr, 16 rounds
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const openssh_damage& damage, std::ostream* out) {
    *out << damage.name;
}

// Its parameterised tests run as Damages/OpensshKey, which keeps them apart from the plain TESTs
// below that also use the name OpensshKey.
class OpensshKey : public testing::TestWithParam<openssh_damage> {};

const std::string fixture_passphrase = "a passphrase"; // own_key_build.cmake's

// Decodes the fixture, damages it, encodes it and runs rsadecrypt on it. The right passphrase is
// supplied in each case, locked or not, so a refusal comes from the damage and not from a missing
// or wrong passphrase. Nothing may reach the standard output.
TEST_P(OpensshKey, IsRefusedWithItsOneLine) {
    const temp_dir dir;
    openssh_file file = decode(read_file(own_dir + (GetParam().locked ? "/ssh-locked" : "/ssh")));
    GetParam().apply(file, blob_of_line(read_file(own_dir + "/other.ssh.pub")));
    write_file(dir / "k", encode(file), 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    write_file(dir / "pass", fixture_passphrase + "\n", 0600);
    const run_result r =
        run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'k': " + GetParam().reason + "\n");
}

// Each expected reason names the check that has to catch the damage. Fields count from 0, so
// fields[5] is p, and resize(4) keeps type, n, e and d. The two cases that change only the cipher
// to or from "none" leave the KDF contradicting it. Five bytes added to a sealed section of whole
// 16-byte AES blocks break the last block.
INSTANTIATE_TEST_SUITE_P(
    Damages, OpensshKey,
    testing::Values(
        openssh_damage{"WrongCheckNumber",
                       [](openssh_file& f, const std::string&) { f.check2 ^= 1; },
                       damaged + "(its two check numbers differ)"},
        openssh_damage{"AnotherKeysPublicBlob",
                       [](openssh_file& f, const std::string& other) { f.public_blobs = {other}; },
                       damaged + "(its public key is not its private key's)"},
        openssh_damage{
            "InconsistentP",
            [](openssh_file& f, const std::string&) { f.fields[5] = plus_two(f.fields[5]); },
            "not a valid RSA private key"},
        openssh_damage{"TwoKeys",
                       [](openssh_file& f, const std::string& other) {
                           // The count in the file becomes 2, since encode takes it from the
                           // number of blobs.
                           f.public_blobs.push_back(other);
                           f.fields.insert(f.fields.end(), f.fields.begin(), f.fields.end());
                       },
                       "it holds 2 OpenSSH keys; give one"},
        openssh_damage{"SectionCutAfterD",
                       [](openssh_file& f, const std::string&) { f.fields.resize(4); },
                       damaged + "(its private part is cut short or malformed)"},
        openssh_damage{
            "WrongPadding",
            [](openssh_file& f, const std::string&) { f.padding = std::string("\1\2\4", 3); },
            damaged + "(its padding is not 1, 2, 3, ...)"},
        openssh_damage{"CipherWithoutKdf",
                       [](openssh_file& f, const std::string&) { f.cipher = "aes256-ctr"; },
                       "not an OpenSSH private key"},
        // Under a passphrase: what the file shows is refused before the passphrase is read.
        openssh_damage{"UnknownCipher",
                       [](openssh_file& f, const std::string&) { f.cipher = "aes256-xts"; },
                       "an OpenSSH key under a cipher that rsadecrypt does not read", true},
        openssh_damage{"UnknownKdf", [](openssh_file& f, const std::string&) { f.kdf = "scrypt"; },
                       "an OpenSSH key under a KDF other than bcrypt, which rsadecrypt does not "
                       "read",
                       true},
        openssh_damage{"KdfWithoutCipher",
                       [](openssh_file& f, const std::string&) { f.cipher = "none"; },
                       "not an OpenSSH private key", true},
        openssh_damage{"ZeroRounds",
                       [](openssh_file& f, const std::string&) {
                           // The salt is a good one of 16 bytes, so only the zero can be the
                           // reason for the refusal.
                           f.kdf_options = bcrypt_options("0123456789abcdef", 0);
                       },
                       damaged + "(its KDF options are malformed)", true},
        openssh_damage{
            "EmptySalt",
            [](openssh_file& f, const std::string&) { f.kdf_options = bcrypt_options("", 16); },
            damaged + "(its KDF options are malformed)", true},
        openssh_damage{"MoreRoundsThanTheLimit",
                       [](openssh_file& f, const std::string&) {
                           // One more than the limit, so the case also pins the exact border.
                           f.kdf_options = bcrypt_options("0123456789abcdef", 5001);
                       },
                       "its passphrase takes 5001 KDF rounds, more than the 5000 that rsadecrypt "
                       "runs; lower them: ssh-keygen -p -a 100 -f KEY",
                       true},
        openssh_damage{"SealedNotWholeBlocks",
                       [](openssh_file& f, const std::string&) { f.sealed += "extra"; },
                       damaged + "(its private part is not whole cipher blocks)", true},
        openssh_damage{
            "LockedTwoKeys",
            [](openssh_file& f, const std::string& other) { f.public_blobs.push_back(other); },
            "it holds 2 OpenSSH keys; give one", true},
        openssh_damage{"LockedPublicBlobNotRsa",
                       [](openssh_file& f, const std::string&) {
                           // A well-formed blob, with an Ed25519 key's usual 32 bytes, so that it
                           // is refused for its type and not for its form.
                           f.public_blobs = {str("ssh-ed25519") + str(std::string(32, 'k'))};
                       },
                       "not an RSA key", true},
        // CTR mode: a bit flipped in the sealed section flips the same bit of the section
        // opened, which is then checked as an unencrypted key's is.
        openssh_damage{"LockedCheckNumber",
                       [](openssh_file& f, const std::string&) { f.sealed[3] ^= 1; },
                       "a wrong passphrase", true},
        openssh_damage{"LockedModulus",
                       [](openssh_file& f, const std::string&) {
                           // 8 bytes of check numbers, 4 of length, 7 of "ssh-rsa" and 4 of length
                           // put n at 23, so this is byte 123. The lengths and check numbers stay
                           // whole: the section still parses, and only the comparison with the
                           // public blob can notice.
                           f.sealed[8 + 4 + 7 + 4 + 100] ^= 1; // within n, after the type
                       },
                       damaged + "(its public key is not its private key's)", true},
        openssh_damage{"LockedAnotherKeysPublicBlob",
                       [](openssh_file& f, const std::string& other) { f.public_blobs = {other}; },
                       damaged + "(its public key is not its private key's)", true}),
    [](const testing::TestParamInfo<openssh_damage>& info) { return info.param.name; });

// The fields re-encoded as they were give a key that rsadecrypt takes: the damages above are
// refused for what each changed, not for the test's encoding. 12345 is no packed message.
TEST(OpensshKey, ReEncodedUnchangedIsTaken) {
    const temp_dir dir;
    write_file(dir / "k", encode(decode(read_file(own_dir + "/ssh"))), 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    // The status is 1 for a refused key too; what shows that the key was taken is that the line is
    // about c.txt and not k.
    EXPECT_EQ(r.err, "rsadecrypt: 'c.txt' does not decrypt to a 7-bit message: a wrong key, or "
                     "not made by rsaencrypt\n");
}

// Another type of key, as ssh-keygen writes it.
TEST(OpensshKey, AnEd25519KeyIsNotAnRsaKey) {
    const temp_dir dir;
    // With an empty passphrase the key is unencrypted, so its type is what rsadecrypt meets first.
    const run_result made =
        run("/usr/bin/ssh-keygen", {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "k"},
            {dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'k': not an RSA key\n");
}

// --- keys under a passphrase, as ssh-keygen makes them with each of its ciphers ---

struct locked_key {
    // Passed to ssh-keygen as -Z, so it must be spelled as OpenSSH spells it.
    std::string cipher;
    // Passed as -a: the bcrypt KDF rounds.
    int rounds;
};

void PrintTo(const locked_key& key, std::ostream* out) {
    *out << key.cipher << ", " << key.rounds << " rounds";
}

class LockedOpensshKey : public testing::TestWithParam<locked_key> {};

// What rsaencrypt writes for words under the key of a public key line: OpenSSL's raw RSA.
std::string line_ciphertext(const std::string& public_line, const std::string& words) {
    // Kept in a variable because wire only views it; a temporary would be gone before the first
    // read.
    const std::string bytes = blob_of_line(public_line);
    wire blob{bytes};
    require(blob.str() == "ssh-rsa", "not an RSA key");
    // The public blob holds e before n, while the private section has n first. The two reads run
    // from left to right, so swapping the names would swap the numbers.
    const std::string e = blob.str(), n = blob.str();
    // Given a null target, BN_bin2bn allocates the number, and bignum owns it. An mpint's leading
    // zero byte doesn't change the value.
    const auto number = [](const std::string& big_endian) {
        return bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()),
                                static_cast<int>(big_endian.size()), nullptr));
    };
    const pkey key = public_key(number(n).get(), number(e).get());
    return expected_file(key.get(), words);
}

// Has ssh-keygen lock a key, makes two ciphertexts from its public half without rsadecrypt, and
// opens both with the right passphrase and then a wrong one.
TEST_P(LockedOpensshKey, OpensAnAgeFileAndALineCiphertextWithItsPassphraseAlone) {
    const temp_dir dir;
    const std::string passphrase = "correct horse battery staple";
    const run_result made =
        run("/usr/bin/ssh-keygen",
            {"ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", passphrase, "-Z",
             GetParam().cipher, "-a", std::to_string(GetParam().rounds), "-C", "", "-f", "k"},
            {dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir / "pass", passphrase + "\n", 0600);
    // Differs by a single added character, so a passphrase cut short or compared in part would
    // show.
    write_file(dir / "wrong", passphrase + "!\n", 0600);
    write_file(dir / "message", "sealed by age\n", 0644);
    const run_result sealed =
        run(AGE_PATH, {"age", "-R", "k.pub", "-o", "m.age", "message"}, {dir.path()});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    write_file(dir / "c.txt", line_ciphertext(read_file(dir / "k.pub"), "Code this message "),
               0644);

    // The words encrypted above end in a space; the message expected back ends in a newline
    // instead.
    const std::pair<std::string, std::string> opened[] = {{"m.age", "sealed by age\n"},
                                                          {"c.txt", "Code this message\n"}};
    for (const auto& [ciphertext, message] : opened) {
        const run_result r = run(
            rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", "k", ciphertext}, {dir.path()});
        EXPECT_EQ(r.status, 0) << ciphertext << ": " << r.err;
        EXPECT_EQ(r.raw_out, message) << ciphertext;
        const run_result wrong =
            run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "wrong", "k", ciphertext},
                {dir.path()});
        EXPECT_EQ(wrong.status, 1) << ciphertext;
        EXPECT_EQ(wrong.out, "") << ciphertext;
        // The same line for all the ciphers, whether an authentication tag or the check numbers
        // give the wrong passphrase away.
        EXPECT_EQ(wrong.err, "rsadecrypt: cannot use 'k': a wrong passphrase\n") << ciphertext;
    }
}

// Ten ciphers at two round counts make 20 cases. They cover counter mode, CBC with 16-byte and
// 8-byte blocks, and three ciphers with a tag.
std::vector<locked_key> every_cipher() {
    std::vector<locked_key> keys;
    for (const char* cipher : {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc",
                               "aes256-cbc", "3des-cbc", "aes128-gcm@openssh.com",
                               "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        for (const int rounds : {1, 16}) {
            keys.push_back({cipher, rounds});
        }
    }
    return keys;
}

INSTANTIATE_TEST_SUITE_P(Ciphers, LockedOpensshKey, testing::ValuesIn(every_cipher()),
                         [](const testing::TestParamInfo<locked_key>& info) {
                             std::string name = info.param.cipher;
                             for (char& c : name) {
                                 // isalnum is undefined for negative values other than EOF, hence
                                 // the cast.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name + "_" + std::to_string(info.param.rounds) + "_rounds";
                         });

TEST(LockedOpensshKey, WithoutATerminalOrAPassphraseFileIsRefused) {
    const temp_dir dir;
    write_file(dir / "k", read_file(own_dir + "/ssh-locked"), 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    // Neither source of a passphrase is there: no_terminal is set, and the arguments have no
    // --passphrase-file. The key itself is the fixture unchanged.
    run_options options{dir.path()};
    options.no_terminal = true;
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: 'k' needs a passphrase; run it on a terminal\n");
}

} // namespace
