/*
 * Computes the results that tests compare program output with, using OpenSSL alone. A message
 * becomes a number in base 128, is padded to the modulus length, goes through raw RSA and comes
 * back as decimal text, while the remaining helpers build, read and write keys and convert base64.
 * Raw pointers from OpenSSL go straight into owning smart pointers, so a failed require later on
 * frees what was already made.
 */
#include "reference.hpp"

#include <cstdio>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "process.hpp"

namespace {
using param_bld =
    std::unique_ptr<OSSL_PARAM_BLD, openssl_deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using params = std::unique_ptr<OSSL_PARAM, openssl_deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using bio = std::unique_ptr<BIO, openssl_deleter<BIO, BIO_free_all>>;

// The reference computations read no OpenSSL configuration: neither the machine's nor one
// that a test plants may change them. Settled before any test runs.
const bool no_configuration = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
} // namespace

bignum decimal(const std::string& text) {
    // Checked here rather than at start-up, so a failed initialization surfaces in the test that
    // first needs a number.
    require(no_configuration, "OPENSSL_init_crypto failed");
    BIGNUM* bn = nullptr;
    // With bn null, BN_dec2bn allocates the number itself; it returns 0 when text doesn't begin
    // with a number.
    require(BN_dec2bn(&bn, text.c_str()) > 0, "BN_dec2bn failed: " + text);
    return bignum(bn);
}

std::string to_decimal(const BIGNUM* bn) {
    char* text = BN_bn2dec(bn);
    // Copied before the free, since BN_bn2dec hands over a buffer from OpenSSL's own allocator.
    std::string out = text;
    OPENSSL_free(text);
    return out;
}

bignum base128(const std::string& text) {
    bignum m(BN_new());
    // Unsigned, so that a byte above 127 isn't sign-extended into a huge word. "hi " gives 104,
    // then 104*128+105 = 13417, then 13417*128+32 = 1717408; empty text gives 0.
    for (const unsigned char c : text) {
        BN_lshift(m.get(), m.get(), 7);
        BN_add_word(m.get(), c);
    }
    return m;
}

pkey public_key(const std::string& n_text, const std::string& e_text) {
    return public_key(decimal(n_text).get(), decimal(e_text).get());
}

void write_public_pem(const std::string& path, const EVP_PKEY* key) {
    const bio out(BIO_new_file(path.c_str(), "w"));
    require(static_cast<bool>(out), "BIO_new_file failed");
    require(PEM_write_bio_PUBKEY(out.get(), key) == 1, "PEM_write_bio_PUBKEY failed");
}

pkey public_key(const BIGNUM* n, const BIGNUM* e) {
    const param_bld bld(OSSL_PARAM_BLD_new());
    // The builder keeps only the pointer, so n and e must stay alive until OSSL_PARAM_BLD_to_param
    // has copied their values.
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e);
    const params p(OSSL_PARAM_BLD_to_param(bld.get()));
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_fromdata_init(ctx.get()) == 1, "EVP_PKEY_fromdata_init failed");
    require(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, p.get()) == 1,
            "EVP_PKEY_fromdata failed");
    return pkey(key);
}

pkey read_public_pem(const std::string& path) {
    const bio in(BIO_new_file(path.c_str(), "r"));
    // A file that can't be opened and one that holds no public key both end as null, so callers
    // must test the result.
    return pkey(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

pkey read_private_pem(const std::string& path) {
    const bio in(BIO_new_file(path.c_str(), "r"));
    return pkey(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

bignum key_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    require(EVP_PKEY_get_bn_param(key, name, &bn) == 1, "EVP_PKEY_get_bn_param failed");
    return bignum(bn);
}

std::string to_bytes(const BIGNUM* bn, int size) {
    std::string out(static_cast<std::size_t>(size), '\0');
    // BN_bn2binpad returns -1 if bn needs more than size bytes. With size 3, the number 5 becomes
    // 00 00 05.
    require(BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), size) == size,
            "BN_bn2binpad failed");
    return out;
}

namespace {

// m^e mod n by OpenSSL's raw RSA, in decimal.
std::string raw_encrypt(const EVP_PKEY* key, const BIGNUM* m) {
    const pkey_ctx ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr));
    require(EVP_PKEY_encrypt_init(ctx.get()) == 1, "EVP_PKEY_encrypt_init failed");
    require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0,
            "EVP_PKEY_CTX_set_rsa_padding failed");
    const int size = EVP_PKEY_get_size(key);
    // Without padding, RSA takes input of exactly the modulus length, hence the leading zeros; a
    // number not below the modulus makes the encryption fail.
    const std::string in = to_bytes(m, size);
    std::vector<unsigned char> out(static_cast<std::size_t>(size));
    std::size_t out_size = out.size();
    require(EVP_PKEY_encrypt(ctx.get(), out.data(), &out_size,
                             reinterpret_cast<const unsigned char*>(in.data()), in.size()) == 1,
            "EVP_PKEY_encrypt failed");
    const bignum c(BN_bin2bn(out.data(), static_cast<int>(out_size), nullptr));
    return to_decimal(c.get());
}

} // namespace

std::string expected_file(const EVP_PKEY* key, const std::string& text) {
    return raw_encrypt(key, base128(text).get()) + "\n";
}

std::string to_base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 4 bytes need 4*2+1 = 9. The returned size, 8, leaves the NUL out, and the resize
    // drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(size));
    return text;
}

std::string from_base64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    require(size >= 0, "EVP_DecodeBlock failed: " + text);
    // EVP_DecodeBlock counts the padding as zero bytes.
    const std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
    // "TQ==" decodes to 3 bytes, less 2 of padding, leaving the single byte "M".
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}
