// Keys on SoftHSM2 tokens that softhsm_token.py made: the public numbers against those that
// pkcs11-tool exports and libcrypto reads, the raw operation against GMP's c = m^e mod n, and
// each failure's kind.
#include <fstream>
#include <iterator>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "core/ssh_wire.hpp"
#include "pkcs11/token_key.hpp"

namespace {

using namespace rsaencrypt;
using namespace rsaencrypt::pkcs11;

// Opens keys on tokens through pkcs11: URIs and checks what comes back, with libcrypto and GMP as
// the independent reference. A test hands a URI and a pin_asked to open(), which parses the one
// and passes the other's callback to token_key::open. The opened key is compared with the numbers
// exported() reads from the token directory, or made to undo an encryption in
// gives_back_a_message. The pin_asked counts the requests for a PIN, so the tests also fix when a
// login happens. The refusals table separates failures at opening from those at the first raise.
const std::string tokens = TOKEN_DIR;
const std::string pin = "246810";

// The numbers of DIR/NAME.pub.der, pkcs11-tool's export, as libcrypto reads them.
rsa_public_numbers exported(const std::string& name) {
    std::ifstream in(tokens + "/" + name + ".pub.der", std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_PUBKEY moves the pointer it is given past what it reads, hence the separate bytes
    // variable. The key it allocates is freed at the end of the function.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der.size()));
    EXPECT_NE(key, nullptr) << name;
    rsa_public_numbers numbers;
    for (auto [param, number] : {std::pair{OSSL_PKEY_PARAM_RSA_N, &numbers.n},
                                 std::pair{OSSL_PKEY_PARAM_RSA_E, &numbers.e}}) {
        // Left null so that EVP_PKEY_get_bn_param allocates the number. It and the hex string made
        // from it are freed in each round, each with its own libcrypto call.
        BIGNUM* value = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key, param, &value), 1);
        char* hex = BN_bn2hex(value);
        number->set_str(hex, 16);
        OPENSSL_free(hex);
        BN_free(value);
    }
    EVP_PKEY_free(key);
    return numbers;
}

// A callback that gives pin and counts the times it was asked, and for which token.
struct pin_asked {
    int times = 0;
    std::string token;
    std::optional<std::string> given = pin;

    // The callback captures this, so the pin_asked must outlive any key that may still ask. The
    // tests declare asked before opened, and locals are destroyed in reverse order.
    pin_callback callback() {
        return [this](const std::string& label) {
            ++times;
            token = label;
            // An empty given stands for a user who enters nothing: the answer holds no secret,
            // only a reason, and the refusals expect no_pin for it.
            return given ? pin_answer{secret(*given), ""} : pin_answer{std::nullopt, "no PIN"};
        };
    }
};

token_key::opened open(const std::string& text, pin_asked& asked) {
    const parsed_uri parsed = parse_uri(text);
    EXPECT_TRUE(parsed.uri) << parsed.error;
    return token_key::open(parsed.uri.value_or(uri{}), asked.callback());
}

// A random m below n, c = m^e mod n by GMP, and whether the token's raw result is m.
bool gives_back_a_message(token_key& key, const rsa_public_numbers& numbers) {
    // Sixteen bytes more than the modulus, so that reducing mod n leaves m very nearly uniform:
    // for a 384-byte key, 400 random bytes.
    std::string bytes(key.size() + 16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    const mpz_class m = from_big_endian(bytes) % numbers.n;
    mpz_class c;
    mpz_powm(c.get_mpz_t(), m.get_mpz_t(), numbers.e.get_mpz_t(), numbers.n.get_mpz_t());
    secret block;
    // c is written at the key's full size, with leading zero bytes where the number is short. A
    // token_failure reads as true when something failed.
    const token_failure failure = key.raise(big_endian(c, key.size()), block);
    EXPECT_FALSE(failure) << failure.line;
    // The size is compared as well as the number, since a block without its leading zeros would
    // still read as the same m.
    return block.size() == key.size() && from_big_endian(block) == m;
}

TEST(Token, ReadsThePublicNumbersThatPkcs11ToolExportsWithoutAPin) {
    pin_asked asked;
    const auto opened = open("pkcs11:token=rsaencrypt-test;object=rsa", asked);
    ASSERT_TRUE(opened.key) << opened.failure.line;
    const rsa_public_numbers want = exported("rsa");
    EXPECT_EQ(opened.key->public_numbers().n, want.n);
    EXPECT_EQ(opened.key->public_numbers().e, want.e);
    EXPECT_EQ(opened.key->size(), 384U);
    EXPECT_EQ(opened.key->token_label(), "rsaencrypt-test");
    EXPECT_EQ(asked.times, 0);
}

TEST(Token, RaisesToThePrivateExponentAfterOneLogin) {
    pin_asked asked;
    const auto opened = open("pkcs11:token=rsaencrypt-test;object=rsa;type=private", asked);
    ASSERT_TRUE(opened.key) << opened.failure.line;
    const rsa_public_numbers numbers = exported("rsa");
    EXPECT_TRUE(gives_back_a_message(*opened.key, numbers));
    // The second raise must reuse the first one's login, which the count of one below shows.
    EXPECT_TRUE(gives_back_a_message(*opened.key, numbers));
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.token, "rsaencrypt-test");
}

