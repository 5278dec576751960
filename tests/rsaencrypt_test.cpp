// rsaencrypt as a user meets it: the built binary, its files, its messages and exit status.
// Ciphertexts are checked against OpenSSL's raw RSA, never against the program's own code.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include "key.hpp"
#include "process.hpp"

namespace {

const std::string program = RSAENCRYPT_PATH;

// The program's argument vector: its name, the words, then the file name.
std::vector<std::string> command(const std::vector<std::string>& words, const std::string& file) {
    std::vector<std::string> argv{"rsaencrypt"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(file);
    return argv;
}

// OpenSSL objects, freed on scope exit.
template <typename T, void (*Free)(T*)> struct deleter {
    void operator()(T* p) const { Free(p); }
};
using bignum = std::unique_ptr<BIGNUM, deleter<BIGNUM, BN_free>>;
using pkey = std::unique_ptr<EVP_PKEY, deleter<EVP_PKEY, EVP_PKEY_free>>;
using pkey_ctx = std::unique_ptr<EVP_PKEY_CTX, deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using param_bld = std::unique_ptr<OSSL_PARAM_BLD, deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using params = std::unique_ptr<OSSL_PARAM, deleter<OSSL_PARAM, OSSL_PARAM_free>>;

bignum decimal(const char* text) {
    BIGNUM* bn = nullptr;
    EXPECT_GT(BN_dec2bn(&bn, text), 0);
    return bignum(bn);
}

std::string to_decimal(const BIGNUM* bn) {
    char* text = BN_bn2dec(bn);
    std::string out = text;
    OPENSSL_free(text);
    return out;
}

// The built-in public key as an OpenSSL RSA key.
pkey builtin_public_key() {
    const bignum n = decimal(modulus_text);
    const bignum e = decimal(exponent_text);
    const param_bld bld(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    const params p(OSSL_PARAM_BLD_to_param(bld.get()));
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, p.get()), 1);
    return pkey(key);
}

// The ciphertext file that encrypting text should give: text read as base-128 digits,
// first byte most significant, encrypted by OpenSSL's RSA with no padding.
std::string expected_file(const std::string& text) {
    const bignum m(BN_new());
    for (const unsigned char c : text) {
        BN_lshift(m.get(), m.get(), 7);
        BN_add_word(m.get(), c);
    }
    const pkey key = builtin_public_key();
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 0);
    const auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    std::vector<unsigned char> in(size), out(size);
    std::size_t out_size = size;
    EXPECT_EQ(BN_bn2binpad(m.get(), in.data(), static_cast<int>(size)), static_cast<int>(size));
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &out_size, in.data(), size), 1);
    const bignum c(BN_bin2bn(out.data(), static_cast<int>(out_size), nullptr));
    return to_decimal(c.get()) + "\n";
}

std::string usage_text(const std::string& name) {
    return "Type the message you want coded followed bythe filename where you want to store it.\n"
           "Ex.: " +
           name + " Code this message code.txt\n";
}

TEST(BuiltinKey, IsAValidRsaPublicKeyOfTheStatedSize) {
    const std::string n = modulus_text, e = exponent_text;
    EXPECT_EQ(n.size(), 1232U);
    EXPECT_EQ(e.size(), 6U);
    for (const std::string& digits : {n, e}) {
        EXPECT_NE(digits[0], '0');
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(BN_num_bits(decimal(modulus_text).get()), 4092);
    EXPECT_EQ(BN_check_prime(decimal(exponent_text).get(), nullptr, nullptr), 1);

    const pkey key = builtin_public_key();
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_public_check(ctx.get()), 1);
}

// --- usage ---

class Usage : public testing::TestWithParam<std::string> {};

TEST_P(Usage, NoArgumentsPrintsUsageWithTheNameAsReceivedAndTouchesNothing) {
    const temp_dir dir;
    const run_result r = run(program, {GetParam()}, {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage_text(GetParam()));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Names, Usage,
                         testing::Values("rsaencrypt", "./build/rsaencrypt", "my tool", ""));

TEST(UsageEdge, EmptyArgumentVectorStillPrintsUsage) {
    // Older kernels pass no element at all, newer ones an empty name.
    const run_result r = run(program, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == usage_text("(null)") || r.out == usage_text("")) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(UsageEdge, FailedWriteOfTheUsageIsReported) {
    run_options options;
    options.stdout_path = "/dev/full";
    const run_result r = run(program, {"rsaencrypt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write the usage text: No space left on device\n");
}

// --- encryption ---

struct encryption {
    std::vector<std::string> words;
    std::string file;
    std::string packed_text; // the bytes packed: the words, each followed by a space
};

class Encrypts : public testing::TestWithParam<encryption> {};

TEST_P(Encrypts, FileHoldsTheRsaCiphertextOfThePackedWords) {
    const temp_dir dir;
    const encryption& c = GetParam();
    const run_result r = run(program, command(c.words, c.file), {dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / c.file), expected_file(c.packed_text));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Encrypts,
    testing::Values(encryption{{"Code", "this", "message"}, "code.txt", "Code this message "},
                    encryption{{}, "--help", ""}, // the last argument is always the file
                    encryption{{"ab c"}, "out", "ab c "}, encryption{{"ab", "c"}, "out", "ab c "},
                    encryption{{""}, "out", " "}, encryption{{"a.txt"}, "b.txt", "a.txt "},
                    encryption{{"tab\there", "\x01\x7f"}, "out", "tab\there \x01\x7f "},
                    // the longest message that always fits: 584 digits with the space
                    encryption{{std::string(583, '~')}, "out", std::string(583, '~') + " "}));

TEST(EncryptsEdge, EmptyMessageWritesZero) {
    // Worked out by hand: 0 to any positive power is 0.
    const temp_dir dir;
    EXPECT_EQ(run(program, {"rsaencrypt", "out"}, {dir.path()}).status, 0);
    EXPECT_EQ(read_file(dir / "out"), "0\n");
}

class NewFileMode : public testing::TestWithParam<std::pair<mode_t, mode_t>> {};

TEST_P(NewFileMode, Is0664LessTheUmask) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.umask = GetParam().first;
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "out"}, options).status, 0);
    EXPECT_EQ(mode_of(dir / "out"), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileMode,
                         testing::Values(std::pair<mode_t, mode_t>{0, 0664},
                                         std::pair<mode_t, mode_t>{022, 0644},
                                         std::pair<mode_t, mode_t>{077, 0600}));

