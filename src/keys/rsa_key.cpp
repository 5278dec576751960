/*
 * Generates, reads and writes RSA keys and encrypts, decrypts and fingerprints with them through
 * libcrypto. Both readers pass through read_key, which loads the text, gives it to a parser and
 * wipes it; a refusal comes back as a null key with a reason worded for an error line. Numbers are
 * checked as GMP integers, which reach libcrypto and return through to_bignum and to_mpz. The
 * other functions report failure by a null key, an empty string or nullopt, and the caller has to
 * test for it.
 */
#include "rsa_key.hpp"

#include <vector>

#include "input_file.hpp"
#include "report.hpp"
#include "terminal.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// The free function is part of the type, so the pointer carries no extra state. It must return
// void, which is why a BIO uses BIO_free_all: BIO_free returns int.
template <typename T, void (*Free)(T*)> struct freer {
    void operator()(T* p) const { Free(p); }
};
using bignum = std::unique_ptr<BIGNUM, freer<BIGNUM, BN_free>>;
using bio = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using pkey_ctx = std::unique_ptr<EVP_PKEY_CTX, freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using param_bld = std::unique_ptr<OSSL_PARAM_BLD, freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using params = std::unique_ptr<OSSL_PARAM, freer<OSSL_PARAM, OSSL_PARAM_free>>;
using decoder_ctx =
    std::unique_ptr<OSSL_DECODER_CTX, freer<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;

// Big numbers cross between GMP and OpenSSL as hexadecimal text.
bignum to_bignum(const mpz_class& value) {
    // Starting from null makes BN_hex2bn allocate the number. It stays null on failure, which
    // callers test for.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, value.get_str(16).c_str());
    return bignum(bn);
}

mpz_class to_mpz(const BIGNUM* bn) {
    char* hex = BN_bn2hex(bn);
    mpz_class value(hex, 16);
    // The digits are already converted, and the text came from libcrypto's allocator, so it goes
    // back there.
    OPENSSL_free(hex);
    return value;
}

// Gives 0 when the key lacks the parameter. parse_public_key then refuses the key by itself: with
// n at 0 no exponent is below the modulus, and an e of 0 is even.
mpz_class bn_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        return 0;
    }
    const bignum owned(bn);
    return to_mpz(bn);
}

