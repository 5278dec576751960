/*
 * Builds age files independently of the library's own sealer, so the tests have something to
 * compare with, and runs files through the library's opener. A file is header_of's text followed
 * by payload_of's bytes, optionally wrapped by armored. The header MAC and the payload key are
 * both derived by hkdf from the one fixed file_key, and the nonce is fixed too, so equal input
 * gives equal bytes on every run. open_in_pieces goes the other way, feeding a file to file_opener
 * with test_identity as the recipient.
 */
#include "age_reference.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "reference.hpp"

namespace rsaencrypt::age::reference {

namespace {

std::string mac_line(const std::string& covered);

} // namespace

// The reference: libcrypto's primitives, as the format's document composes them.
std::string hkdf(const std::string& ikm, const std::string& salt, const std::string& info) {
    const pkey_ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // Both callers need 32 bytes: the HMAC key of the header and the ChaCha20 key of the payload.
    std::string out(32, '\0');
    std::size_t size = out.size();
    const auto b = [](const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    EVP_PKEY_derive_init(ctx.get());
    EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), b(salt), static_cast<int>(salt.size()));
    EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), b(ikm), static_cast<int>(ikm.size()));
    EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), b(info), static_cast<int>(info.size()));
    EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
    return out;
}

std::string unpadded(const std::string& bytes) {
    std::string text = to_base64(bytes);
    // Without padding find gives npos and substr keeps the whole text. The 16-byte file key
    // encodes to 24 characters ending in "==", so 22 remain.
    return text.substr(0, text.find('='));
}

// A header of stanza lines (each "-> ...\nBODY\n"), MAC'd unless told otherwise.
std::string header_of(const std::string& stanzas, bool good_mac) {
    const std::string covered = "age-encryption.org/v1\n" + stanzas + "---";
    // The MAC covers the three dashes but not the space after them. The false MAC has 43
    // characters, as many as 32 bytes take in unpadded base64, so only its value is wrong and not
    // its shape.
    return covered + (good_mac ? mac_line(covered) : " " + std::string(43, 'A') + "\n");
}

// The test identity's stanza: "-> test me" and the file key, or whatever body is given.
std::string mine(const std::string& body) {
    return "-> test me\n" + unpadded(body) + "\n";
}

// Every chunk has the same key, so the counter and the final flag in the IV are what keep chunks
// apart.
std::string seal_chunk(const std::string& text, std::uint64_t counter, bool final) {
    const std::string key = hkdf(file_key, nonce, "payload");
    std::string iv(12, '\0');
    // The counter goes big-endian into bytes 3 to 10, leaving bytes 0 to 2 zero: counter 258 puts
    // 2 in iv[10] and 1 in iv[9].
    for (int i = 0; i < 8; ++i) {
        iv[10 - i] = static_cast<char>(counter >> (8 * i));
    }
    iv[11] = final ? 1 : 0;
    std::string out(text.size() + 16, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    int size = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(ctx, to, &size, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, to + size, &size);
    // The tag exists only after the final call, and belongs right behind the ciphertext, which is
    // as long as the text.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, to + text.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// message's bytes, differing from chunk to chunk.
std::string message_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 131 * chunk is a multiple of 256, so the first term alone would repeat in every chunk
        // and a swap would go unseen; i / chunk shifts each one, making chunk 1 start with 1 where
        // chunk 0 starts with 0.
        bytes[i] = static_cast<char>(i * 131 + i / chunk);
    }
    return bytes;
}

// The payload of message: whole chunks, then a final one shorter or as long.
std::string payload_of(const std::string& message) {
    std::string out = nonce;
    std::uint64_t counter = 0;
    std::size_t at = 0;
    // Strictly greater, so a message of exactly two chunks gives one ordinary chunk and a full
    // final one, and an empty message still gets a final chunk, of the tag alone.
    for (; message.size() - at > chunk; at += chunk) {
        out += seal_chunk(message.substr(at, chunk), counter++, false);
    }
    return out + seal_chunk(message.substr(at), counter, true);
}

unwrapped test_identity::unwrap(const stanza& each) const {
    using verdict = unwrapped::verdict;
    // The type is checked before the count, so a foreign stanza is not_mine whatever its length,
    // while "-> test" alone is malformed.
    if (each.arguments[0] != "test") {
        return {verdict::not_mine, {}};
    }
    if (each.arguments.size() != 2) {
        return {verdict::malformed, {}};
    }
    if (each.arguments[1] != "me") {
        return {verdict::not_mine, {}};
    }
    if (each.body.size() != file_key_size) {
        return {verdict::failed, {}};
    }
    return {verdict::file_key, secret(each.body)};
}

// Opens file given in pieces of piece bytes (the last shorter).
opened open_in_pieces(const std::string& file, std::size_t piece, unsigned workers, opened_as as) {
    const test_identity me;
    file_opener opener(me, chacha20poly1305_sodium, workers);
    opened result{error::none, ""};
    if (as == opened_as::written) {
        // The first piece goes in as bytes already read, so the reader below starts behind it; at
        // stops at file.size(), where substr still gives an empty piece.
        std::size_t at = std::min(piece, file.size());
        const stream_outcome outcome = decrypt_stream(
            opener, file.substr(0, at),
            [&](secret& next) {
                next.assign(std::string_view(file).substr(at, piece));
                at += next.size();
                return 0;
            },
            [&](std::string_view text) {
                result.out += text;
                return true;
            });
        result.failure = outcome.failure;
        return result;
    }
    secret out;
    // A piece of npos takes the whole file at once, and at then becomes npos, which ends the loop.
    for (std::size_t at = 0; result.failure == error::none && at < file.size(); at += piece) {
        result.failure = opener.add(std::string_view(file).substr(at, piece), out);
    }
    if (result.failure == error::none) {
        result.failure = opener.finish(out);
    }
    // Copied after a failure too, since the tests check the text given out before the damage.
    result.out.assign(out.data(), out.size());
    return result;
}

std::string armored(const std::string& binary) {
    std::string text = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    const std::string base64 = to_base64(binary);
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        text += base64.substr(at, 64) + "\n";
    }
    return text + "-----END AGE ENCRYPTED FILE-----\n";
}

namespace {

std::string mac_line(const std::string& covered) {
    const std::string key = hkdf(file_key, "", "header");
    unsigned char mac[32];
    unsigned size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), mac, &size);
    return " " + unpadded(std::string(reinterpret_cast<char*>(mac), size)) + "\n";
}

} // namespace

} // namespace rsaencrypt::age::reference
