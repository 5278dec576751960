// Blowfish's low-level functions are deprecated in OpenSSL 3, yet they are the one Blowfish that
// libcrypto has outside its legacy provider, and the only one whose state can be re-keyed.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "libcrypto/bcrypt_pbkdf.hpp"

#include <string>

#include <gmpxx.h>
#include <openssl/blowfish.h>
#include <openssl/sha.h>

#include "core/ssh_wire.hpp"

namespace rsaencrypt {

namespace {

constexpr std::size_t hash_size = 32; // bcrypt's hash: eight words
constexpr int expansions = 64;        // of the key schedule in each hash, and encryptions
constexpr std::size_t state_words = BF_ROUNDS + 2 + 4 * 256;

// 2^bits times the arctangent of 1/x, by its series, each term cut to an integer.
mpz_class arctangent_of_inverse(unsigned long x, mp_bitcnt_t bits) {
    mpz_class power = (mpz_class(1) << bits) / x;
    mpz_class sum = power;
    for (unsigned long k = 1; power != 0; ++k) {
        power /= x * x;
        const mpz_class term = power / (2 * k + 1);
        if (k % 2 == 1) {
            sum -= term;
        } else {
            sum += term;
        }
    }
    return sum;
}

// Blowfish's initial P-array and S-boxes, which are the hexadecimal digits of pi after its
// point, in order: computed by Machin's formula, with 64 bits to spare for the terms' cuts,
// rather than copied as a table of a thousand words.
BF_KEY pi_state() {
    constexpr mp_bitcnt_t spare = 64;
    constexpr mp_bitcnt_t bits = state_words * 32 + spare;
    const mpz_class pi = 16 * arctangent_of_inverse(5, bits) - 4 * arctangent_of_inverse(239, bits);
    const mpz_class fraction = (pi - (mpz_class(3) << bits)) >> spare;
    const std::string digits = big_endian(fraction, state_words * 4);
    BF_KEY state;
    BF_LONG* words[] = {state.P, state.S};
    const std::size_t counts[] = {BF_ROUNDS + 2, 4 * 256};
    std::size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        for (std::size_t i = 0; i < counts[part]; ++i, at += 4) {
            BF_LONG word = 0;
            for (std::size_t byte = 0; byte < 4; ++byte) {
                word = word << 8 | static_cast<unsigned char>(digits[at + byte]);
            }
            words[part][i] = word;
        }
    }
    return state;
}

const BF_KEY& initial_state() {
    static const BF_KEY state = pi_state();
    return state;
}

// The next four bytes of data as a big-endian word, read round and round from at.
BF_LONG next_word(std::string_view data, std::size_t& at) {
    BF_LONG word = 0;
    for (int byte = 0; byte < 4; ++byte) {
        word = word << 8 | static_cast<unsigned char>(data[at]);
        at = (at + 1) % data.size();
    }
    return word;
}

// Blowfish's key schedule on the state as it stands: key XORed into the P-array, then each pair
// of the P-array and the S-boxes in turn replaced by the encryption of the pair before, XORed
// first with salt's next two words when there is a salt. BF_set_key is this without a salt on
// pi's state; the expensive schedule keeps the state from one to the next.
void expand(BF_KEY& state, std::string_view key, std::string_view salt) {
    std::size_t at = 0;
    for (BF_LONG& word : state.P) {
        word ^= next_word(key, at);
    }
    at = 0;
    BF_LONG pair[2] = {0, 0};
    const auto replace = [&](BF_LONG* words) {
        if (!salt.empty()) {
            pair[0] ^= next_word(salt, at);
            pair[1] ^= next_word(salt, at);
        }
        BF_encrypt(pair, &state);
        words[0] = pair[0];
        words[1] = pair[1];
    };
    for (std::size_t i = 0; i < BF_ROUNDS + 2; i += 2) {
        replace(&state.P[i]);
    }
    for (std::size_t i = 0; i < 4 * 256; i += 2) {
        replace(&state.S[i]);
    }
    wipe_memory(pair, sizeof pair);
}

secret sha512(std::string_view bytes) {
    secret digest(SHA512_DIGEST_LENGTH, '\0');
    SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// bcrypt's hash of the passphrase's and the salt's digests into out (hash_size bytes): Blowfish
// keyed by both, expensively, encrypts a text of 32 bytes 64 times; its words come out
// little-endian.
void bcrypt_hash(const secret& passphrase, const secret& salt, char* out) {
    BF_KEY state = initial_state();
    expand(state, passphrase, salt);
    for (int i = 0; i < expansions; ++i) {
        expand(state, salt, {});
        expand(state, passphrase, {});
    }
    constexpr std::string_view text = "OxychromaticBlowfishSwatDynamite"; // 32 bytes, no NUL
    BF_LONG words[hash_size / 4];
    std::size_t at = 0;
    for (BF_LONG& word : words) {
        word = next_word(text, at);
    }
    for (int i = 0; i < expansions; ++i) {
        for (std::size_t pair = 0; pair < hash_size / 4; pair += 2) {
            BF_encrypt(&words[pair], &state);
        }
    }
    for (std::size_t i = 0; i < hash_size; ++i) {
        out[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)) & 0xff);
    }
    wipe_memory(&state, sizeof state);
    wipe_memory(words, sizeof words);
}

} // namespace

std::optional<secret> bcrypt_pbkdf(std::string_view passphrase, std::string_view salt,
                                   std::uint32_t rounds, std::size_t size) {
    if (passphrase.empty() || salt.empty() || rounds == 0 || size == 0 ||
        size > bcrypt_pbkdf_max_size) {
        return std::nullopt;
    }
    // Block b gives the bytes b, b + stride, b + 2 stride, ... of the output.
    const std::size_t stride = (size + hash_size - 1) / hash_size;
    const secret passphrase_digest = sha512(passphrase);
    secret key(size, '\0');
    std::string counted(salt);
    for (std::size_t block = 0; block < stride; ++block) {
        counted.replace(salt.size(), std::string::npos,
                        ssh_uint32(static_cast<std::uint32_t>(block + 1)));
        secret hash(hash_size, '\0');
        bcrypt_hash(passphrase_digest, sha512(counted), hash.data());
        secret sum = hash;
        for (std::uint32_t round = 1; round < rounds; ++round) {
            bcrypt_hash(passphrase_digest, sha512(hash), hash.data());
            for (std::size_t i = 0; i < hash_size; ++i) {
                sum[i] ^= hash[i];
            }
        }
        for (std::size_t i = 0; i * stride + block < size; ++i) {
            key[i * stride + block] = sum[i];
        }
    }
    return key;
}

} // namespace rsaencrypt
