// Opening age files through the library, against files made here with libcrypto alone (its
// HKDF, HMAC, ChaCha20-Poly1305 and base64): the header's grammar and its one limit, the
// identity's verdicts, the payload's chunks, each fault as its typed error with exactly the
// verified text before it, whatever pieces the bytes arrive in.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "age/decrypt.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"
#include "age_reference.hpp"
#include "reference.hpp"

namespace rsaencrypt::age {
namespace {

using namespace reference;

// Sizes that cut the file at different places: one byte, a few, a block, and std::string::npos for
// all of it at once. A sealed chunk is chunk + 16 bytes, so chunk + 17 + 3 is four bytes more:
// each piece ends four bytes further into a later sealed chunk than the piece before it.
const std::size_t pieces[] = {1, 7, 4096, chunk + 17 + 3, std::string::npos};

TEST(Open, FilesOfEverySizeOpenWhateverThePieces) {
    // Empty, one byte, and both sides of the point where a second chunk becomes necessary; the
    // last size has five full chunks and a final one of 7 bytes.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 5 * chunk + 7}) {
        const std::string message = message_of(size);
        // The identity's stanza stands between two it must pass over: one of another type, and one
        // of its own type with another argument and an empty body.
        const std::string file =
            header_of("-> other x\nAAAA\n" + mine() + "-> test you\n\n") + payload_of(message);
        for (const std::size_t piece : pieces) {
            if (piece == 1 && size > chunk) {
                continue; // a byte at a time says nothing more for longer files
            }
            const opened r = open_in_pieces(file, piece);
            EXPECT_EQ(r.failure, error::none) << size << " in " << piece;
            // EXPECT_TRUE rather than EXPECT_EQ: a mismatch would otherwise print both messages,
            // which run to several chunks.
            EXPECT_TRUE(r.out == message) << size << " in " << piece;
        }
    }
}

// Each fault, the error it is, and how many bytes of the message came out before it.
struct fault {
    const char* name;
    std::string file;
    error failure;
    // Left at zero where no text may come out at all, because the header or the first chunk
    // already fails.
    std::size_t printed = 0;
};

// The header rows each break one rule. A 32-byte MAC takes 43 unpadded base64 characters, so the
// row without the space has the right length and fails for the space alone. A body line has at
// most 64 columns, and a full one must be followed by a shorter one, even an empty one; without it
// the next stanza's line is read as body. A stanza that does not unwrap, a file key that is not
// the right one and a wrong MAC all give wrong_key.
std::vector<fault> faults() {
    // Three full chunks and a final one of 100 bytes, so a fault can be put in a first, a middle
    // or the last chunk.
    const std::string message = message_of(3 * chunk + 100);
    const std::string header = header_of(mine());
    const std::string payload = payload_of(message);
    // The text of a full chunk and its 16-byte Poly1305 tag.
    const std::size_t sealed = chunk + 16;
    const std::size_t first = header.size() + 16; // the first chunk's place in the file
    std::string file = header + payload;
    // Changes the lowest bit of one byte in a copy; the exclusive or makes sure that the byte
    // differs, whatever it was.
    const auto flipped = [&file](std::size_t at) {
        std::string changed = file;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        return changed;
    };
    std::string swapped = file;
    // Both replacements read from the untouched file and keep the length, so the first two sealed
    // chunks trade places and the rest stays put. Each is still whole, but was sealed under the
    // other's number.
    swapped.replace(first, sealed, file, first + sealed, sealed);
    swapped.replace(first + sealed, sealed, file, first, sealed);
    // Both chunks are authentic here, yet the file is refused: a final chunk may be empty only
    // when the whole message is. The full chunk before it has verified, so its text does come out.
    const std::string empty_after_full =
        header + nonce + seal_chunk(message.substr(0, chunk), 0, false) + seal_chunk("", 1, true);
    // A complete file by itself; the row that uses it adds another chunk after the one sealed as
    // final.
    const std::string full_final = header + nonce + seal_chunk(message.substr(0, chunk), 0, true);
    // In the payload rows the place decides the error. A changed chunk with more after it is
    // payload_damaged, but in the last piece of the file a change, a cut and an extra byte look
    // alike: 116 sealed bytes become 115 or 117 and the tag fails, hence payload_cut_or_damaged. A
    // file that stops right after its third chunk has nothing that fails to verify, only no final
    // chunk, so it is payload_truncated with all three chunks out.
    return {
        {"not the version line", "age-encryption.org/v1 \n" + mine() + "--- x\n" + nonce,
         error::malformed_header},
        {"another version", "age-encryption.org/v2\n" + mine() + "--- x\n" + nonce,
         error::unsupported_version},
        {"CR LF version line", "age-encryption.org/v1\r\n" + mine() + "--- x\n" + nonce,
         error::malformed_header},
        {"no stanza", header_of("") + payload, error::malformed_header},
        {"MAC of 31 bytes",
         "age-encryption.org/v1\n" + mine() + "--- " + unpadded(std::string(31, 'm')) + "\n" +
             payload,
         error::malformed_header},
        {"MAC without its space",
         "age-encryption.org/v1\n" + mine() + "---" + std::string(43, 'A') + "\n" + payload,
         error::malformed_header},
        {"body line of 68 columns",
         header_of("-> other\n" + std::string(68, 'A') + "\n\n" + mine()) + payload,
         error::malformed_header},
        {"body of 64 columns without its end",
         header_of("-> other\n" + std::string(64, 'A') + "\n" + mine()) + payload,
         error::malformed_header},
        {"body padded", header_of("-> test me\n" + to_base64(file_key) + "\n") + payload,
         error::malformed_header},
        {"empty argument", header_of("-> test  me\n\n" + mine()) + payload,
         error::malformed_header},
        {"identity's stanza malformed", header_of("-> test me too\n\n" + mine()) + payload,
         error::malformed_header},
        {"header ends in the file", header.substr(0, header.size() - 5), error::header_cut_short},
        {"no stanza for the key", header_of("-> test you\n" + unpadded(file_key) + "\n") + payload,
         error::not_for_this_key},
        {"stanza does not unwrap", header_of(mine("short")) + payload, error::wrong_key},
        {"wrong MAC", header_of(mine(), false) + payload, error::wrong_key},
        {"wrong file key", header_of(mine("fedcba9876543210")) + payload, error::wrong_key},
        {"no nonce", header, error::header_cut_short},
        {"short nonce", header + nonce.substr(0, 15), error::header_cut_short},
        {"no chunk", header + nonce, error::payload_truncated},
        {"nonce changed", flipped(header.size()), error::payload_damaged},
        {"first chunk changed", flipped(first + 5), error::payload_damaged},
        {"third chunk changed", flipped(first + 2 * sealed + 5), error::payload_damaged, 2 * chunk},
        {"last chunk changed", flipped(file.size() - 1), error::payload_cut_or_damaged, 3 * chunk},
        {"chunks swapped", swapped, error::payload_damaged},
        {"final chunk missing", file.substr(0, first + 3 * sealed), error::payload_truncated,
         3 * chunk},
        {"last byte cut", file.substr(0, file.size() - 1), error::payload_cut_or_damaged,
         3 * chunk},
        {"byte after the end", file + "x", error::payload_cut_or_damaged, 3 * chunk},
        {"chunk after a full final one", full_final + seal_chunk("more", 1, true),
         error::trailing_data},
        {"empty final chunk after a full one", empty_after_full, error::payload_damaged, chunk},
    };
}

TEST(Open, EachFaultIsItsErrorAfterExactlyTheVerifiedText) {
    // Must be the message faults() seals, since the expected output is a prefix of it; the rows
    // with files of their own seal its first chunk too.
    const std::string message = message_of(3 * chunk + 100);
    for (const fault& f : faults()) {
        for (const std::size_t piece : {std::size_t{4096}, std::string::npos}) {
            const opened r = open_in_pieces(f.file, piece);
            EXPECT_EQ(r.failure, f.failure) << f.name << " in " << piece;
            EXPECT_TRUE(r.out == message.substr(0, f.printed))
                << f.name << " in " << piece << ": " << r.out.size() << " bytes out";
        }
    }
}

// One limit, however the bytes come: a header that ends past 16 MiB is too large, in one piece
// or many, and one of nearly 16 MiB (stanzas for 30,000 other keys) opens.
TEST(Open, TheHeaderLimitIsOneLimit) {
    std::string others;
    while (others.size() < header_limit - 1000) {
        // Each round adds 18 + 65 + 21 = 104 bytes, so the loop stops with 897 to 1000 bytes left
        // below the limit, for the version line, the identity's stanza and the MAC line.
        others += "-> ssh-rsa AAAAAA\n" + std::string(64, 'A') + "\n" + std::string(20, 'A') + "\n";
    }
    const std::string message = message_of(10);
    const std::string fits = header_of(others + mine()) + payload_of(message);
    // The 2000 extra bytes end inside a stanza, as 19 of them take 1976. That break lies at least
    // 1000 bytes past the limit, so the size must be reported before the grammar there is looked
    // at.
    const std::string larger = header_of(others + others.substr(0, 2000) + mine()) + nonce;
    // A line that never ends: the limit has to hold while the reader still waits for a newline.
    const std::string endless = "age-encryption.org/v1\n" + std::string(header_limit + 10, 'A');
    for (const std::size_t piece : {std::size_t{512}, std::size_t{256 * 1024}, std::string::npos}) {
        const opened r = open_in_pieces(fits, piece);
        EXPECT_EQ(r.failure, error::none) << piece;
        EXPECT_TRUE(r.out == message) << piece;
        EXPECT_EQ(open_in_pieces(larger, piece).failure, error::header_too_large) << piece;
        EXPECT_EQ(open_in_pieces(endless, piece).failure, error::header_too_large) << piece;
    }
}

// Armor around the same bytes opens as they do; whitespace may stand around it, nothing else.
TEST(Open, ArmoredFilesOpenAndTheirFaultsAreTheArmors) {
    // Two chunks, the final one of a single byte.
    const std::string message = message_of(chunk + 1);
    const std::string binary = header_of(mine()) + payload_of(message);
    std::string armored = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    const std::string text = to_base64(binary);
    // Lines of 64 columns, the last one shorter when the text does not divide evenly.
    for (std::size_t at = 0; at < text.size(); at += 64) {
        armored += text.substr(at, 64) + "\n";
    }
    armored += "-----END AGE ENCRYPTED FILE-----\n";
    // A bad character is malformed_armor while the header is being read and armor_damaged after
    // it. A cut gives the error a cut binary file gives. The cut at 120 keeps the begin line (35
    // with its newline), one line of 65 and 20 characters: 84 of base64, or 63 bytes, fewer than
    // the version and MAC lines alone take (22 + 48). Half of the file ends inside the first
    // sealed chunk, so nothing has verified yet.
    const struct {
        const char* name;
        std::string file;
        error failure;
    } cases[] = {
        {"as written", armored, error::none},
        {"whitespace around", " \t\r\n" + armored + " \r\n\t", error::none},
        {"text before", "x" + armored, error::malformed_armor},
        {"text after", armored + "x", error::armor_damaged},
        {"no end line", armored.substr(0, armored.rfind("-----END")), error::payload_truncated},
        {"cut in the header", armored.substr(0, 36 + 64 + 20), error::header_cut_short},
        {"cut inside a line of the payload", armored.substr(0, armored.size() / 2),
         error::payload_truncated},
        {"broken after the header",
         armored.substr(0, armored.size() / 2) + "*" + armored.substr(armored.size() / 2 + 1),
         error::armor_damaged},
        {"broken in the header", armored.substr(0, 40) + "*" + armored.substr(41),
         error::malformed_armor},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, std::string::npos}) {
            const opened r = open_in_pieces(c.file, piece);
            EXPECT_EQ(r.failure, c.failure) << c.name << " in " << piece;
            if (c.failure == error::none) {
                EXPECT_TRUE(r.out == message) << c.name << " in " << piece;
            }
        }
    }
}

