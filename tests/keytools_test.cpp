// rsakeygen, rsakeysource and rsadecrypt as a user meets them, with keys made at test time and
// an rsaencrypt built with one of them. OpenSSL, its library and its command, is the reference.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <unistd.h>

#include "builtin_key/key.hpp"
#include "keytools_test.hpp"
#include "openssl_tool.hpp"
#include "reference.hpp"
#include "source_commit.hpp"

namespace {

// Runs the key tools as child processes and holds their exit status, both output streams and the
// files they leave to exact expected values. A test typically makes a temp_dir, prepares input
// through small helpers such as encrypt, genpkey and public_half, runs a tool with an explicit
// argv, then compares. Where a key or a ciphertext has to be right, the expected value is worked
// out through OpenSSL and not through the tool under test. Parameterised suites keep their cases
// in small structs, so most new cases are one more entry in a list. The message constants repeat
// the tools' texts word for word, so a change of wording in a tool needs the same change here.
const std::string rsakeysource = RSAKEYSOURCE_PATH;

// A space goes before each word but the first, so no space trails: {"ab c", "d"} gives "ab c d",
// and no words at all give an empty string. The packed message differs from this, as it does end
// in a space.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += (i == 0 ? "" : " ") + words[i];
    }
    return out;
}

// Encrypts words with the rsaencrypt built with the own key; returns the ciphertext file.
std::string encrypt(const temp_dir& dir, const std::vector<std::string>& words) {
    // The argv given to run includes argv[0], so the program's own name comes first. The output
    // file is the last operand, after all the words.
    std::vector<std::string> argv{"rsaencrypt"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back("code.txt");
    // The child runs in dir, so the relative name code.txt lands there. The name is fixed: some
    // tests pass "code.txt" to rsadecrypt themselves and not the path returned here, and a second
    // call in the same folder would use the same name.
    const run_result r = run(own_rsaencrypt, argv, {dir.path()});
    // A failed encryption stops the test here, with the program's own error text, and does not
    // show up later as a puzzling fault of rsadecrypt.
    require(r.status == 0, "rsaencrypt failed: " + r.err);
    return dir / "code.txt";
}

// A key made by plain openssl genpkey; returns the private key's path.
std::string genpkey(const temp_dir& dir, const std::string& name,
                    const std::vector<std::string>& options) {
    openssl_genpkey(dir / name, options);
    return dir / name;
}

// The public key is written beside the private one, as its path plus ".pub", so the private key
// has to lie in a folder the test may write to.
std::string public_half(const std::string& private_key) {
    std::string path = private_key + ".pub";
    openssl_public_half(private_key, path);
    return path;
}

// --- round trip: rsakeygen, rsaencrypt built with its key, rsadecrypt ---

class RoundTrip : public testing::TestWithParam<std::vector<std::string>> {};

// The printed message is the words with single spaces between them and one line end. The space
// that closes the packed message must be gone from it, and standard error must stay empty on
// success.
TEST_P(RoundTrip, DecryptsBackToTheWordsJoinedBySpaces) {
    const temp_dir dir;
    const std::string file = encrypt(dir, GetParam());
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, joined(GetParam()) + "\n");
}

// The 583 tildes fill the key: with the closing space they make 584 characters of 7 bits, 4088
// bits in all, which is below a 4092-bit modulus. One more would need 4095 bits. The word "ab c"
// holds a space of its own, and the last case passes no words, so that the message is empty.
INSTANTIATE_TEST_SUITE_P(Messages, RoundTrip,
                         testing::Values(std::vector<std::string>{"x"},
                                         std::vector<std::string>{"Code", "this", "message"},
                                         std::vector<std::string>{"ab c", "d"},
                                         std::vector<std::string>{"tab\there"},
                                         std::vector<std::string>{std::string(583, '~')},
                                         std::vector<std::string>{}));

