// The recipients file's parser: each kind of line, comments and blanks, and each refusal with
// its line, over keys made at run time by libcrypto, ssh-keygen and the stock age-keygen; the
// age recipients' shares checked by libsodium against the identity's own X25519 scalar.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include "core/bech32.hpp"
#include "core/ssh_wire.hpp"
#include "libcrypto/recipients_file.hpp"
#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt {
namespace {

// Returns the command's standard output, read to its end before pclose waits for the status. A
// pipe that cannot open or a nonzero status fails the test but does not stop it; for a shell
// pipeline the status is that of its last command.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
    return out;
}

void write(const std::string& path, const std::string& text) {
    // The temporary stream closes with the statement, so the parser finds the whole text on disk.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ssh_line_of(const rsa_key& key, const std::string& comment) {
    std::string line = ssh_public_line({modulus(key.get()), public_exponent(key.get())});
    // Takes off the line's last character, its newline, so that the comment lands on the same
    // line; callers add their own line ends.
    line.pop_back();
    return line + " " + comment;
}

// Keys made once for all the cases, in a folder of this process's own (ctest runs each case
// in a process, side by side); an age identity's file is read here only, its scalar never
// printed.
struct keys {
    // Declared first because the constructor body builds every path from it.
    std::string folder =
        testing::TempDir() + "recipients_file_test-" + std::to_string(static_cast<long>(getpid()));
    // 2048 bits and exponent 65537 are the least the parser accepts, as the refusal texts below
    // show, so both keys pass.
    rsa_key pem = generate_rsa_key(2048, 65537);
    rsa_key inline_rsa = generate_rsa_key(2048, 65537);
    std::string ssh_rsa, age, age_other, ed25519;
    unsigned char age_scalar[32]{};

    keys() {
        // Process ids come round again, so a folder left by an earlier run is cleared first.
        run("rm -rf '" + folder + "' && mkdir -p '" + folder + "/keys'");
        write(folder + "/keys/member.pub.pem", public_key_pem(pem.get()));
        ssh_rsa = ssh_line_of(inline_rsa, "member@example");
        run("age-keygen -o '" + folder + "/age.key' 2>/dev/null");
        std::ifstream identity(folder + "/age.key");
        for (std::string line; std::getline(identity, line);) {
            if (line.rfind("# public key: ", 0) == 0) {
                // The prefix "# public key: " is 14 characters long; the recipient is what follows
                // it.
                age = line.substr(14);
            } else if (line.rfind("AGE-SECRET-KEY-1", 0) == 0) {
                const auto secret_key = bech32_decode(line);
                // An X25519 scalar is 32 bytes, which is also all that age_scalar has room for.
                EXPECT_TRUE(secret_key && secret_key->data.size() == 32);
                std::copy(secret_key->data.begin(), secret_key->data.end(), age_scalar);
            }
        }
        run("rm -f '" + folder + "/age.key'");
        // The second identity goes straight through the pipe to give its recipient, and is never
        // stored.
        age_other = run("age-keygen 2>/dev/null | age-keygen -y");
        age_other.pop_back();
        run("ssh-keygen -q -t ed25519 -N '' -C '' -f '" + folder + "/ed'");
        ed25519 = run("cat '" + folder + "/ed.pub'");
        ed25519.pop_back();
        // Only the public line is needed, as an example of a key type the parser refuses.
        run("rm -f '" + folder + "/ed'");
    }
    ~keys() { std::system(("rm -rf '" + folder + "'").c_str()); }
};

const keys& made() {
    // Built on the first call and shared by the cases of this process; its destructor removes the
    // folder at normal exit.
    static const keys instance;
    return instance;
}

recipients_result parse(const std::string& text) {
    // 'team' is the name that error texts show, quotes included, and the folder is where a
    // relative path such as keys/member.pub.pem is looked up.
    return parse_recipients(text, "'team'", made().folder);
}

TEST(RecipientsFile, ReadsEachKindInOrderPastCommentsAndBlanks) {
    const keys& k = made();
    const recipients_result read = parse("# the team\n\n  keys/member.pub.pem  \n" + k.ssh_rsa +
                                         "\r\n\t\n# an age member\n" + k.age + "\n");
    ASSERT_EQ(read.fault, recipients_fault::none) << read.error;
    // Stops the test here if the count is off, since the checks below index the vector.
    ASSERT_EQ(read.recipients.size(), 3u);
    EXPECT_EQ(read.recipients[0].kind, recipient_kind::ssh_rsa);
    EXPECT_EQ(read.recipients[0].line, 3);
    // Fingerprints are compared because the parser builds its own key objects from the text.
    EXPECT_EQ(fingerprint(read.recipients[0].key.get()), fingerprint(k.pem.get()));
    EXPECT_EQ(read.recipients[0].path, "keys/member.pub.pem");
    EXPECT_EQ(read.recipients[1].kind, recipient_kind::ssh_rsa);
    EXPECT_EQ(read.recipients[1].line, 4);
    EXPECT_EQ(fingerprint(read.recipients[1].key.get()), fingerprint(k.inline_rsa.get()));
    EXPECT_EQ(read.recipients[2].kind, recipient_kind::x25519);
    EXPECT_EQ(read.recipients[2].line, 7);
    EXPECT_EQ(read.recipients[2].text, k.age);
    // The share decoded is the X25519 public key of age-keygen's scalar.
    unsigned char share[32];
    // sodium_init gives 0 the first time, 1 when already done and -1 on failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    ASSERT_EQ(crypto_scalarmult_base(share, k.age_scalar), 0);
    EXPECT_EQ(0, memcmp(share, read.recipients[2].share.data(), 32));
}