TEST(Open, TheFormIsToldByTheFirstBytes) {
    const struct {
        // The byte order mark before "age" is a literal of its own because a hex escape takes
        // every hex digit that follows, and 'a' is one; before a dash no split is needed.
        std::string start;
        // An unknown version still counts as binary, which leaves it to the opener to report
        // unsupported_version. Whitespace may come before armor but not before the binary form, so
        // whitespace alone is need_more. A start that is still a prefix of either form is
        // need_more too, and the first byte that fits neither makes it other.
        file_form form;
    } cases[] = {
        {"age-encryption.org/v1\n", file_form::binary},
        {"age-encryption.org/v9", file_form::binary},
        {"-----BEGIN AGE ENCRYPTED FILE-----", file_form::armored},
        {" \r\n\t-----BEGIN AGE ENCRYPTED FILE-----\n", file_form::armored},
        {"\xef\xbb\xbf"
         "age-encryption.org/v1\n",
         file_form::other},
        {"\xef\xbb\xbf-----BEGIN AGE ENCRYPTED FILE-----", file_form::other},
        {" age-encryption.org/v1\n", file_form::other},
        {"-----BEGIN AGE", file_form::need_more},
        {"age-encryption.o", file_form::need_more},
        {"age-encryption.org", file_form::need_more},
        {"age-encryption.x", file_form::other},
        {" \n ", file_form::need_more},
        {"-----BEGIN PGP MESSAGE-----", file_form::other},
        {"12345\n", file_form::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_of(c.start), c.form) << c.start;
    }
}

