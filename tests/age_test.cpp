// The age library's own code against published vectors and libcrypto: HKDF (RFC 5869), the
// OAEP encoding (opened by libcrypto under the label) and decoding (of blocks composed with
// libcrypto's SHA-256) and the armor's form and strictness. The
// whole format is checked against the stock age command in age_interop.cmake.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "age/armor.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"
#include "age/x25519.hpp"
#include "age_reference.hpp"
#include "core/base64.hpp"
#include "reference.hpp"

namespace rsaencrypt::age {
namespace {

// Checks each age primitive against something computed apart from it: fixed digests for HKDF,
// libcrypto opening what the library seals, and hand-composed OAEP blocks for the library to
// decode. sha256_of feeds oaep_block, whose output drives the decoding table, while x25519_unwrap
// plays the recipient for stanzas that x25519_wrap makes. Armor goes the other way round, from the
// library's writer into its reader. The tests share no data, but each runs on the Age fixture,
// which starts the primitives first.
std::string hex(std::string_view bytes) {
    std::string out;
    for (const char byte : bytes) {
        // The high nibble goes first. Without the cast, a byte such as 0xf0 would be negative
        // where char is signed, and the shift would index before the start of the digits.
        out += "0123456789abcdef"[static_cast<unsigned char>(byte) >> 4];
        out += "0123456789abcdef"[static_cast<unsigned char>(byte) & 15];
    }
    return out;
}

std::string bytes_from_hex(const std::string& text) {
    std::string out;
    // Two digits make one byte, so "0b0c" gives 0x0b and 0x0c. The text needs an even length, as a
    // lone last digit would be read as a byte of its own.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

class Age : public testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on primitives
    // that did not start.
    void SetUp() override { ASSERT_TRUE(start_primitives()); }
};

// RFC 5869, appendix A, test cases 1 and 3 (SHA-256): the first 32 bytes of their OKM.
TEST_F(Age, HkdfMatchesTheRfcVectors) {
    const std::string ikm(22, '\x0b');
    // The input key comes first, then the 13-byte salt, then the 10-byte info; swapping the last
    // two gives another key.
    EXPECT_EQ(hex(hkdf_sha256(ikm, bytes_from_hex("000102030405060708090a0b0c"),
                              bytes_from_hex("f0f1f2f3f4f5f6f7f8f9"))),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
    // Empty salt and info must be accepted as they are. HMAC pads a short key with zeros, so an
    // empty salt acts as 32 zero bytes.
    EXPECT_EQ(hex(hkdf_sha256(ikm, "", "")),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

// What the OAEP encoding makes, libcrypto opens under the same label, for the shortest and
// longest messages; one byte more does not fit.
TEST_F(Age, OaepEncryptionOpensWithLibcryptoUnderTheLabel) {
    // 2048 bits make a modulus of 256 bytes, which the sizes below rely on.
    const pkey key(EVP_RSA_gen(2048));
    ASSERT_TRUE(key);
    const rsa_public_numbers numbers{mpz_class(to_decimal(key_param(key.get(), "n").get())),
                                     mpz_class(to_decimal(key_param(key.get(), "e").get()))};
    // OAEP with SHA-256 spends 66 bytes of the block: two 32-byte hash lengths, the first byte and
    // the 0x01 before the message. That leaves 256 - 66 = 190 for the longest message.
    for (const std::string& message :
         {std::string(), std::string(16, 'k'), std::string(256 - 66, 'x')}) {
        const std::optional<std::string> sealed = rsa_oaep_encrypt(numbers, message, ssh_rsa_label);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(sealed->size(), 256U);
        const pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        // The padding mode has to be set before the OAEP digests and label, which libcrypto
        // accepts only in that mode. The digest is named because libcrypto's default for OAEP is
        // SHA-1.
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256());
        // The context takes ownership of the label and frees it, so it gets a heap copy and not
        // the constant itself. The length leaves out the terminating zero, which would otherwise
        // be hashed as part of the label.
        EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), OPENSSL_strdup(ssh_rsa_label),
                                         sizeof ssh_rsa_label - 1);
        std::string out(256, '\0');
        // Goes in as the room in the buffer and comes back as the length of the message, which the
        // comparison below cuts to.
        std::size_t size = out.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                                   reinterpret_cast<const unsigned char*>(sealed->data()),
                                   sealed->size()),
                  1);
        EXPECT_EQ(out.substr(0, size), message);
    }
    // 256 - 65 = 191 bytes, one past the limit.
    EXPECT_FALSE(rsa_oaep_encrypt(numbers, std::string(256 - 65, 'x'), ssh_rsa_label));
}