TEST(ExistingFile, IsTruncatedAndRewrittenKeepingItsMode) {
    const temp_dir dir;
    write_file(dir / "out", std::string(5000, 'x') + "\n", 0600);
    run_options options{dir.path()};
    options.umask = 0;
    EXPECT_EQ(run(program, {"rsaencrypt", "hi", "out"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "out"), expected_file("hi "));
    EXPECT_EQ(mode_of(dir / "out"), 0600U);
}

// --- refused messages: nothing is written, an existing file stays as it was ---

struct refusal {
    std::vector<std::string> words;
    std::string err;
};

class Refuses : public testing::TestWithParam<refusal> {};

const std::string too_long = "rsaencrypt: cannot encrypt the message: too long for the key; "
                             "up to 584 characters fit, counting a space after each word\n";

TEST_P(Refuses, WithOneLineAndExitOneLeavingTheFileAlone) {
    const temp_dir dir;
    write_file(dir / "out", "keep me\n", 0640);
    const run_result r = run(program, command(GetParam().words, "out"), {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file(dir / "out"), "keep me\n");
    EXPECT_EQ(mode_of(dir / "out"), 0640U);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Refuses,
    testing::Values(
        // 585 digits with the space: at least 97 * 128^584, above any 4092-bit modulus
        refusal{{std::string(584, 'a')}, too_long},
        refusal{{"Code", "this", std::string(575, 'm')}, too_long},
        refusal{{"café"}, "rsaencrypt: cannot encrypt 'café': byte 0xc3 is not 7-bit ASCII\n"},
        refusal{{"plain", "na\xefve", "x"},
                "rsaencrypt: cannot encrypt 'na\xefve': byte 0xef is not 7-bit ASCII\n"},
        refusal{{"\x80"}, "rsaencrypt: cannot encrypt '\x80': byte 0x80 is not 7-bit ASCII\n"}));

TEST(RefusesLong, TwoMegabyteMessageAtOnce) {
    const temp_dir dir;
    std::vector<std::string> words(16, std::string(125000, 'a'));
    const auto start = std::chrono::steady_clock::now();
    const run_result r = run(program, command(words, "out"), {dir.path()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, too_long);
    EXPECT_FALSE(exists(dir / "out"));
    // Generous: packing it all before comparing would take minutes.
    EXPECT_LT(took.count(), 10.0);
}

// --- output that cannot be written ---

struct bad_output {
    std::string name;
    std::function<void(const temp_dir&)> setup;
    std::string path;
    std::string reason;
};

class BadOutput : public testing::TestWithParam<bad_output> {};

TEST_P(BadOutput, IsReportedWithExitOne) {
    const temp_dir dir;
    GetParam().setup(dir);
    const run_result r = run(program, {"rsaencrypt", "hi", GetParam().path}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rsaencrypt: cannot write '" + GetParam().path + "': " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadOutput,
    testing::Values(
        bad_output{"MissingDirectory", [](const temp_dir&) {}, "missing/out.txt",
                   "No such file or directory"},
        bad_output{"Directory", [](const temp_dir& d) { ::mkdir((d / "dir").c_str(), 0755); },
                   "dir", "Is a directory"},
        bad_output{"UnderAFile", [](const temp_dir& d) { write_file(d / "file", "", 0644); },
                   "file/out.txt", "Not a directory"},
        bad_output{"FullDevice", [](const temp_dir&) {}, "/dev/full", "No space left on device"}),
    [](const testing::TestParamInfo<bad_output>& info) { return info.param.name; });

TEST(BadOutputEdge, NoPermissionIsReported) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    const temp_dir dir;
    ::mkdir((dir / "locked").c_str(), 0555);
    const run_result r = run(program, {"rsaencrypt", "hi", "locked/out"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'locked/out': Permission denied\n");
}

TEST(BadOutputEdge, FailedWriteRemovesTheFileItCreated) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.file_size_limit = 10; // far below the 1232 digits of a ciphertext
    const run_result r = run(program, {"rsaencrypt", "hi", "out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 'out': File too large\n");
    EXPECT_FALSE(exists(dir / "out"));
}

} // namespace
