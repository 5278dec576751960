#include "libcrypto/rsa_key.hpp"

#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/ssh_wire.hpp"
#include "io/terminal.hpp"
#include "libcrypto/handles.hpp"
#include "libcrypto/openssh_key.hpp"

namespace rsaencrypt {

namespace {

using param_bld = std::unique_ptr<OSSL_PARAM_BLD, freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
// OpenSSL 3.0 has no OSSL_PARAM_clear_free: the numbers are zeroed by wipe_freed_memory's free.
using params = std::unique_ptr<OSSL_PARAM, freer<OSSL_PARAM, OSSL_PARAM_free>>;

// Zero stands for failure, which no RSA modulus or public exponent can be. libcrypto allocates the
// BIGNUM because bn starts null, so it is owned here and freed after the conversion.
mpz_class bn_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        return 0;
    }
    const bignum owned(bn);
    return to_mpz(bn);
}

// The pointer leads into the BIO's own buffer, so the text is copied out while the BIO still
// lives.
std::string bio_text(BIO* b) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(b, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Where an encrypted key's passphrase comes from: the caller (a passphrase file), or else
// libcrypto's own prompt, but only on a terminal: without one, it would read standard input
// unasked. Records whether a passphrase was wanted at all.
struct passphrase_source {
    std::optional<std::string_view> given;
    bool wanted = false;
    int too_long_for = 0; // the size libcrypto's reader takes, when the given one is longer
};

// libcrypto calls this with a buffer of size bytes and takes the returned length, so no
// terminating null is written; -1 makes the read fail. data must be the passphrase_source given to
// the PEM reader.
int supply_passphrase(char* buffer, int size, int writing, void* data) {
    passphrase_source& source = *static_cast<passphrase_source*>(data);
    source.wanted = true;
    if (source.given) {
        // A passphrase of exactly size bytes still fits. A longer one is refused rather than cut,
        // since a cut one would only look like a wrong passphrase.
        if (source.given->size() > static_cast<std::size_t>(size)) {
            source.too_long_for = size;
            return -1;
        }
        source.given->copy(buffer, source.given->size());
        return static_cast<int>(source.given->size());
    }
    if (!has_terminal()) {
        return -1;
    }
    // On Windows the program asks itself, with echo off and in UTF-8; elsewhere libcrypto's
    // own prompt on the terminal does so.
    const int length = console_passphrase("Enter PEM pass phrase:", buffer, size);
    // The last argument must be null: PEM_def_callback takes anything else as the passphrase
    // itself instead of prompting.
    return length >= 0 ? length : PEM_def_callback(buffer, size, writing, nullptr);
}

// A public key given for the private one, PEM or OpenSSH's line: the likeliest mistake, named
// as such rather than as a PEM file that libcrypto cannot read.
bool public_key_only(std::string_view text) {
    // Any private block wins, so a file with both a private and a public block goes on to the PEM
    // reader.
    return text.find("PRIVATE KEY-----") == std::string_view::npos &&
           (text.find(" PUBLIC KEY-----") != std::string_view::npos || parse_ssh_public_line(text));
}

// The numbers of an RSA key that libcrypto holds, or why not.
private_key_result numbers_of(const EVP_PKEY* key, const std::string& name) {
    rsa_private_numbers numbers;
    const std::pair<mpz_class*, const char*> fields[] = {
        {&numbers.n, OSSL_PKEY_PARAM_RSA_N},
        {&numbers.e, OSSL_PKEY_PARAM_RSA_E},
        {&numbers.d, OSSL_PKEY_PARAM_RSA_D},
        {&numbers.p, OSSL_PKEY_PARAM_RSA_FACTOR1},
        {&numbers.q, OSSL_PKEY_PARAM_RSA_FACTOR2},
        {&numbers.dp, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {&numbers.dq, OSSL_PKEY_PARAM_RSA_EXPONENT2},
        {&numbers.qinv, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    for (const auto& [number, field] : fields) {
        *number = bn_param(key, field); // 0, which no key has, when it is missing
    }
    // libcrypto names ten primes at most; prime i has its exponent i and its coefficient i - 1.
    for (int i = 3; i <= 10; ++i) {
        const std::string at = std::to_string(i);
        mpz_class r = bn_param(key, (OSSL_PKEY_PARAM_RSA_FACTOR + at).c_str());
        if (r == 0) {
            break;
        }
        numbers.others.push_back(
            {std::move(r), bn_param(key, (OSSL_PKEY_PARAM_RSA_EXPONENT + at).c_str()),
             bn_param(key, (OSSL_PKEY_PARAM_RSA_COEFFICIENT + std::to_string(i - 1)).c_str())});
    }
    return checked_key(std::move(numbers), name);
}

// A key in any other PEM form, encrypted ones included, by libcrypto's reader.
private_key_result libcrypto_key(std::string_view pem, const std::string& name,
                                 std::optional<std::string_view> passphrase) {
    const bio in = memory_bio(pem);
    passphrase_source source{passphrase};
    rsa_key key(PEM_read_bio_PrivateKey(in.get(), nullptr, supply_passphrase, &source));
    if (!key && source.too_long_for > 0) {
        return refused<private_key_result>(
            "cannot use " + name + ": the passphrase is longer than the " +
            std::to_string(source.too_long_for) + " bytes that libcrypto's PEM reader takes");
    }
    if (!key && source.wanted && !passphrase && !has_terminal()) {
        return refused<private_key_result>(name + " needs a passphrase; run it on a terminal");
    }
    if (!key) {
        return refused<private_key_result>("cannot use " + name +
                                           ": not a PEM private key, or a wrong passphrase");
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return refused<private_key_result>("cannot use " + name + ": not an RSA key");
    }
    return numbers_of(key.get(), name);
}

// The passphrase of an OpenSSH key, typed on the terminal with echo off after a prompt that
// names its file: on Windows the console's own, elsewhere libcrypto's prompt on /dev/tty.
std::optional<secret> typed_passphrase(const std::string& name) {
    const std::string prompt = "Enter passphrase for " + name + ": ";
    constexpr int most = 1024; // as libcrypto's PEM prompt takes
    secret typed(most + 1, '\0');
    int length = console_passphrase(prompt.c_str(), typed.data(), most);
    if (length < 0) {
        if (EVP_read_pw_string(typed.data(), most, prompt.c_str(), 0) != 0) {
            return std::nullopt;
        }
        length = static_cast<int>(std::strlen(typed.c_str()));
    }
    typed.resize(static_cast<std::size_t>(length));
    return typed;
}

private_key_result parse_private_key(std::string_view pem, const std::string& name,
                                     std::optional<std::string_view> passphrase) {
    if (pem.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return refused<private_key_result>("cannot use " + name + ": it holds no key");
    }
    if (public_key_only(pem)) {
        return refused<private_key_result>(name +
                                           " is a public key; rsadecrypt needs the private key");
    }
    if (std::optional<rsa_private_numbers> numbers = unencrypted_pem_numbers(pem)) {
        return checked_key(std::move(numbers), name);
    }
    // Only here: clearing the errors of a libcrypto not yet used would set it up.
    private_key_result result = libcrypto_key(pem, name, passphrase);
    ERR_clear_error();
    return result;
}

} // namespace

rsa_key generate_rsa_key(int bits, unsigned long e) {
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const bignum exponent(BN_new());
    EVP_PKEY* key = nullptr;
    // The chain stops at the first failure, and key is filled only by its last step, so nothing
    // but the handles needs freeing on the way out.
    if (!ctx || !exponent || BN_set_word(exponent.get(), e) != 1 ||
        EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return rsa_key(key);
}

std::string private_key_pem(const EVP_PKEY* key) {
    // A secure-memory BIO keeps the private text in libcrypto's secure heap when one is set up.
    // The null cipher below leaves the PEM unencrypted.
    const bio out(BIO_new(BIO_s_secmem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bio_text(out.get());
}

std::string public_key_pem(const EVP_PKEY* key) {
    const bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1) {
        return {};
    }
    return bio_text(out.get());
}

private_key_file::private_key_file(const std::string& path) : name_(quoted(path)) {
    if (const int error = read_key_text(path, text_)) {
        error_ = cannot("read", path, error);
    } else if (text_.find(openssh_private_begin) != std::string::npos) {
        openssh_ = read_openssh_private_key(text_, name_);
        error_ = openssh_->key.error;
    }
}

std::optional<rsa_public_numbers> private_key_file::locked_public_key() const {
    if (openssh_ && openssh_->locked) {
        return openssh_->locked->public_key;
    }
    return std::nullopt;
}

private_key_result private_key_file::open(const secret* passphrase) const {
    if (!error_.empty()) {
        return refused<private_key_result>(error_);
    }
    if (!openssh_) {
        return parse_private_key(
            text_, name_, passphrase ? std::optional<std::string_view>(*passphrase) : std::nullopt);
    }
    if (!openssh_->locked) {
        return openssh_->key;
    }
    const auto unlocked = [this](std::string_view with) {
        private_key_result result = unlock_openssh_private_key(*openssh_->locked, with, name_);
        ERR_clear_error();
        return result;
    };
    if (passphrase) {
        return unlocked(*passphrase);
    }
    if (!has_terminal()) {
        return refused<private_key_result>(name_ + " needs a passphrase; run it on a terminal");
    }
    const std::optional<secret> typed = typed_passphrase(name_);
    if (!typed) {
        return refused<private_key_result>("cannot read the passphrase of " + name_ +
                                           " on the terminal");
    }
    return unlocked(*typed);
}

private_key_result read_private_key(const std::string& path, const secret* passphrase) {
    return private_key_file(path).open(passphrase);
}

mpz_class modulus(const EVP_PKEY* key) {
    return bn_param(key, OSSL_PKEY_PARAM_RSA_N);
}

mpz_class public_exponent(const EVP_PKEY* key) {
    return bn_param(key, OSSL_PKEY_PARAM_RSA_E);
}

rsa_key rsa_key_from(const std::vector<std::pair<const char*, mpz_class>>& numbers, int selection) {
    const param_bld build(OSSL_PARAM_BLD_new());
    if (!build) {
        return nullptr;
    }
    // The builder keeps pointers to the numbers until the parameters are made.
    std::vector<bignum> held;
    for (const auto& [name, value] : numbers) {
        // Growing the vector moves the handles but not the BIGNUMs they own, so the builder's
        // pointers stay good.
        held.push_back(to_bignum(value));
        if (!held.back() || OSSL_PARAM_BLD_push_BN(build.get(), name, held.back().get()) != 1) {
            return nullptr;
        }
    }
    const params list(OSSL_PARAM_BLD_to_param(build.get()));
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // selection tells libcrypto which parts to import, such as EVP_PKEY_PUBLIC_KEY for n and e
    // alone.
    if (!list || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, list.get()) != 1) {
        return nullptr;
    }
    return rsa_key(key);
}

rsa_key public_key_from(const mpz_class& n, const mpz_class& e) {
    return rsa_key_from({{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}},
                        EVP_PKEY_PUBLIC_KEY);
}

std::string fingerprint(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null, libcrypto allocates the encoding, which is freed below whether or not the
    // digest succeeded.
    const int size = i2d_PUBKEY(key, &der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    const bool done = size > 0 && EVP_Digest(der, static_cast<std::size_t>(size), digest,
                                             &digest_size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    std::string hex;
    for (unsigned int i = 0; done && i < digest_size; ++i) {
        // High half first: the byte 0x3a adds "3", then "a". The 32 bytes of SHA-256 make 64
        // characters.
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 15];
    }
    return hex;
}

} // namespace rsaencrypt
