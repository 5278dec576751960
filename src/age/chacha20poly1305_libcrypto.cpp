#include "age/chacha20poly1305.hpp"

#include <cstdint>

#include <openssl/crypto.h>

#include "core/bytes.hpp"
#include "core/secret.hpp"

// libcrypto's ChaCha20 and Poly1305 cores, which its EVP cipher runs on (AVX2 where the CPU has
// it). They are declared in its own source (crypto/chacha.h, crypto/poly1305.h), not in the
// headers it installs, and libcrypto.so does not export them: they come from libcrypto.a, which
// then brings only them and its CPU detection, set up as the program starts. The tests hold
// them to libsodium's cipher and RFC 8439.
extern "C" {
// counter: the block counter, then the nonce, as little-endian words; in may be out.
void ChaCha20_ctr32(unsigned char* out, const unsigned char* in, std::size_t size,
                    const unsigned int key[8], const unsigned int counter[4]);
std::size_t Poly1305_ctx_size(void);
void Poly1305_Init(void* state, const unsigned char key[32]);
void Poly1305_Update(void* state, const unsigned char* in, std::size_t size);
void Poly1305_Final(void* state, unsigned char tag[16]);
}

namespace rsaencrypt::age {

namespace {

unsigned int little_endian_word(const char* at) {
    const auto* b = bytes(at);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned int>(b[3]) << 24;
}

// One chunk's key and nonce as ChaCha20 takes them, and its Poly1305 state under the key that
// block 0 gives (RFC 8439, 2.6); all of it wiped when the chunk is done.
class chunk_cipher {
  public:
    chunk_cipher(std::string_view key, std::string_view nonce) : mac_(Poly1305_ctx_size(), '\0') {
        for (int i = 0; i < 8; ++i) {
            key_[i] = little_endian_word(key.data() + 4 * i);
        }
        for (int i = 0; i < 3; ++i) {
            counter_[i + 1] = little_endian_word(nonce.data() + 4 * i);
        }
        unsigned char block[64] = {};
        ChaCha20_ctr32(block, block, sizeof block, key_, counter_);
        Poly1305_Init(mac_.data(), block);
        wipe_memory(block, sizeof block);
        counter_[0] = 1;
    }
    ~chunk_cipher() {
        wipe_memory(key_, sizeof key_);
        wipe_memory(counter_, sizeof counter_);
    }
    chunk_cipher(const chunk_cipher&) = delete;
    chunk_cipher& operator=(const chunk_cipher&) = delete;

    // The text XORed with the key stream from block 1.
    void crypt(const char* in, std::size_t size, char* out) {
        ChaCha20_ctr32(bytes(out), bytes(in), size, key_, counter_);
    }

    // The tag of a ciphertext with no associated data: the text padded to 16 bytes, then the
    // two lengths as 64-bit little-endian numbers.
    void tag(const char* text, std::size_t size, unsigned char* out) {
        static const unsigned char zeros[16] = {};
        Poly1305_Update(mac_.data(), bytes(text), size);
        Poly1305_Update(mac_.data(), zeros, (16 - size % 16) % 16);
        unsigned char lengths[16] = {};
        for (int i = 0; i < 8; ++i) {
            lengths[8 + i] = static_cast<unsigned char>(std::uint64_t{size} >> (8 * i));
        }
        Poly1305_Update(mac_.data(), lengths, sizeof lengths);
        Poly1305_Final(mac_.data(), out);
    }

  private:
    unsigned int key_[8] = {};
    unsigned int counter_[4] = {};
    secret mac_;
};

void seal_text(std::string_view key, std::string_view nonce, std::string_view plaintext,
               char* out) {
    chunk_cipher chunk(key, nonce);
    chunk.crypt(plaintext.data(), plaintext.size(), out);
    chunk.tag(out, plaintext.size(), bytes(out) + plaintext.size());
}

bool open_text(std::string_view key, std::string_view nonce, std::string_view ciphertext,
               char* out) {
    if (ciphertext.size() < tag_size) {
        return false;
    }
    // Nothing is decrypted unless the tag holds, compared in constant time.
    const std::size_t size = ciphertext.size() - tag_size;
    chunk_cipher chunk(key, nonce);
    unsigned char tag[tag_size];
    chunk.tag(ciphertext.data(), size, tag);
    if (CRYPTO_memcmp(tag, ciphertext.data() + size, tag_size) != 0) {
        return false;
    }
    chunk.crypt(ciphertext.data(), size, out);
    return true;
}

} // namespace

const aead_cipher chacha20poly1305_libcrypto{"libcrypto", seal_text, open_text};

} // namespace rsaencrypt::age