bio memory_bio(const std::string& text) {
    // The BIO reads straight from text without copying it, so text must outlive the BIO and stay
    // unchanged.
    return bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bio_text(BIO* b) {
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied out before the caller frees
    // it.
    const long size = BIO_get_mem_data(b, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// How many PEM blocks the text holds, and whether any is labelled as a private key. The
// blocks' contents are wiped as they are passed over.
struct pem_blocks {
    int count = 0;
    bool any_private = false;
};

pem_blocks scan_pem_blocks(const std::string& pem) {
    const bio in = memory_bio(pem);
    pem_blocks found;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    while (PEM_read_bio(in.get(), &name, &header, &data, &size) == 1) {
        ++found.count;
        // The search is by substring, so "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" both match.
        found.any_private =
            found.any_private || std::string(name).find("PRIVATE") != std::string::npos;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<std::size_t>(size));
    }
    // Running out of blocks ends the loop with an error on libcrypto's queue; it is expected here
    // and must not be taken for a later call's.
    ERR_clear_error();
    return found;
}

key_result refused(std::string reason) {
    return {nullptr, std::move(reason)};
}

// Where an encrypted key's passphrase comes from: the caller (a passphrase file), or else
// libcrypto's own prompt, but only on a terminal: without one, it would read standard input
// unasked. Records whether a passphrase was wanted at all.
struct passphrase_source {
    const std::string* given;
    bool wanted = false;
};

// Called by libcrypto only when the key is encrypted. It returns the passphrase's length, with no
// NUL needed, or -1 to give up.
int supply_passphrase(char* buffer, int size, int writing, void* data) {
    passphrase_source& source = *static_cast<passphrase_source*>(data);
    source.wanted = true;
    if (source.given != nullptr) {
        // A passphrase that does not fit is refused, not cut: a shortened one would only look like
        // a wrong passphrase.
        if (source.given->size() > static_cast<std::size_t>(size)) {
            return -1;
        }
        source.given->copy(buffer, source.given->size());
        return static_cast<int>(source.given->size());
    }
    return has_terminal() ? PEM_def_callback(buffer, size, writing, nullptr) : -1;
}

key_result parse_private_key(const std::string& pem, const std::string& name,
                             const std::string* passphrase) {
    const bio in = memory_bio(pem);
    passphrase_source source{passphrase};
    rsa_key key(PEM_read_bio_PrivateKey(in.get(), nullptr, supply_passphrase, &source));
    // This case comes before the general refusal, so that a missing terminal is not reported as a
    // bad key. A file that is no key at all leaves wanted false and falls through.
    if (!key && source.wanted && passphrase == nullptr && !has_terminal()) {
        return refused(name + " needs a passphrase; run it on a terminal");
    }
    if (!key) {
        return refused("cannot use " + name + ": not a PEM private key, or a wrong passphrase");
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return refused("cannot use " + name + ": not an RSA key");
    }
    return {std::move(key), {}};
}

// Why e does not make an RSA public key safe for unpadded encryption, or "" when it does: it
// must be odd, at least 65537 (a small e lets a short message be read back by an integer
// root), below 2^256 (NIST SP 800-56B's range; a huge one makes each run take minutes) and
// below n. Large exponents are described by their size, to keep the line short.
std::string exponent_fault(const mpz_class& e, const mpz_class& n) {
    // Counts binary digits: 65537 is 1, fifteen zeros and 1, so 17 bits.
    const std::string bits = std::to_string(e.get_str(2).size());
    // The two upper bounds come first, so the messages further down, which print e in full, have
    // at most 78 digits to show.
    if (e >= n) {
        return "public exponent of " + bits + " bits is not below the modulus";
    }
    if (e >= mpz_class(1) << 256) {
        return "public exponent of " + bits + " bits is too large (below 2^256)";
    }
    if (e % 2 == 0) {
        return "public exponent " + e.get_str() + " is even";
    }
    // An e of 3 gets here, while 4 has already been refused as even.
    if (e < 65537) {
        return "public exponent " + e.get_str() + " is too small for unpadded RSA (at least 65537)";
    }
    return "";
}

key_result parse_public_key(const std::string& pem, const std::string& name, int min_bits) {
    const auto unusable = [&name](const std::string& reason) {
        return refused("cannot use " + name + ": " + reason);
    };
    // The blocks are looked at before any decoding, so that a private key given by mistake gets
    // its own message. That test also precedes the count: a file with both halves is told about
    // the private one.
    const pem_blocks blocks = scan_pem_blocks(pem);
    if (blocks.any_private) {
        return unusable("it holds a private key; give the public key (NAME.pub.pem)");
    }
    if (blocks.count == 0) {
        return unusable("not a PEM file");
    }
    if (blocks.count > 1) {
        return unusable("it holds " + std::to_string(blocks.count) +
                        " PEM blocks; give one public key");
    }

    // The decoder context keeps the address of decoded and fills it in during
    // OSSL_DECODER_from_bio. From then on the key belongs to this function, and rsa_key takes it
    // over below.
    EVP_PKEY* decoded = nullptr;
    const decoder_ctx ctx(OSSL_DECODER_CTX_new_for_pkey(&decoded, "PEM", nullptr, "RSA",
                                                        EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    const bio in = memory_bio(pem);
    if (!ctx || OSSL_DECODER_from_bio(ctx.get(), in.get()) != 1 || decoded == nullptr) {
        return unusable("not an RSA public key");
    }
    rsa_key key(decoded);
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return unusable("not an RSA public key");
    }
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < min_bits) {
        return unusable("a " + std::to_string(bits) + "-bit key; at least " +
                        std::to_string(min_bits) + " bits are needed");
    }
    // Before libcrypto's own check, which refuses an even exponent without saying so.
    if (const std::string fault = exponent_fault(public_exponent(key.get()), modulus(key.get()));
        !fault.empty()) {
        return unusable(fault);
    }
    const pkey_ctx check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return unusable("not a valid RSA public key");
    }
    return {std::move(key), {}};
}

// Reads the PEM file at path and parses it, wiping the text afterwards: it may hold a
// private key, given on purpose or by mistake.
template <typename Parse> key_result read_key(const std::string& path, Parse parse) {
    // 1 << 20 is 1 MiB, which also keeps the size within the int that memory_bio casts to.
    constexpr std::size_t limit = 1 << 20; // far above any key file
    std::string pem;
    if (const int error = read_file(path, pem, limit)) {
        cleanse(pem);
        return refused(cannot("read", path, error));
    }
    // The parsers' BIOs borrow pem, so the wipe has to wait until parse has returned. The quoted
    // path goes in as the name for its messages.
    key_result result = parse(pem, quoted(path));
    cleanse(pem);
    // The reason is already in the result, so libcrypto's queued errors are dropped.
    ERR_clear_error();
    return result;
}

} // namespace

rsa_key generate_rsa_key(int bits, unsigned long e) {
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    const bignum exponent(BN_new());
    EVP_PKEY* key = nullptr;
    // The order matters: the context must be initialised before it takes the size and exponent,
    // and generation comes last. Any failing step ends the chain with key still null. The set1
    // call copies exponent, which stays owned here.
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
    // A secure-memory BIO holds the private text while it is built. The null cipher and passphrase
    // arguments mean that the PEM is written unencrypted.
    const bio out(BIO_new(BIO_s_secmem()));
    if (!out ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return bio_text(out.get());
}

std::string public_key_pem(const EVP_PKEY* key) {
    const bio out(BIO_new(BIO_s_mem()));
    // Writes the general "PUBLIC KEY" form, which read_public_key takes back.
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1) {
        return {};
    }
    return bio_text(out.get());
}

key_result read_private_key(const std::string& path, const std::string* passphrase) {
    // passphrase is captured as a pointer, which is enough because read_key calls the parser
    // before it returns. Null selects the prompt.
    return read_key(path, [passphrase](const std::string& pem, const std::string& name) {
        return parse_private_key(pem, name, passphrase);
    });
}