TEST(RecipientsFile, RefusesEachFaultWithItsLine) {
    const keys& k = made();
    const rsa_key weak = generate_rsa_key(1024, 65537);
    // The modulus is the good key's own, so the exponent alone can be the reason for refusal.
    const rsa_key small_e = public_key_from(modulus(k.pem.get()), 3);
    write(k.folder + "/keys/weak.pub.pem", public_key_pem(weak.get()));
    std::string broken_age = k.age;
    // Changes the last character, part of the Bech32 checksum, to another letter of the same
    // alphabet: q becomes p, and anything else becomes q. The text still looks like a recipient
    // but fails to decode.
    broken_age.back() = broken_age.back() == 'q' ? 'p' : 'q';
    struct refusal {
        std::string text;
        recipients_fault fault;
        int line;
        std::string reason;
    };
    // Most rows put a good recipient, a comment or a blank before the bad line, so that a wrong
    // line count shows. The second row gives one key as a file and as an ssh-rsa line: duplicates
    // are judged by the key, not by its spelling or comment.
    const refusal table[] = {
        {k.age + "\n# again\n" + k.age + "\n", recipients_fault::duplicate, 3,
         "the same key as line 1"},
        {"keys/member.pub.pem\n" + ssh_line_of(k.pem, "same"), recipients_fault::duplicate, 2,
         "the same key as line 1"},
        {k.ssh_rsa + "\n" + ssh_line_of(weak, "weak"), recipients_fault::refused_key, 2,
         "a 1024-bit key; at least 2048 bits are needed"},
        {"\n" + ssh_line_of(small_e, "e3"), recipients_fault::refused_key, 2,
         "public exponent 3 is too small for unpadded RSA (at least 65537)"},
        {"keys/weak.pub.pem\n", recipients_fault::refused_key, 1,
         "'keys/weak.pub.pem': a 1024-bit key; at least 2048 bits are needed"},
        {k.age + "\n" + k.ed25519 + "\n", recipients_fault::unsupported, 2,
         "an OpenSSH key of a type that cannot be sealed for (ssh-rsa only)"},
        {k.age_other + "\n#\n" + broken_age, recipients_fault::no_key, 3,
         "not a valid age X25519 recipient"},
        {k.age + "\nkeys/missing.pub.pem\n", recipients_fault::no_key, 2,
         "not an ssh-rsa line, an age1 recipient or the path of a key file"},
        {"# the team\nhello team\n", recipients_fault::no_key, 2,
         "not an ssh-rsa line, an age1 recipient or the path of a key file"},
    };
    for (const refusal& want : table) {
        const recipients_result read = parse(want.text);
        EXPECT_EQ(read.fault, want.fault) << want.text;
        EXPECT_EQ(read.line, want.line) << want.text;
        EXPECT_EQ(read.error,
                  "cannot use 'team' line " + std::to_string(want.line) + ": " + want.reason);
        // One bad line refuses the whole file, even where the lines before it were good.
        EXPECT_TRUE(read.recipients.empty());
    }
}

TEST(RecipientsFile, LeavesTextThatStartsLikeNoRecipientsFileToTheKeyReader) {
    const recipients_result read = parse("\nnot a key\n" + made().age + "\n");
    EXPECT_EQ(read.fault, recipients_fault::not_recipients);
    EXPECT_EQ(read.line, 2);
}

TEST(RecipientsFile, RefusesAFileOfCommentsAlone) {
    const recipients_result read = parse("# nobody yet\n\n");
    EXPECT_EQ(read.fault, recipients_fault::no_recipients);
    // The fault belongs to no single line, so the message names none.
    EXPECT_EQ(read.error, "cannot use 'team': it names no recipient");
}

TEST(RecipientsFile, TellsOneKeyFromARecipientsFile) {
    const keys& k = made();
    EXPECT_TRUE(holds_one_key(public_key_pem(k.pem.get())));
    EXPECT_TRUE(holds_one_key(k.ssh_rsa + "\n"));
    // An age recipient does not count as one key even when alone, and a comment ahead of a single
    // ssh-rsa line is enough to make the text a recipients file.
    EXPECT_FALSE(holds_one_key(k.age + "\n"));
    EXPECT_FALSE(holds_one_key("# one\n" + k.ssh_rsa + "\n"));
    EXPECT_FALSE(holds_one_key(k.ssh_rsa + "\n" + k.age + "\n"));
}

} // namespace
} // namespace rsaencrypt