// Each way of naming the module and key that finds the same key.
class Named : public testing::TestWithParam<const char*> {};

TEST_P(Named, TheKeyThatPkcs11ToolExports) {
    pin_asked asked;
    const auto opened = open(GetParam(), asked);
    ASSERT_TRUE(opened.key) << opened.failure.line;
    const rsa_public_numbers numbers = exported("rsa");
    EXPECT_EQ(opened.key->public_numbers().n, numbers.n);
    EXPECT_TRUE(gives_back_a_message(*opened.key, numbers));
}
// The module is given by path, by name or not at all, and the key by its id (%01 is the single
// byte 1) or its label. With type=public the key must still raise, so naming the public half is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Token, Named,
    testing::Values(
        "pkcs11:token=rsaencrypt-test;id=%01?module-path=/usr/lib/softhsm/libsofthsm2.so",
        "pkcs11:token=rsaencrypt-test;object=rsa?module-name=softhsm2",
        "pkcs11:token=rsaencrypt-test;object=rsa;type=public",
        "pkcs11:model=SoftHSM%20v2;token=rsaencrypt-test;object=rsa"
        "?vendor-x=passed-over"));

TEST(Token, LogsInFirstForAKeyItShowsOnlyAfterALogin) {
    pin_asked asked;
    const auto opened = open("pkcs11:token=rsaencrypt-test;object=hidden", asked);
    ASSERT_TRUE(opened.key) << opened.failure.line;
    EXPECT_EQ(asked.times, 1);
    const rsa_public_numbers numbers = exported("hidden");
    EXPECT_EQ(opened.key->public_numbers().n, numbers.n);
    EXPECT_TRUE(gives_back_a_message(*opened.key, numbers));
    EXPECT_EQ(asked.times, 1);
}

struct refusal {
    const char* uri;
    token_error kind;
    bool at_open;                     // else at the first private-key operation
    std::optional<std::string> given; // the PIN the callback gives
};

// A wrong PIN for rsa shows only at the first raise, since its public numbers are read without a
// login, while hidden needs the login to be found and so fails at opening. A module path that does
// not exist is no_module; /etc/passwd exists but is no loadable library, so it is module_failed.
const refusal refusals[] = {
    {"pkcs11:token=no-such-token", token_error::no_such_token, true, pin},
    {"pkcs11:token=rsaencrypt-test;object=rsa;vendor-x=1", token_error::no_such_token, true, pin},
    {"pkcs11:token=rsaencrypt-test;object=no-such-key", token_error::no_such_key, true, pin},
    {"pkcs11:token=rsaencrypt-test;type=cert", token_error::no_such_key, true, pin},
    {"pkcs11:token=rsaencrypt-test;type=public", token_error::several_keys, true, pin},
    {"pkcs11:object=rsa", token_error::several_keys, true, pin},
    {"pkcs11:token=rsaencrypt-test;object=ec", token_error::not_rsa, true, pin},
    {"pkcs11:token=rsaencrypt-test;object=sign-only", token_error::may_not_decrypt, false, pin},
    {"pkcs11:token=rsaencrypt-test;object=rsa", token_error::wrong_pin, false, "999999"},
    {"pkcs11:token=rsaencrypt-test;object=rsa", token_error::no_pin, false, std::nullopt},
    {"pkcs11:token=rsaencrypt-test;object=hidden", token_error::wrong_pin, true, "999999"},
    {"pkcs11:object=rsa?module-path=/no/such/module.so", token_error::no_module, true, pin},
    {"pkcs11:object=rsa?module-name=no-such-module", token_error::no_module, true, pin},
    {"pkcs11:object=rsa?module-path=/etc/passwd", token_error::module_failed, true, pin},
};

class Refused : public testing::TestWithParam<refusal> {};

TEST_P(Refused, WithItsKindAndOneLowerCaseLine) {
    const refusal& want = GetParam();
    pin_asked asked;
    asked.given = want.given;
    auto opened = open(want.uri, asked);
    token_failure failure = opened.failure;
    if (!want.at_open) {
        ASSERT_TRUE(opened.key) << opened.failure.line;
        secret block;
        failure = opened.key->raise(std::string(opened.key->size(), '\x01'), block);
        EXPECT_TRUE(block.empty());
    } else {
        EXPECT_FALSE(opened.key);
    }
    EXPECT_EQ(failure.kind, want.kind) << failure.line;
    ASSERT_FALSE(failure.line.empty());
    EXPECT_EQ(failure.line.find('\n'), std::string::npos);
    EXPECT_TRUE(failure.line[0] >= 'a' && failure.line[0] <= 'z') << failure.line;
    EXPECT_EQ(failure.line.find(pin), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Token, Refused, testing::ValuesIn(refusals));

} // namespace