std::string sha256_of(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// RFC 8017's encoding (7.1.1) of db under seed, by libcrypto's SHA-256: first ||
// seed ^ MGF1(maskedDB) || db ^ MGF1(seed), whatever db holds.
std::string oaep_block(char first, const std::string& seed, std::string db) {
    // MGF1 XORed onto data in place: block number n of the mask is SHA-256 of from followed by n
    // as four big-endian bytes. A DB of 223 bytes takes seven hashes, the last used for 31 bytes
    // only.
    const auto mask = [](const std::string& from, std::string& data) {
        for (std::uint32_t counter = 0; counter * 32 < data.size(); ++counter) {
            const std::string count{static_cast<char>(counter >> 24),
                                    static_cast<char>(counter >> 16),
                                    static_cast<char>(counter >> 8), static_cast<char>(counter)};
            const std::string block = sha256_of(from + count);
            for (std::size_t i = 0; i < 32 && counter * 32 + i < data.size(); ++i) {
                data[counter * 32 + i] ^= block[i];
            }
        }
    };
    std::string masked_seed = seed;
    // The order matters: the DB is masked under the clear seed, then the seed under the DB already
    // masked. A decoder undoes the two steps in reverse.
    mask(seed, db);
    mask(db, masked_seed);
    return first + masked_seed + db;
}

// Blocks of 256 bytes, each DB = lHash || PS || 0x01 || M composed by the test, open to M; a
// block with any fault, nothing.
// The recipient's side of an X25519 stanza, with libcrypto's X25519 and ChaCha20-Poly1305: the
// file key, or nothing when it does not open.
std::optional<std::string> x25519_unwrap(const pkey& identity, const stanza& wrapped) {
    // at() throws on a stanza with fewer than two arguments, so arguments[0] exists by the time it
    // is read below.
    const std::optional<std::string> share =
        base64_decode(wrapped.arguments.at(1), base64_padding::unpadded);
    // A body of 32 bytes is the 16-byte file key and its 16-byte tag.
    if (wrapped.arguments[0] != "X25519" || !share || share->size() != 32 ||
        wrapped.body.size() != 32) {
        return std::nullopt;
    }
    const auto* share_bytes = reinterpret_cast<const unsigned char*>(share->data());
    const pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, share_bytes, 32));
    const pkey_ctx ctx(EVP_PKEY_CTX_new(identity.get(), nullptr));
    std::string shared(32, '\0');
    std::size_t size = shared.size();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &size) != 1) {
        return std::nullopt;
    }
    std::string mine(32, '\0');
    size = mine.size();
    EVP_PKEY_get_raw_public_key(identity.get(), reinterpret_cast<unsigned char*>(mine.data()),
                                &size);
    // The salt is the stanza's share followed by the identity's own public key. The wrapping side
    // must join them in the same order, or the derived key differs and the tag fails.
    const std::string key = reference::hkdf(shared, *share + mine, x25519_label);
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    // A fixed nonce is enough because each stanza has a fresh share, and so a key that seals one
    // message.
    const unsigned char nonce[12] = {};
    std::string out(16, '\0');
    int written = 0;
    std::string tag = wrapped.body.substr(16);
    // The steps stop at the first failure. The tag must be set before the final call, which is
    // where it is checked, so the bytes in out count for nothing until the whole chain holds.
    const bool opened =
        EVP_DecryptInit_ex(cipher, EVP_chacha20_poly1305(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
        EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(wrapped.body.data()), 16) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(out.data()) + written,
                            &written) == 1;
    // Freed here on success and failure alike, which is why the result is kept in a flag first.
    EVP_CIPHER_CTX_free(cipher);
    return opened ? std::optional<std::string>(out) : std::nullopt;
}

