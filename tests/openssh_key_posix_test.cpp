// rsadecrypt's checks of an OpenSSH private key, as OpenSSH's own loader makes them: damaged
// copies of the key that ssh-keygen made for the own-key fixture, re-encoded field by field
// with the test's own wire form and libcrypto's base64, each refused with its one line.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "keytools_test.hpp"
#include "reference.hpp"

namespace {

const std::string begin_line = "-----BEGIN OPENSSH "
                               "PRIVATE KEY-----";
const std::string end_line = "-----END OPENSSH "
                             "PRIVATE KEY-----";
// The explicit length of 15 keeps the zero byte that ends the magic: 14 characters and the NUL.
// Built from the literal alone, the string would stop before it, and both decode's comparison and
// encode's output would be a byte short.
const std::string magic("openssh-key-v1\0", 15);

// Big-endian, as the format's lengths and counts are: 258 becomes the bytes 0, 0, 1, 2.
std::string u32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A length, then the bytes: "none" becomes 0, 0, 0, 4 and its four letters. The length comes from
// the bytes given, so a field changed by a damage still carries a right one.
std::string str(const std::string& bytes) {
    return u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// A cursor over encoded bytes: each read takes its bytes off the front of text, so the order of
// calls must be the order of the fields. It holds only a view, so the string it reads must outlive
// it; that is why decode keeps bytes and section in variables of their own.
struct wire {
    std::string_view text;
    std::uint32_t u32() {
        require(text.size() >= 4, "short");
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // By way of unsigned char, since a plain char of 0x80 or more may be negative and
            // would set all the higher bits.
            value = value << 8 | static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        }
        text.remove_prefix(4);
        return value;
    }
    std::string str() {
        const std::uint32_t size = u32();
        // Checked first because substr would quietly give fewer bytes, and remove_prefix past the
        // end is undefined.
        require(text.size() >= size, "short");
        std::string bytes(text.substr(0, size));
        text.remove_prefix(size);
        return bytes;
    }
};

// An unencrypted OpenSSH private key file by its fields.
struct openssh_file {
    std::string cipher, kdf, kdf_options;
    std::vector<std::string> public_blobs;
    // OpenSSH writes one number twice at the head of the private section, so a reader can tell a
    // section that was decrypted wrongly.
    std::uint32_t check1 = 0, check2 = 0;
    // Each key's fields in turn: an RSA key's type, n, e, d, iqmp, p, q and comment.
    std::vector<std::string> fields;
    std::string padding; // what follows the keys: 1, 2, 3, ... to a multiple of 8 when empty
};

// The inverse of encode for a file with one unencrypted RSA key; anything else fails a require, so
// that the damages start from a known layout.
openssh_file decode(const std::string& text) {
    std::istringstream lines(text);
    std::string body, line;
    while (std::getline(lines, line)) {
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
    }
    const std::string bytes = from_base64(body);
    require(bytes.compare(0, magic.size(), magic) == 0, "no magic");
    wire in{std::string_view(bytes).substr(magic.size())};
    openssh_file file;
    file.cipher = in.str();
    file.kdf = in.str();
    file.kdf_options = in.str();
    const std::uint32_t count = in.u32();
    require(count == 1, "not one key");
    file.public_blobs.push_back(in.str());
    const std::string section = in.str();
    wire keys{section};
    file.check1 = keys.u32();
    file.check2 = keys.u32();
    for (int i = 0; i < 8; ++i) {
        file.fields.push_back(keys.str());
    }
    // Whatever the eight fields left must be padding. Three bytes left have to be 1, 2, 3, which
    // also shows that the fields were split where they should be.
    for (std::size_t i = 0; i < keys.text.size(); ++i) {
        require(keys.text[i] == static_cast<char>(i + 1), "padding not 1, 2, 3, ...");
    }
    return file;
}

// Writes the fields as they stand and checks none, so a damage reaches rsadecrypt intact. Lengths
// and the key count are worked out afresh, which keeps the rest of the file well formed.
std::string encode(const openssh_file& file) {
    std::string section = u32(file.check1) + u32(file.check2);
    for (const std::string& field : file.fields) {
        section += str(field);
    }
    section += file.padding;
    // A section of 13 bytes gets 1, 2, 3 to reach 16; one already at a multiple of 8 gets nothing.
    // Padding set by a damage turns the loop off, whatever length the section then has.
    for (char next = 1; file.padding.empty() && section.size() % 8 != 0; ++next) {
        section += next;
    }
    std::string bytes = magic + str(file.cipher) + str(file.kdf) + str(file.kdf_options) +
                        u32(static_cast<std::uint32_t>(file.public_blobs.size()));
    for (const std::string& blob : file.public_blobs) {
        bytes += str(blob);
    }
    bytes += str(section);
    const std::string text = to_base64(bytes);
    std::string out = begin_line + "\n";
    for (std::size_t at = 0; at < text.size(); at += 70) {
        out += text.substr(at, 70) + "\n";
    }
    return out + end_line + "\n";
}

// The blob of an "ssh-rsa BASE64 comment" line.
std::string blob_of_line(const std::string& line) {
    // In "ssh-rsa AAAA me" the first space is at 7, so the blob starts at 8 and runs to the next
    // space.
    const std::size_t start = line.find(' ') + 1;
    return from_base64(line.substr(start, line.find(' ', start) - start));
}

// big-endian bytes + 2, as an mpint's: p stays odd, and its top byte far from carrying out.
std::string plus_two(std::string bytes) {
    int carry = 2;
    // Goes from the last byte towards the first while there is a carry: 01 ff gives 0x101 at the
    // last byte, so 01 stays and 1 is carried, making 02 01. The length never changes.
    for (std::size_t i = bytes.size(); carry != 0 && i-- > 0;) {
        const int sum = static_cast<unsigned char>(bytes[i]) + carry;
        bytes[i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    return bytes;
}

const std::string damaged = "a damaged OpenSSH private key ";

// One case of the parameterized test. apply edits the decoded file in place; other_blob is a
// second key's public blob, for the damages that need one. The name becomes part of the test's
// name, so it may hold only letters and digits, or underscores.
struct openssh_damage {
    std::string name;
    std::function<void(openssh_file& file, const std::string& other_blob)> apply;
    std::string reason; // after "cannot use 'k': "
};

// GoogleTest finds this by the argument's type and prints the name in its messages, instead of the
// struct's raw bytes.
void PrintTo(const openssh_damage& damage, std::ostream* out) {
    *out << damage.name;
}

class OpensshKey : public testing::TestWithParam<openssh_damage> {};

// Decodes the good key, applies one damage, encodes it again and hands it to rsadecrypt. The
// ciphertext is only a stand-by: the expected error is about the key, and nothing may reach
// standard output.
TEST_P(OpensshKey, IsRefusedWithItsOneLine) {
    const temp_dir dir;
    openssh_file file = decode(read_file(own_dir + "/ssh"));
    GetParam().apply(file, blob_of_line(read_file(own_dir + "/other.ssh.pub")));
    write_file(dir / "k", encode(file), 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'k': " + GetParam().reason + "\n");
}

// Fields are picked by index, in the order decode reads them: 5 is p, and keeping 4 leaves the
// type, n, e and d. CipherNotNone changes the cipher's name alone and leaves the section in clear,
// so the name is what brings the refusal.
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
                           // encode takes the key count from this vector, so the file now
                           // announces 2, the number in the expected reason.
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
        openssh_damage{"CipherNotNone",
                       [](openssh_file& f, const std::string&) { f.cipher = "aes256-ctr"; },
                       "an OpenSSH key protected by a passphrase, which libcrypto cannot read; "
                       "convert a copy: cp KEY k.pem && ssh-keygen -p -m PKCS8 -f k.pem"}),
    [](const testing::TestParamInfo<openssh_damage>& info) { return info.param.name; });

// The fields re-encoded as they were give a key that rsadecrypt takes: the damages above are
// refused for what each changed, not for the test's encoding. 12345 is no packed message.
TEST(OpensshKey, ReEncodedUnchangedIsTaken) {
    const temp_dir dir;
    write_file(dir / "k", encode(decode(read_file(own_dir + "/ssh"))), 0600);
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    // The refusals above also exit with 1, so the text is what tells them apart: this error is
    // about the ciphertext, which means the key was accepted.
    EXPECT_EQ(r.err, "rsadecrypt: 'c.txt' does not decrypt to a 7-bit message: a wrong key, or "
                     "not made by rsaencrypt\n");
}

// Another type of key, as ssh-keygen writes it.
TEST(OpensshKey, AnEd25519KeyIsNotAnRsaKey) {
    const temp_dir dir;
    // The empty -N gives a key with no passphrase and keeps ssh-keygen from asking for one.
    const run_result made =
        run("/usr/bin/ssh-keygen", {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "k"},
            {dir.path()});
    // An assertion, since without a key the checks below would only report a missing file.
    ASSERT_EQ(made.status, 0) << made.err;
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "k", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'k': not an RSA key\n");
}

} // namespace
