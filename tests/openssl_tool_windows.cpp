/*
 * Does the same jobs through libcrypto calls in the test's own process. Keys are read from PEM
 * files into owning handles, used through an EVP_PKEY_CTX, and results go to a file or back as
 * bytes. A context must be initialised for its operation before padding or digests are set on it,
 * and those must be set before the operation runs. Failed calls go to require, except in
 * openssl_rsa_check, which turns them into false.
 */
#include "openssl_tool.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "process.hpp"
#include "reference.hpp"

namespace {

using bio = std::unique_ptr<BIO, openssl_deleter<BIO, BIO_free_all>>;

// Writes PKCS#8 PEM. A null cipher leaves the key unencrypted and the passphrase unused; otherwise
// the key is encrypted under the passphrase.
void write_private_pem(const std::string& path, const EVP_PKEY* key, const EVP_CIPHER* cipher,
                       const std::string& passphrase) {
    const bio out(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_PKCS8PrivateKey(out.get(), key, cipher, passphrase.data(),
                                          static_cast<int>(passphrase.size()), nullptr,
                                          nullptr) == 1,
            "PEM_write_bio_PKCS8PrivateKey failed");
    char* data = nullptr;
    // data points into the BIO's own memory, so the bytes have to be copied into a string while
    // out still lives.
    const long size = BIO_get_mem_data(out.get(), &data);
    write_file(path, std::string(data, static_cast<std::size_t>(size)), 0600);
}

} // namespace

void openssl_genpkey(const std::string& out, const std::vector<std::string>& options) {
    // -algorithm NAME, then -pkeyopt NAME:VALUE, each as libcrypto's control strings.
    require(options.size() >= 2U, "openssl_genpkey takes -algorithm NAME and -pkeyopt NAME:VALUE");
    require(options[0] == "-algorithm",
            "openssl_genpkey takes -algorithm NAME and -pkeyopt NAME:VALUE");
    const pkey_ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, options[1].c_str(), nullptr));
    require(static_cast<bool>(ctx), "EVP_PKEY_CTX_new_from_name failed");
    require(EVP_PKEY_keygen_init(ctx.get()) == 1, "EVP_PKEY_keygen_init failed");
    for (std::size_t i = 2; i + 1 < options.size(); i += 2) {
        require(options[i] == "-pkeyopt",
                "openssl_genpkey takes -algorithm NAME and -pkeyopt NAME:VALUE");
        const std::string& option = options[i + 1];
        // Splits at the first colon: rsa_keygen_bits:3072 gives the name rsa_keygen_bits and the
        // value 3072.
        const std::size_t colon = option.find(':');
        // Failure can be 0 or negative, -2 for an option the algorithm doesn't know, so the test
        // is for more than 0 and not for nonzero.
        require(EVP_PKEY_CTX_ctrl_str(ctx.get(), option.substr(0, colon).c_str(),
                                      option.substr(colon + 1).c_str()) > 0,
                "EVP_PKEY_CTX_ctrl_str failed: " + option);
    }
    // Must start as null: EVP_PKEY_generate then allocates a new key and stores it here.
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_generate(ctx.get(), &key) == 1, "EVP_PKEY_generate failed");
    // Takes ownership, so the key is freed when the function ends; key remains usable until then.
    const pkey owned(key);
    write_private_pem(out, key, nullptr, "");
}

void openssl_public_half(const std::string& private_key, const std::string& out) {
    const pkey key = read_private_pem(private_key);
    require(static_cast<bool>(key), "cannot read the private key");
    write_public_pem(out, key.get());
}

// AES-256 in CBC mode, the cipher that the command's -aes256 option stands for.
void openssl_lock(const std::string& private_key, const std::string& out,
                  const std::string& passphrase) {
    const pkey key = read_private_pem(private_key);
    require(static_cast<bool>(key), "cannot read the private key");
    write_private_pem(out, key.get(), EVP_aes_256_cbc(), passphrase);
}