// The ssh-rsa identity's verdicts, with the private-key step stubbed: it is reached only for
// a stanza of this key's tag and size, and every failure after it is one.
TEST(SshRsaIdentity, PassesOverOthersAndRefusesItsOwnTypeMalformed) {
    // 513 hex digits with the top bit set make 2052 bits, which take 257 bytes: a modulus that
    // does not fill its first byte. It need not be a product of two primes, as the private step is
    // a stub.
    const rsa_public_numbers key{mpz_class("0x" + std::string(512, 'c') + "1"), 65537};
    const std::size_t size = big_endian(key.n).size();
    const std::string tag = ssh_rsa_tag(key);
    int decrypted = 0;
    const ssh_rsa_identity identity(
        key, [&decrypted](std::string_view body, std::string_view label) -> std::optional<secret> {
            ++decrypted;
            EXPECT_EQ(label, "age-encryption.org/v1/ssh-rsa");
            // The body's first byte picks the stub's answer: 'k' a file key of the right 16 bytes,
            // 'l' one a byte too long, and others a failed decryption.
            if (body[0] == 'k') {
                return secret(16, 'k');
            }
            if (body[0] == 'l') {
                return secret(17, 'l');
            }
            return std::nullopt;
        });
    using verdict = unwrapped::verdict;
    const struct {
        const char* name;
        stanza each;
        verdict outcome;
        // How often the private step may run: zero where type, tag, argument count or body size
        // settles the verdict first.
        int decrypts;
    } cases[] = {
        {"another type", {{"X25519", tag}, std::string(size, 'k')}, verdict::not_mine, 0},
        {"another tag", {{"ssh-rsa", "AAAAAA"}, std::string(size, 'k')}, verdict::not_mine, 0},
        {"no tag", {{"ssh-rsa"}, std::string(size, 'k')}, verdict::malformed, 0},
        {"two arguments", {{"ssh-rsa", tag, tag}, std::string(size, 'k')}, verdict::malformed, 0},
        {"body of another size",
         {{"ssh-rsa", tag}, std::string(size - 1, 'k')},
         verdict::failed,
         0},
        {"does not decrypt", {{"ssh-rsa", tag}, std::string(size, 'x')}, verdict::failed, 1},
        {"a key of 17 bytes", {{"ssh-rsa", tag}, std::string(size, 'l')}, verdict::failed, 1},
        {"its file key", {{"ssh-rsa", tag}, std::string(size, 'k')}, verdict::file_key, 1},
    };
    for (const auto& c : cases) {
        // The stub counts across calls, so each case starts again from zero.
        decrypted = 0;
        const unwrapped answer = identity.unwrap(c.each);
        EXPECT_EQ(answer.outcome, c.outcome) << c.name;
        EXPECT_EQ(decrypted, c.decrypts) << c.name;
        // Every verdict but file_key must leave the key empty, including the case where 17 bytes
        // did decrypt.
        EXPECT_EQ(answer.file_key, c.outcome == verdict::file_key ? secret(16, 'k') : secret())
            << c.name;
    }
}

} // namespace
} // namespace rsaencrypt::age