// Unpadded RSA gives the same ciphertext for the same message and key each time, so the whole file
// can be compared with one computed from the public key. The space at the end of the expected text
// belongs to the message.
TEST(OwnKeyBuild, EncryptsUnderTheGivenPublicKey) {
    const temp_dir dir;
    const pkey key = read_public_pem(own_public_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(read_file(encrypt(dir, {"Code", "this", "message"})),
              expected_file(key.get(), "Code this message "));
}

// Checks the packing with a decryption that owes nothing to rsadecrypt. The decimal ciphertext
// becomes a byte string as long as the modulus, 512 bytes for 4092 bits, because raw RSA works on
// blocks of exactly that size. The result is compared at the same full width, leading zero bytes
// included.
TEST(Peer, OpensslRawDecryptionGivesThePackedInteger) {
    const temp_dir dir;
    const pkey key = read_private_pem(own_key);
    ASSERT_TRUE(key);
    const bignum c = decimal(read_file(encrypt(dir, {"Code", "this", "message"})));
    write_file(dir / "c.bin", to_bytes(c.get(), EVP_PKEY_get_size(key.get())), 0600);
    const std::string m = openssl_raw_decrypt(own_key, dir / "c.bin");
    EXPECT_EQ(m, to_bytes(base128("Code this message ").get(), EVP_PKEY_get_size(key.get())));
}

// --- rsakeygen ---

TEST(Rsakeygen, WritesAPkcs8PrivateKeyWithMode0600AndItsPublicHalf) {
    // File modes are checked only where the platform has them; the rest of the test holds
    // everywhere.
    if (posix_modes) {
        EXPECT_EQ(mode_of(own_key), 0600U);
    }
    // PKCS#8 and SubjectPublicKeyInfo, by their PEM labels.
    const auto begins = [](const std::string& path, const std::string& label) {
        // A match by rfind at position 0 means "starts with". The whole first line counts, since
        // the older PKCS#1 form begins with "RSA PRIVATE KEY" and would otherwise pass for the
        // wanted one.
        return read_file(path).rfind("-----BEGIN " + label + "-----\n", 0) == 0;
    };
    EXPECT_TRUE(begins(own_key, std::string("PRIVATE") + " KEY"));
    EXPECT_TRUE(begins(own_public_key, "PUBLIC KEY"));

    const pkey private_key = read_private_pem(own_key);
    const pkey public_key = read_public_pem(own_public_key);
    ASSERT_TRUE(private_key && public_key);
    EXPECT_EQ(EVP_PKEY_get_bits(private_key.get()), 4092);
    EXPECT_EQ(to_decimal(key_param(private_key.get(), OSSL_PKEY_PARAM_RSA_E).get()), "100003");
    // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones and a negative number when it
    // cannot compare them, so the result is held against 1 and not used as a truth value.
    EXPECT_EQ(EVP_PKEY_eq(private_key.get(), public_key.get()), 1);
}

// The files that stand in the folder before the run, and the whole of standard error that
// rsakeygen must then give.
struct existing_case {
    std::vector<std::string> existing;
    std::string err;
};

class RsakeygenExisting : public testing::TestWithParam<existing_case> {};

// The files already there get their own text and mode 0640, which is not the 0600 of a new private
// key, so a file that was replaced or had its mode changed is noticed even if its name is still
// there.
TEST_P(RsakeygenExisting, IsLeftAloneAndNothingElseIsWritten) {
    const temp_dir dir;
    for (const std::string& name : GetParam().existing) {
        write_file(dir / name, "mine\n", 0640);
    }
    const run_result r = run(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    // All three output names are looked at, not just the one in the way. When only k.pub.pem
    // exists, k.pem and k.ssh.pub must be absent after the refusal, so a run that cannot write
    // everything leaves nothing of its own.
    for (const std::string name : {"k.pem", "k.pub.pem", "k.ssh.pub"}) {
        const bool was_there = std::find(GetParam().existing.begin(), GetParam().existing.end(),
                                         name) != GetParam().existing.end();
        EXPECT_EQ(exists(dir / name), was_there) << name;
        if (was_there) {
            EXPECT_EQ(read_file(dir / name), "mine\n");
            if (posix_modes) {
                EXPECT_EQ(mode_of(dir / name), 0640U);
            }
        }
    }
}

// The last case has all three names taken and expects the error to name k.pem, which fixes the
// order in which conflicts are reported. The second shows that a free k.pem does not hide a
// conflict further on.
INSTANTIATE_TEST_SUITE_P(
    Files, RsakeygenExisting,
    testing::Values(existing_case{{"k.pem"}, "rsakeygen: cannot write 'k.pem': File exists\n"},
                    existing_case{{"k.pub.pem"},
                                  "rsakeygen: cannot write 'k.pub.pem': File exists\n"},
                    existing_case{{"k.pem", "k.pub.pem", "k.ssh.pub"},
                                  "rsakeygen: cannot write 'k.pem': File exists\n"}));

// The folder "missing" does not exist, and the tool is expected to report that and not to create
// it. The name in the error is the full output name, with .pem added to the operand.
TEST(Rsakeygen, ReportsABadPath) {
    const temp_dir dir;
    const run_result r = run(rsakeygen, {"rsakeygen", "missing/k"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsakeygen: cannot write 'missing/k.pem': No such file or directory\n");
}

// The name "-k" would read as an option without the double dash. The fingerprint belongs on
// standard error, so standard output stays empty for scripts.
TEST(Rsakeygen, AfterDoubleDashTakesANameStartingWithADashAndPrintsTheFingerprint) {
    const temp_dir dir;
    const run_result r = run(rsakeygen, {"rsakeygen", "--", "-k"}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"-k.pem", "-k.pub.pem", "-k.ssh.pub"}));
    const std::string fingerprint = openssl_fingerprint(dir / "-k.pub.pem", dir.path());
    // The skip comes after the checks that need no openssl command, so they still count where the
    // command is absent. GTEST_SKIP returns from the test, and the comparison below is then not
    // reached.
    if (fingerprint.empty()) {
        GTEST_SKIP() << "no openssl command to compute the fingerprint independently";
    }
    EXPECT_EQ(r.err, "SHA-256 fingerprint of '-k.pub.pem': " + fingerprint + "\n");
}

// Builds a PEM file from the modulus and exponent compiled into this program and takes its
// fingerprint. Together with the next test this ties three things to one value: the constants, the
// PEM file in the repository and the fingerprint the build gives. Changing the shipped key means
// changing all of them together.
TEST(ShippedKey, HasTheFingerprintThatTheBuildAndTheReadmeGive) {
    const temp_dir dir;
    write_public_pem(dir / "shipped.pub.pem",
                     public_key(rsaencrypt::modulus_text, rsaencrypt::exponent_text).get());
    const std::string fingerprint = openssl_fingerprint(dir / "shipped.pub.pem", dir.path());
    if (fingerprint.empty()) {
        GTEST_SKIP() << "no openssl command to compute the fingerprint independently";
    }
    EXPECT_EQ(fingerprint, SHIPPED_KEY_FINGERPRINT);
}

TEST(ShippedKey, IsInTheRepositoryAsAPemFileWithThatFingerprint) {
    const temp_dir dir;
    const std::string fingerprint = openssl_fingerprint(SHIPPED_PUBLIC_PEM, dir.path());
    if (fingerprint.empty()) {
        GTEST_SKIP() << "no openssl command to compute the fingerprint independently";
    }
    EXPECT_EQ(fingerprint, SHIPPED_KEY_FINGERPRINT);
}

// --- the key tools' options, in the manner of openssl and age-keygen ---

const std::string rsakeygen_usage =
    "usage: rsakeygen [--] NAME\n"
    "       rsakeygen --from pkcs11:URI [--] NAME\n"
    "       rsakeygen -h | --help | --version\n"
    "\n"
    "Makes a 4092-bit RSA key pair: NAME.pem, the private key (mode 0600) that rsadecrypt\n"
    "opens messages with, NAME.pub.pem, the public key to build into rsaencrypt and\n"
    "rsaseal, and NAME.ssh.pub, the same in OpenSSH's form (age -R takes it). Never\n"
    "overwrites a file. With --from, writes the last two alone, of the key on the token\n"
    "that URI names: nothing private leaves the token.\n";
// Compared byte for byte, line breaks and indentation included, both alone after --help and after
// an error line.
const std::string rsadecrypt_usage =
    "usage: rsadecrypt [-o OUTPUT] [--passphrase-file FILE] [--] KEY.pem CIPHERTEXT\n"
    "       rsadecrypt --list CIPHERTEXT [KEY]\n"
    "       rsadecrypt -h | --help | --version\n"
    "\n"
    "Decrypts CIPHERTEXT, a file written by rsaencrypt or rsaseal or an age file for an\n"
    "ssh-rsa key (- for standard input), with the private key KEY.pem (PEM, or OpenSSH's\n"
    "own format) and prints the message, or writes it to OUTPUT (-o or --output) whole or\n"
    "not at all. The passphrase of an encrypted key is asked for on the terminal, or read\n"
    "from the first line of FILE. KEY.pem may be a pkcs11: URI instead, a key on a token,\n"
    "whose PIN is asked for the same way, or read from the URI's pin-source.\n"
    "--list prints who an age file is for, as its header claims, and whether KEY (a\n"
    "private or public key) is among them; it needs no key and decrypts nothing.\n";

// One command line and its complete answer. In the cases below, status 0 goes with text on
// standard output alone and status 2 with an error line plus the usage on standard error alone.
struct option_case {
    std::string name;
    std::vector<std::string> argv; // argv[0] names the tool
    int status;
    std::string out, err;
};

class KeyToolOptions : public testing::TestWithParam<option_case> {};

TEST_P(KeyToolOptions, AreAnsweredWithoutTouchingAnyFile) {
    const temp_dir dir;
    const option_case& c = GetParam();
    // Only the exact text "rsakeygen" in argv[0] picks that tool; anything else runs rsadecrypt,
    // so a misspelt name in a case would test the wrong program.
    const run_result r =
        run(c.argv[0] == "rsakeygen" ? rsakeygen : rsadecrypt, c.argv, {dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The folder starts empty and must end so. This matters most for cases such as "-x k", where a
    // valid NAME follows a bad option and no key may be made for it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// The version, then the commit built where the build knows it.
const std::string version = PROJECT_VERSION;
const std::string commit_line = RSAENCRYPT_COMMIT_LINE;

// An unknown long option is reported without its value, so "--bits=2048" is named as '--bits'. A
// known option given a value it does not take is a different error, as "--help=x" shows. For
// --passphrase-file the option stands last, with nothing after it to serve as the value. The first
// field of each case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, KeyToolOptions,
    testing::Values(
        option_case{"KeygenHelp", {"rsakeygen", "--help"}, 0, rsakeygen_usage, ""},
        option_case{"KeygenH", {"rsakeygen", "-h"}, 0, rsakeygen_usage, ""},
        option_case{"KeygenWindowsHelp", {"rsakeygen", "/?"}, 0, rsakeygen_usage, ""},
        option_case{"KeygenVersion",
                    {"rsakeygen", "--version"},
                    0,
                    "rsakeygen " + version + "\n" + commit_line,
                    ""},
        option_case{"KeygenUnknown",
                    {"rsakeygen", "-x", "k"},
                    2,
                    "",
                    "rsakeygen: unknown option '-x'\n" + rsakeygen_usage},
        option_case{"KeygenHelpWithAValue",
                    {"rsakeygen", "--help=x"},
                    2,
                    "",
                    "rsakeygen: option --help takes no value\n" + rsakeygen_usage},
        option_case{"KeygenUnknownLong",
                    {"rsakeygen", "--bits=2048", "k"},
                    2,
                    "",
                    "rsakeygen: unknown option '--bits'\n" + rsakeygen_usage},
        option_case{"KeygenEmptyName",
                    {"rsakeygen", ""},
                    2,
                    "",
                    "rsakeygen: NAME '' names no file to write\n" + rsakeygen_usage},
        option_case{"KeygenFolderName",
                    {"rsakeygen", "sub/"},
                    2,
                    "",
                    "rsakeygen: NAME 'sub/' names no file to write\n" + rsakeygen_usage},
        option_case{
            "KeygenNoName", {"rsakeygen"}, 2, "", "rsakeygen: missing NAME\n" + rsakeygen_usage},
        option_case{"KeygenTwoNames",
                    {"rsakeygen", "a", "b"},
                    2,
                    "",
                    "rsakeygen: one NAME only\n" + rsakeygen_usage},
        option_case{"DecryptHelp", {"rsadecrypt", "--help"}, 0, rsadecrypt_usage, ""},
        option_case{"DecryptVersion",
                    {"rsadecrypt", "--version"},
                    0,
                    "rsadecrypt " + version + "\n" + commit_line,
                    ""},
        option_case{"DecryptUnknown",
                    {"rsadecrypt", "-q", "k.pem", "c.txt"},
                    2,
                    "",
                    "rsadecrypt: unknown option '-q'\n" + rsadecrypt_usage},
        option_case{"DecryptNoValue",
                    {"rsadecrypt", "k.pem", "c.txt", "--passphrase-file"},
                    2,
                    "",
                    "rsadecrypt: option --passphrase-file needs a value\n" + rsadecrypt_usage},
        option_case{"DecryptOneOperand",
                    {"rsadecrypt", "k.pem"},
                    2,
                    "",
                    "rsadecrypt: missing KEY.pem or CIPHERTEXT\n" + rsadecrypt_usage}),
    [](const testing::TestParamInfo<option_case>& info) { return info.param.name; });

// --- rsakeygen: both files or neither, whatever happens meanwhile ---

TEST(Rsakeygen, ANameTakenDuringGenerationIsLeftAloneAndNothingOfThisRunStays) {
    // The rival file is written only after generating() has returned, so it appears while the run
    // is under way. It must survive with its text, and since names_in is to list it alone, neither
    // k.pem nor a temporary of the failed run may remain.
    const temp_dir dir;
    child c = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    EXPECT_TRUE(generating(dir, c));
    write_file(dir / "k.pub.pem", "mine\n", 0640);
    const run_result r = finish(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsakeygen: cannot write 'k.pub.pem': File exists\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"k.pub.pem"});
    EXPECT_EQ(read_file(dir / "k.pub.pem"), "mine\n");
}

// Nothing sets the order of the two processes, so the test accepts either as the winner and checks
// only what must hold in both cases.
TEST(Rsakeygen, TwoRunsForOneNameLeaveOneWholePair) {
    const temp_dir dir;
    child first = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    child second = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    const run_result a = finish(first), b = finish(second);
    // With statuses of 0 for success and 1 for refusal, a sum of 1 means one of each. A sum of 0
    // would mean that both claim the name, and 2 that neither got it. This is an ASSERT because
    // the next line picks the loser by its status.
    ASSERT_EQ(a.status + b.status, 1) << a.err << b.err; // one made the pair, one refused
    EXPECT_EQ((a.status == 1 ? a : b).err, "rsakeygen: cannot write 'k.pem': File exists\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"k.pem", "k.pub.pem", "k.ssh.pub"}));
    const pkey private_key = read_private_pem(dir / "k.pem");
    const pkey public_key = read_public_pem(dir / "k.pub.pem");
    ASSERT_TRUE(private_key && public_key);
    // Files from two runs could sit side by side under the right names and still not belong
    // together. Only comparing the keys shows that both halves come from the same run.
    EXPECT_EQ(EVP_PKEY_eq(private_key.get(), public_key.get()), 1);
}

// --- rsakeysource ---

TEST(Rsakeysource, WritesTheModulusAndExponentOfAnOpensslKeyInDecimal) {
    const temp_dir dir;
    const std::string key =
        genpkey(dir, "k.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    const run_result r = run(rsakeysource, {"rsakeysource", public_half(key), dir / "key.cpp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // The digits of each constant, joined across the lines of its literal.
    const std::string source = read_file(dir / "key.cpp");
    // The position of exponent_text divides the source: quoted characters before it belong to the
    // modulus, those after it to the exponent. This relies on the modulus being written first.
    const std::size_t split = source.find("exponent_text");
    ASSERT_NE(split, std::string::npos);
    std::string n, e;
    bool quoted = false;
    // Each quote mark switches between inside and outside a literal, and only characters inside
    // are kept, so "12" on one line and "34" on the next give 1234. If modulus_text is not found,
    // the start is npos, the loop does not run, and the empty n fails the comparison below.
    for (std::size_t i = source.find("modulus_text"); i < source.size(); ++i) {
        if (source[i] == '"') {
            quoted = !quoted;
        } else if (quoted) {
            (i < split ? n : e).push_back(source[i]);
        }
    }
    // The expected modulus is read from the private key file, which rsakeysource was not given.
    // The exponent 65537 is what genpkey uses when no other is asked for.
    const pkey reference = read_private_pem(key);
    EXPECT_EQ(n, to_decimal(key_param(reference.get(), OSSL_PKEY_PARAM_RSA_N).get()));
    EXPECT_EQ(e, "65537");
}

// A key file that rsakeysource must refuse, and the reason it gives. give_private matters only
// when genpkey_options is not empty, since otherwise the file holds plain text and no key.
struct source_refusal {
    std::string name;
    std::vector<std::string> genpkey_options; // empty: the file is made otherwise
    bool give_private;
    std::string reason;
};

class RsakeysourceRefuses : public testing::TestWithParam<source_refusal> {};

// The error is compared as a whole, which also shows that nothing from the key file gets into it.
// A refused key must leave no source file, or a build could go on with one.
TEST_P(RsakeysourceRefuses, WithoutQuotingTheKeyAndWithoutWritingTheSource) {
    const temp_dir dir;
    const source_refusal& c = GetParam();
    std::string key = dir / "garbage.pem";
    if (c.genpkey_options.empty()) {
        write_file(key, "not a key\n", 0644);
    } else {
        key = genpkey(dir, "k.pem", c.genpkey_options);
        if (!c.give_private) {
            key = public_half(key);
        }
    }
    const run_result r = run(rsakeysource, {"rsakeysource", key, dir / "key.cpp"});
    EXPECT_EQ(r.status, 1);
    // The temporary folder's name is plain ASCII; an error line cuts a name after 40 bytes.
    const std::string shown = key.size() > 40 ? key.substr(0, 40) + "..." : key;
    EXPECT_EQ(r.err, "rsakeysource: cannot use '" + shown + "': " + c.reason + "\n");
    EXPECT_FALSE(exists(dir / "key.cpp"));
}

// The private key is of an accepted size and type, so it is refused for being private and nothing
// else. The other keys are given as their public halves, each with one property that rules it out.
INSTANTIATE_TEST_SUITE_P(
    Keys, RsakeysourceRefuses,
    testing::Values(source_refusal{"PrivateKey",
                                   {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"},
                                   true,
                                   "it holds a private key; give the public key (NAME.pub.pem)"},
                    source_refusal{"SmallKey",
                                   {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"},
                                   false,
                                   "a 1024-bit key; at least 2048 bits are needed"},
                    source_refusal{"EcKey",
                                   {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
                                   false,
                                   "not an RSA public key"},
                    source_refusal{"ExponentThree",
                                   {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                    "-pkeyopt", "rsa_keygen_pubexp:3"},
                                   false,
                                   "public exponent 3 is too small for unpadded RSA (at least "
                                   "65537)"},
                    source_refusal{
                        "NotPem", {}, false, "not a PEM file, nor an OpenSSH public key line"}),
    [](const testing::TestParamInfo<source_refusal>& info) { return info.param.name; });

// Public keys made from the own key's modulus and an exponent of the case's choosing: the
// build takes an exponent only where unpadded RSA is safe with it.
struct exponent_case {
    std::string name;
    // A function and not a value, because one case depends on the modulus, which is known only
    // once the test has read the own key. The others ignore the argument.
    std::function<bignum(const BIGNUM* n)> e;
    std::string reason; // empty: accepted
};

// Starts from zero, sets the single bit 2^bits and then moves by add. For example, (256, -1) gives
// 2^256 - 1, a number of 256 bits, and (256, 1) gives 2^256 + 1, which has 257.
bignum power_of_two_plus(int bits, long add) {
    bignum e(BN_new());
    BN_set_bit(e.get(), bits);
    // The BN word functions take unsigned words, so a negative add is turned into a subtraction of
    // its size.
    add < 0 ? BN_sub_word(e.get(), static_cast<BN_ULONG>(-add))
            : BN_add_word(e.get(), static_cast<BN_ULONG>(add));
    return e;
}

bignum small(BN_ULONG value) {
    bignum e(BN_new());
    BN_set_word(e.get(), value);
    return e;
}

class RsakeysourceExponent : public testing::TestWithParam<exponent_case> {};

// Everything but the exponent comes from a key that the build accepts, so the outcome depends on
// the exponent alone.
TEST_P(RsakeysourceExponent, IsTakenOnlyInTheSafeRange) {
    const temp_dir dir;
    const pkey own = read_public_pem(own_public_key);
    ASSERT_TRUE(own);
    const bignum n = key_param(own.get(), OSSL_PKEY_PARAM_RSA_N);
    const bignum e = GetParam().e(n.get());
    write_public_pem(dir / "k.pub.pem", public_key(n.get(), e.get()).get());

    const run_result r = run(rsakeysource, {"rsakeysource", "k.pub.pem", "key.cpp"}, {dir.path()});
    if (GetParam().reason.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        // The search includes the quote marks, so the exponent must be a whole literal and not
        // digits inside the modulus. It must also stand unbroken: the largest accepted one, 2^256
        // - 1, has 78 digits.
        EXPECT_NE(read_file(dir / "key.cpp").find("\"" + to_decimal(e.get()) + "\""),
                  std::string::npos);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rsakeysource: cannot use 'k.pub.pem': " + GetParam().reason + "\n");
        EXPECT_FALSE(exists(dir / "key.cpp"));
    }
}

// The cases sit at the edges of the range. 65535 is the last odd number below the minimum, and
// 65538 is large enough but even. At the top, 2^256 - 1 passes and 2^256 + 1 is the next odd
// number. 2^1048576 + 1 breaks both upper limits, and the expected text shows that the modulus is
// the one reported.
INSTANTIATE_TEST_SUITE_P(
    Exponents, RsakeysourceExponent,
    testing::Values(
        exponent_case{"Three", [](const BIGNUM*) { return small(3); },
                      "public exponent 3 is too small for unpadded RSA (at least 65537)"},
        exponent_case{"BelowF4", [](const BIGNUM*) { return small(65535); },
                      "public exponent 65535 is too small for unpadded RSA (at least 65537)"},
        exponent_case{"F4", [](const BIGNUM*) { return small(65537); }, ""},
        exponent_case{"Even", [](const BIGNUM*) { return small(65538); },
                      "public exponent 65538 is even"},
        exponent_case{"LargestOdd", [](const BIGNUM*) { return power_of_two_plus(256, -1); }, ""},
        exponent_case{"TwoTo256PlusOne", [](const BIGNUM*) { return power_of_two_plus(256, 1); },
                      "public exponent of 257 bits is too large (below 2^256)"},
        exponent_case{"TheModulusPlusTwo",
                      [](const BIGNUM* n) {
                          // The modulus is copied first, as it belongs to the caller and is const.
                          // It is odd, so adding 2 keeps the exponent odd and evenness cannot be
                          // the reason for the refusal.
                          bignum e(BN_dup(n));
                          BN_add_word(e.get(), 2);
                          return e;
                      },
                      "public exponent of 4092 bits is not below the modulus"},
        exponent_case{"AMillionBits", [](const BIGNUM*) { return power_of_two_plus(1 << 20, 1); },
                      "public exponent of 1048577 bits is not below the modulus"}),
    [](const testing::TestParamInfo<exponent_case>& info) { return info.param.name; });

// Both blocks are acceptable public keys taken alone. The file is refused because it does not say
// which one is meant, and the first is not quietly chosen.
TEST(Rsakeysource, RefusesAFileOfTwoKeys) {
    const temp_dir dir;
    write_file(dir / "two.pem", read_file(own_public_key) + read_file(own_dir + "/other.pub.pem"),
               0644);
    const run_result r = run(rsakeysource, {"rsakeysource", "two.pem", "key.cpp"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsakeysource: cannot use 'two.pem': it holds 2 PEM blocks; give one public "
                     "key\n");
    EXPECT_FALSE(exists(dir / "key.cpp"));
}

// --- rsadecrypt ---

TEST(Rsadecrypt, WorksWithAKeyFromOpensslGenpkey) {
    const temp_dir dir;
    const std::string key =
        genpkey(dir, "k.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    const pkey reference = read_private_pem(key);
    write_file(dir / "c.txt", expected_file(reference.get(), "hi there "), 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", key, dir / "c.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hi there\n");
}

TEST(Rsadecrypt, TakesAWindowsLineEndOrNone) {
    const temp_dir dir;
    const std::string file = encrypt(dir, {"hello"});
    std::string digits = read_file(file);
    // Removes the line end that rsaencrypt wrote, so the loop can put each variant directly after
    // the last digit.
    digits.pop_back();
    for (const char* end : {"\r\n", ""}) {
        write_file(dir / "c.txt", digits + end, 0644);
        const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, dir / "c.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "hello\n");
    }
}

// Text that neither program writes: not one line, or a line that is neither digits nor base64.
struct garbage {
    std::string text;
    std::string err;
};

class RsadecryptGarbage : public testing::TestWithParam<garbage> {};

// The key given is the right one and usable, so the refusal can come only from the text.
TEST_P(RsadecryptGarbage, IsRefusedByItsTextAlone) {
    const temp_dir dir;
    write_file(dir / "c.txt", GetParam().text, 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: 'c.txt' " + GetParam().err + "\n");
}

const std::string not_one_line =
    "is neither an age file nor one line of rsaencrypt's digits or rsaseal's base64";
// The answer for a single line that is not all digits: it is then treated as sealed text, which
// fails to open, and not as a malformed number.
const std::string not_sealed = "does not open with this key: not sealed for it, or damaged";

// An empty file and a bare line end both count as no line at all. "-5" and " 5" are texts that a
// lenient number parser would accept; here one character that is not a digit is enough to rule out
// a decimal ciphertext, even after 5000 digits.
INSTANTIATE_TEST_SUITE_P(Files, RsadecryptGarbage,
                         testing::Values(garbage{"", not_one_line}, garbage{"\n", not_one_line},
                                         garbage{"12\n34\n", not_one_line},
                                         garbage{"abc\n", not_sealed},
                                         garbage{"12 34\n", not_sealed},
                                         garbage{"-5\n", not_sealed}, garbage{" 5\n", not_sealed},
                                         garbage{std::string(5000, '7') + "x\n", not_sealed}));

// The value is the modulus itself, the smallest one that must be refused, so a check that let
// equality through would fail here.
TEST(Rsadecrypt, RefusesAValueNotBelowTheModulus) {
    const temp_dir dir;
    const pkey key = read_private_pem(own_key);
    write_file(dir / "c.txt", to_decimal(key_param(key.get(), OSSL_PKEY_PARAM_RSA_N).get()) + "\n",
               0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: 'c.txt' holds a value not below the key's modulus: not a "
                     "ciphertext for this key\n");
}

const std::string not_a_message = "rsadecrypt: 'c.txt' does not decrypt to a 7-bit message: a "
                                  "wrong key, or not made by rsaencrypt\n";

TEST(Rsadecrypt, RefusesAValueThatIsNoPackedMessage) {
    // Digits 97 33: the last is not the space that ends every packed message.
    const temp_dir dir;
    const pkey key = read_public_pem(own_public_key);
    // The two characters are encrypted properly under the own key, so the value is in range and
    // decrypts without error. Only the check of the decrypted number can refuse it.
    write_file(dir / "c.txt", expected_file(key.get(), "a!"), 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_a_message);
}

// Unpadded RSA has no check of its own: a wrong key simply yields another number, and the tool
// notices only because that number does not read as a packed message. The ciphertext may also be
// too large for the other modulus, so two answers are right.
TEST(Rsadecrypt, RefusesTheWrongKey) {
    const temp_dir dir;
    const std::string file = encrypt(dir, {"Code", "this", "message"});
    const run_result r = run(rsadecrypt, {"rsadecrypt", other_key, "code.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Whichever of the two keys' moduli is larger decides which fault shows first.
    const std::string above = "rsadecrypt: 'code.txt' holds a value not below the key's modulus: "
                              "not a ciphertext for this key\n";
    std::string expected = not_a_message;
    // The shared text names c.txt, while encrypt wrote code.txt, so the name is swapped before
    // comparing.
    expected.replace(expected.find("c.txt"), 5, "code.txt");
    EXPECT_TRUE(r.err == expected || r.err == above) << r.err;
}

struct key_refusal {
    std::string name;
    std::string key; // in the test's directory, which holds ec.pem, pub.pem, pub.ssh and empty
    // All of the error after the program's name, without the line end.
    std::string err;
};

class RsadecryptKey : public testing::TestWithParam<key_refusal> {};

// All the key files are made for every case, though each uses one at most. The ciphertext is a
// well-formed line of digits, so it gives no cause for an error of its own.
TEST_P(RsadecryptKey, IsRefusedWithoutQuotingIt) {
    const temp_dir dir;
    genpkey(dir, "ec.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    write_file(dir / "pub.pem", read_file(own_public_key), 0644);
    write_file(dir / "pub.ssh", read_file(own_dir + "/own.ssh.pub"), 0644);
    write_file(dir / "empty", "", 0644);
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", GetParam().key, "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: " + GetParam().err + "\n");
}

// none.pem is deliberately not created. An empty file has its own message, distinct from one that
// holds a key of the wrong kind, and a public key is recognised in PEM and in OpenSSH's form
// alike.
INSTANTIATE_TEST_SUITE_P(
    Keys, RsadecryptKey,
    testing::Values(key_refusal{"Missing", "none.pem",
                                "cannot read 'none.pem': No such file or directory"},
                    key_refusal{"NotRsa", "ec.pem", "cannot use 'ec.pem': not an RSA key"},
                    key_refusal{"PublicKey", "pub.pem",
                                "'pub.pem' is a public key; rsadecrypt needs the private key"},
                    key_refusal{"OpenSshPublicKey", "pub.ssh",
                                "'pub.ssh' is a public key; rsadecrypt needs the private key"},
                    key_refusal{"Empty", "empty", "cannot use 'empty': it holds no key"}),
    [](const testing::TestParamInfo<key_refusal>& info) { return info.param.name; });

// The own private key encrypted with the passphrase "secret", as dir/locked.pem.
void lock_own_key(const temp_dir& dir) {
    openssl_lock(own_key, dir / "locked.pem", "secret");
}

TEST(Rsadecrypt, SkipsTheByteOrderMarkThatNotepadWrites) {
    const temp_dir dir;
    const std::string file = encrypt(dir, {"hello"});
    // The three bytes are the byte order mark in UTF-8. Left in place, they would make the line
    // something other than digits.
    write_file(dir / "bom.txt", "\xef\xbb\xbf" + read_file(file), 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, dir / "bom.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");

    lock_own_key(dir);
    // Both the mark in front and the carriage return at the end must go for the passphrase to be
    // "secret". In the literal, \xbf ends where it should only because 's' is no hexadecimal
    // digit; a passphrase starting with a digit or a to f would need the literal split.
    write_file(dir / "pass", "\xef\xbb\xbfsecret\r\n", 0600);
    run_options options{dir.path()};
    options.no_terminal = true;
    const run_result locked = run(
        rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", "locked.pem", "code.txt"}, options);
    EXPECT_EQ(locked.status, 0) << locked.err;
    EXPECT_EQ(locked.out, "hello\n");
}

// Standard input holds the correct passphrase. If rsadecrypt ever read it from there, the key
// would open and the run would succeed, so the refusal proves that it did not.
TEST(Rsadecrypt, WithoutATerminalRefusesAnEncryptedKeyAndNeverReadsStandardInput) {
    const temp_dir dir;
    encrypt(dir, {"hi"});
    lock_own_key(dir);
    write_file(dir / "passphrase", "secret\n", 0600); // what a script might pipe in
    run_options options{dir.path()};
    options.no_terminal = true;
    options.stdin_path = dir / "passphrase";
    const run_result r = run(rsadecrypt, {"rsadecrypt", "locked.pem", "code.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rsadecrypt: 'locked.pem' needs a passphrase; run it on a terminal\n");
}

// The ciphertext is the same file that encrypt returns, now given as standard input. For bad input
// the error must speak of standard input and not of a file named '-'.
TEST(Rsadecrypt, ReadsTheCiphertextFromStandardInputForADash) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.stdin_path = encrypt(dir, {"from", "a", "pipe"});
    const run_result r = run(rsadecrypt, {"rsadecrypt", own_key, "-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from a pipe\n");

    write_file(dir / "garbage", "12\n34\n", 0644);
    options.stdin_path = dir / "garbage";
    EXPECT_EQ(run(rsadecrypt, {"rsadecrypt", own_key, "-"}, options).err,
              "rsadecrypt: standard input is neither an age file nor one line of rsaencrypt's "
              "digits or rsaseal's base64\n");
}

TEST(Rsadecrypt, TakesThePassphraseFromTheFirstLineOfAFile) {
    const temp_dir dir;
    encrypt(dir, {"hi"});
    lock_own_key(dir);
    run_options options{dir.path()};
    // With no terminal to ask on, a passphrase can only have come from the file.
    options.no_terminal = true;
    // The line may end in LF, in CR LF or with the file itself, and whatever follows the first
    // line must not become part of the passphrase.
    for (const std::string text : {"secret\n", "secret\r\nsecond line\n", "secret"}) {
        write_file(dir / "pass", text, 0600);
        const run_result r =
            run(rsadecrypt, {"rsadecrypt", "--passphrase-file", "pass", "locked.pem", "code.txt"},
                options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "hi\n");
    }
    write_file(dir / "pass", "wrong\n", 0600);
    // The option is given here with an equals sign, while the loop above passes its value as a
    // separate argument, so both forms are covered.
    const run_result r = run(
        rsadecrypt, {"rsadecrypt", "--passphrase-file=pass", "locked.pem", "code.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: cannot use 'locked.pem': not a PEM private key, or a wrong "
                     "passphrase\n");

    // One longer than libcrypto's reader takes is named as that, not as a wrong one.
    write_file(dir / "pass", std::string(1100, 'p') + "\n", 0600);
    const run_result long_one = run(
        rsadecrypt, {"rsadecrypt", "--passphrase-file=pass", "locked.pem", "code.txt"}, options);
    EXPECT_EQ(long_one.status, 1);
    EXPECT_EQ(long_one.err, "rsadecrypt: cannot use 'locked.pem': the passphrase is longer than "
                            "the 1024 bytes that libcrypto's PEM reader takes\n");
}

// --- one build folder switched between keys: each rsaencrypt has the key of its stage ---

struct key_stage {
    // Names the binary, as in rsaencrypt-a, and also the test.
    std::string stage;
    std::string public_key; // empty: the shipped key
};

class KeySwitch : public testing::TestWithParam<key_stage> {};

// The binaries are already in KEY_SWITCH_DIR when this runs; the test only uses them. As equal
// input gives equal ciphertext, a match with the file expected for one key shows that the binary
// holds that key and not the one of another stage.
TEST_P(KeySwitch, EachStagesRsaencryptEncryptsUnderExactlyItsKey) {
    const temp_dir dir;
    const std::string binary =
        std::string(KEY_SWITCH_DIR) + "/rsaencrypt-" + GetParam().stage + EXE_SUFFIX;
    ASSERT_EQ(
        run(binary, {"rsaencrypt", "Code", "this", "message", "code.txt"}, {dir.path()}).status, 0);
    // The shipped key is built from the constants compiled into this program, the others are read
    // from their PEM files.
    const pkey key = GetParam().public_key.empty()
                         ? public_key(rsaencrypt::modulus_text, rsaencrypt::exponent_text)
                         : read_public_pem(GetParam().public_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(read_file(dir / "code.txt"), expected_file(key.get(), "Code this message "));
}

// The last stage goes back to the shipped key after a and b, so a build that kept the previous key
// would show there.
INSTANTIATE_TEST_SUITE_P(Stages, KeySwitch,
                         testing::Values(key_stage{"shipped", ""}, key_stage{"a", own_public_key},
                                         key_stage{"b", own_dir + "/other.pub.pem"},
                                         key_stage{"shipped-again", ""}),
                         [](const testing::TestParamInfo<key_stage>& info) {
                             std::string name = info.param.stage;
                             // GoogleTest allows no hyphen in a parameter's name, so shipped-again
                             // becomes shippedagain. Stage names must still differ once their
                             // hyphens are gone.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