// Nothing is changed but the form: whatever PEM form read_private_pem accepts comes out as
// unencrypted PKCS#8.
void openssl_pkcs8(const std::string& private_key, const std::string& out) {
    const pkey key = read_private_pem(private_key);
    require(static_cast<bool>(key), "cannot read the private key");
    write_private_pem(out, key.get(), nullptr, "");
}

// A key that can't be read gives a null context, and so false, the same answer as a key that fails
// the check.
bool openssl_rsa_check(const std::string& private_key) {
    const pkey key = read_private_pem(private_key);
    const pkey_ctx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    const bool valid = ctx && EVP_PKEY_check(ctx.get()) == 1;
    // A failed read or check leaves entries in the thread's error queue, where later code could
    // take them for its own.
    ERR_clear_error();
    return valid;
}

std::string openssl_raw_decrypt(const std::string& private_key, const std::string& in) {
    const pkey key = read_private_pem(private_key);
    const std::string c = read_bytes(in);
    const pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Raw RSA takes and gives blocks as long as the modulus, so a buffer of the ciphertext's size
    // holds the result, leading zeros included.
    std::string m(c.size(), '\0');
    // Goes in as the room in m and comes back as the number of bytes written, which the resize
    // below uses.
    std::size_t size = m.size();
    require(EVP_PKEY_decrypt_init(ctx.get()) == 1, "EVP_PKEY_decrypt_init failed");
    require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0,
            "EVP_PKEY_CTX_set_rsa_padding failed");
    require(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(m.data()), &size,
                             reinterpret_cast<const unsigned char*>(c.data()), c.size()) == 1,
            "EVP_PKEY_decrypt failed");
    m.resize(size);
    return m;
}

namespace {

// Sets up both directions alike, since OAEP decryption fails unless both digests match those used
// to encrypt. The init call picks the operation and has to come first, because the settings apply
// to the operation chosen.
pkey_ctx oaep_context(EVP_PKEY* key, bool encrypting) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    require((encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1,
            "EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init failed");
    require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) > 0,
            "EVP_PKEY_CTX_set_rsa_padding failed");
    require(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) > 0,
            "EVP_PKEY_CTX_set_rsa_oaep_md failed");
    require(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) > 0,
            "EVP_PKEY_CTX_set_rsa_mgf1_md failed");
    return ctx;
}

} // namespace

void openssl_oaep_encrypt(const std::string& public_key, const std::string& in,
                          const std::string& out) {
    const pkey key = read_public_pem(public_key);
    require(static_cast<bool>(key), "cannot read the private key");
    const std::string m = read_bytes(in);
    const pkey_ctx ctx = oaep_context(key.get(), true);
    // An RSA ciphertext is as long as the modulus: 384 bytes for 3072 bits. With SHA-256, OAEP
    // uses 2 * 32 + 2 = 66 of them, so a longer message than 318 bytes makes the encryption fail.
    std::string c(static_cast<std::size_t>(EVP_PKEY_get_size(key.get())), '\0');
    std::size_t size = c.size();
    require(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(c.data()), &size,
                             reinterpret_cast<const unsigned char*>(m.data()), m.size()) == 1,
            "EVP_PKEY_encrypt failed");
    write_file(out, c.substr(0, size), 0644);
}

std::string openssl_oaep_decrypt(const std::string& private_key, const std::string& in) {
    const pkey key = read_private_pem(private_key);
    const std::string c = read_bytes(in);
    const pkey_ctx ctx = oaep_context(key.get(), false);
    // Room for a whole modulus, though the message is shorter; the true length is known only after
    // decrypting, and m is then cut to it.
    std::string m(c.size(), '\0');
    std::size_t size = m.size();
    require(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(m.data()), &size,
                             reinterpret_cast<const unsigned char*>(c.data()), c.size()) == 1,
            "EVP_PKEY_decrypt failed");
    m.resize(size);
    return m;
}

std::string openssl_fingerprint(const std::string&, const std::string&) {
    return "";
}