// A stanza made for an identity opens with libcrypto to the file key, each with a share of its
// own; a low-order share (0, 1: every shared secret zero) is refused.
TEST_F(Age, X25519StanzaOpensWithLibcryptoAndLowOrderSharesAreRefused) {
    const pkey identity(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    x25519_share recipient{};
    std::size_t size = recipient.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(identity.get(), recipient.data(), &size), 1);
    const std::optional<stanza> first = x25519_wrap(recipient, reference::file_key);
    // The same recipient and file key again: only the share can make the two stanzas differ, so a
    // reused ephemeral key would show below.
    const std::optional<stanza> second = x25519_wrap(recipient, reference::file_key);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(x25519_unwrap(identity, *first), reference::file_key);
    EXPECT_EQ(x25519_unwrap(identity, *second), reference::file_key);
    EXPECT_NE(first->arguments[1], second->arguments[1]);
    const pkey other(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    // Another identity derives a different key from the same share, so the tag check fails and
    // nothing comes back.
    EXPECT_EQ(x25519_unwrap(other, *first), std::nullopt);

    x25519_share low_order{};
    EXPECT_FALSE(x25519_wrap(low_order, reference::file_key));
    // X25519 reads its bytes little-endian, so setting byte 0 turns the share from 0 into 1.
    low_order[0] = 1;
    EXPECT_FALSE(x25519_wrap(low_order, reference::file_key));
}

TEST_F(Age, OaepDecodingOpensOnlyAWellFormedBlock) {
    const std::string seed(32, 's');
    const std::string label_hash = sha256_of(ssh_rsa_label);
    const std::string key(16, 'k');
    // Fills the gap between hash and middle with zeros so that the DB has 223 bytes, the block
    // less its first byte and the 32-byte seed. With a 32-byte hash and 0x01 plus a 16-byte key,
    // that is 174 zeros.
    const auto db = [&](const std::string& hash, const std::string& middle) {
        return hash + std::string(256 - 33 - hash.size() - middle.size(), '\0') + middle;
    };
    // A message of nullopt marks a block that must be refused, which differs from the empty
    // string, a message that must open.
    const struct {
        const char* name;
        std::string block;
        std::optional<std::string> message;
    } cases[] = {
        {"a file key", oaep_block('\0', seed, db(label_hash, "\x01" + key)), key},
        {"no padding", oaep_block('\0', seed, label_hash + "\x01" + std::string(190, 'm')),
         std::string(190, 'm')},
        {"an empty message", oaep_block('\0', seed, db(label_hash, "\x01")), ""},
        {"a first byte of 1", oaep_block('\x01', seed, db(label_hash, "\x01" + key)), std::nullopt},
        {"another label", oaep_block('\0', seed, db(sha256_of("other"), "\x01" + key)),
         std::nullopt},
        {"no 1 after the zeros", oaep_block('\0', seed, db(label_hash, "")), std::nullopt},
        {"a 2 among the zeros", oaep_block('\0', seed, db(label_hash, "\x02\0\x01" + key)),
         std::nullopt},
        {"a 2 for the 1", oaep_block('\0', seed, db(label_hash, "\x02" + key)), std::nullopt},
    };
    for (const auto& c : cases) {
        // Guards the table itself: a block of the wrong length could be refused for that and hide
        // whether its intended fault is noticed.
        ASSERT_EQ(c.block.size(), 256U) << c.name;
        const std::optional<secret> opened = rsa_oaep_decode(c.block, ssh_rsa_label);
        EXPECT_EQ(opened.has_value(), c.message.has_value()) << c.name;
        if (opened && c.message) {
            EXPECT_EQ(std::string(opened->begin(), opened->end()), *c.message) << c.name;
        }
    }
    // 65 bytes is one short of the 66 that OAEP needs even for an empty message.
    EXPECT_FALSE(rsa_oaep_decode(std::string(65, '\0'), ssh_rsa_label)) << "too short a block";
}

// Armor around the bytes, as the writer makes it, opens; loose forms do not.
TEST_F(Age, ArmorReaderTakesOnlyStrictArmor) {
    std::string armored;
    armor_writer writer;
    // 100 bytes become 136 characters: two full lines of 64 and a last one of 8.
    writer.add(std::string(100, 'a'), armored);
    writer.finish(armored);
    // python3 -c "import base64; print(base64.b64encode(b'a' * 100).decode())", at 64 columns
    EXPECT_EQ(armored, "-----BEGIN AGE ENCRYPTED FILE-----\n"
                       "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\n"
                       "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\n"
                       "YWFhYQ==\n"
                       "-----END AGE ENCRYPTED FILE-----\n");
    // In the last case, R is 17, or 010001, and its low four bits belong to no byte; strict base64
    // wants them zero, as in YQ==.
    const struct {
        const char* name;
        std::string text;
        bool taken;
    } cases[] = {
        {"as written", armored, true},
        {"whitespace around it", " \t\r\n\n" + armored + "\r\n \n", true},
        {"text before it", "x\n" + armored, false},
        {"text after it", armored + "x\n", false},
        {"padding inside",
         "-----BEGIN AGE ENCRYPTED FILE-----\nYQ==\nYQ==\n"
         "-----END AGE ENCRYPTED FILE-----\n",
         false},
        {"padding at the end of a whole line, then more",
         "-----BEGIN AGE ENCRYPTED FILE-----\n" + std::string(60, 'Y') + "YQ==\nYQ==\n" +
             "-----END AGE ENCRYPTED FILE-----\n",
         false},
        {"empty line inside",
         "-----BEGIN AGE ENCRYPTED FILE-----\n\n-----END AGE ENCRYPTED FILE-----\n", false},
        {"line of 68",
         "-----BEGIN AGE ENCRYPTED FILE-----\n" + std::string(68, 'Y') +
             "\n-----END AGE ENCRYPTED FILE-----\n",
         false},
        {"non-zero padding bits",
         "-----BEGIN AGE ENCRYPTED FILE-----\nYR==\n"
         "-----END AGE ENCRYPTED FILE-----\n",
         false},
    };
    for (const auto& c : cases) {
        armor_reader reader;
        std::string bytes;
        // Byte by byte, as the worst a pipe can do.
        bool taken = true;
        for (const char ch : c.text) {
            // Once a piece is refused, the reader is not called again, and finish is skipped too.
            taken = taken && reader.add(std::string(1, ch), bytes);
        }
        taken = taken && reader.finish();
        EXPECT_EQ(taken, c.taken) << c.name;
        // Both accepted cases wrap the same armored text, so one expected plaintext serves them.
        if (c.taken) {
            EXPECT_EQ(bytes, std::string(100, 'a'));
        }
    }
}

} // namespace
} // namespace rsaencrypt::age