key_result read_public_key(const std::string& path, int min_bits) {
    return read_key(path, [min_bits](const std::string& pem, const std::string& name) {
        return parse_public_key(pem, name, min_bits);
    });
}

mpz_class modulus(const EVP_PKEY* key) {
    return bn_param(key, OSSL_PKEY_PARAM_RSA_N);
}

mpz_class public_exponent(const EVP_PKEY* key) {
    return bn_param(key, OSSL_PKEY_PARAM_RSA_E);
}

rsa_key public_key_from(const mpz_class& n, const mpz_class& e) {
    const bignum n_bn = to_bignum(n), e_bn = to_bignum(e);
    const param_bld bld(OSSL_PARAM_BLD_new());
    // The builder keeps references to the two numbers, not copies, so n_bn and e_bn must live
    // until OSSL_PARAM_BLD_to_param has run.
    if (!n_bn || !e_bn || !bld ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n_bn.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e_bn.get()) != 1) {
        return nullptr;
    }
    const params p(OSSL_PARAM_BLD_to_param(bld.get()));
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_PUBLIC_KEY says that n and e are all there is, so the result can encrypt but not
    // decrypt.
    if (!p || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, p.get()) != 1) {
        return nullptr;
    }
    return rsa_key(key);
}

namespace {

// A context set up for OAEP with SHA-256 and MGF1-SHA-256, for encrypting or decrypting.
pkey_ctx oaep_context(EVP_PKEY* key, bool encrypting) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Init must come first, and the padding mode before the two digests, which apply only to OAEP.
    // The setters are tested with <= 0 because they can also return negative values.
    if (!ctx ||
        (encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
        return nullptr;
    }
    return ctx;
}

} // namespace

std::size_t oaep_capacity(const EVP_PKEY* key) {
    // k - 2 * hLen - 2, with SHA-256's 32 bytes.
    const int size = EVP_PKEY_get_size(key);
    // A 2048-bit key has 256 bytes and so takes 190 bytes of message. At 66 bytes or fewer nothing
    // fits, and the test keeps the subtraction from going negative.
    return size > 66 ? static_cast<std::size_t>(size - 66) : 0;
}

std::optional<std::string> oaep_encrypt(EVP_PKEY* key, std::string_view message) {
    const pkey_ctx ctx = oaep_context(key, true);
    std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    // On entry size is the room in out, on return the bytes used. A message above oaep_capacity()
    // makes the call fail, which gives nullopt.
    std::size_t size = out.size();
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) != 1) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<std::string> oaep_decrypt(EVP_PKEY* key, std::string_view ciphertext) {
    const pkey_ctx ctx = oaep_context(key, false);
    // The buffer needs the modulus' full size even for a short message; the resize at the end cuts
    // it to the real length.
    std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
    std::size_t size = out.size();
    const bool done =
        ctx && EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                reinterpret_cast<const unsigned char*>(ciphertext.data()),
                                ciphertext.size()) == 1;
    // Cleared on success and failure alike, so callers learn only that decryption failed, not why.
    ERR_clear_error();
    if (!done) {
        // A failed call may have left part of a result in the buffer.
        cleanse(out);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<mpz_class> raw_decrypt(EVP_PKEY* key, const mpz_class& ciphertext) {
    // Raw RSA takes and gives exactly the modulus' size in bytes, most significant first.
    const auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    std::vector<unsigned char> in(size), out(size);
    const bignum c = to_bignum(ciphertext);
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t out_size = size;
    // BN_bn2binpad fills up with zeros in front: for a 256-byte modulus, a ciphertext of 5 becomes
    // 255 zero bytes and then 05. A number that needs more bytes than the modulus has makes it
    // fail, and so ends in nullopt.
    if (!c || !ctx || BN_bn2binpad(c.get(), in.data(), static_cast<int>(size)) < 0 ||
        EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &out_size, in.data(), size) != 1) {
        return std::nullopt;
    }
    const bignum m(BN_bin2bn(out.data(), static_cast<int>(out_size), nullptr));
    // Wiped before the null test, so that the plaintext bytes go on either path.
    OPENSSL_cleanse(out.data(), out.size());
    if (!m) {
        return std::nullopt;
    }
    return to_mpz(m.get());
}

// Hashes the DER form of the public half with SHA-256, so a private key and its public key give
// the same 64 hex digits. The result is empty when encoding or hashing fails.
std::string fingerprint(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    const bool done = size > 0 && EVP_Digest(der, static_cast<std::size_t>(size), digest,
                                             &digest_size, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    std::string hex;
    for (unsigned int i = 0; done && i < digest_size; ++i) {
        // High half first: the byte 0xa7 gives index 10, "a", then 7, "7".
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 15];
    }
    return hex;
}

void cleanse(std::string& secret) {
    // OPENSSL_cleanse is a wipe that the compiler may not drop as a dead store. It has to precede
    // clear(), after which size() is 0 and nothing would be overwritten.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}
