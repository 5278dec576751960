#include "age/ssh_rsa.hpp"

#include <cstdint>

#include "age/primitives.hpp"
#include "core/base64.hpp"
#include "core/fastpowmod.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t hash_size = 32;

// MGF1 with SHA-256: size bytes from the seed, each XORed into data.
void mask_with_mgf1(std::string_view seed, secret& data) {
    secret block(seed);
    block.append(4, '\0');
    // Each turn covers 32 bytes and the last may cover fewer: 223 bytes take seven turns, the
    // seventh using 31 bytes of its mask.
    for (std::uint32_t counter = 0; counter * hash_size < data.size(); ++counter) {
        const std::string count = ssh_uint32(counter);
        block.replace(seed.size(), 4, count);
        secret mask(sha256(block));
        for (std::size_t i = 0; i < hash_size && counter * hash_size + i < data.size(); ++i) {
            data[counter * hash_size + i] ^= mask[i];
        }
        wipe(mask);
    }
}

// All ones when a equals b, else zero, without a branch.
unsigned char equal_mask(unsigned char a, unsigned char b) {
    return static_cast<unsigned char>((static_cast<unsigned>(a ^ b) - 1) >> 8);
}

std::size_t size_in_bytes(const mpz_class& n) {
    return big_endian(n).size();
}

} // namespace

std::string ssh_rsa_tag(const rsa_public_numbers& key) {
    // Four bytes give six base64 characters without padding.
    return base64_encode(sha256(ssh_rsa_blob(key)).substr(0, 4), base64_padding::unpadded);
}

std::optional<std::string> rsa_oaep_encrypt(const rsa_public_numbers& key, std::string_view message,
                                            std::string_view label) {
    const std::size_t k = size_in_bytes(key.n);
    // The first test keeps the unsigned subtraction in the second from wrapping round. A 256-byte
    // modulus leaves room for a message of up to 190 bytes.
    if (k < 2 * hash_size + 2 || message.size() > k - 2 * hash_size - 2) {
        return std::nullopt;
    }
    // DB = lHash || PS || 0x01 || M, masked by the seed; then the seed masked by DB.
    secret db(sha256(label));
    db.append(k - message.size() - 2 * hash_size - 2, '\0');
    db += '\x01';
    db += message;
    secret seed = random_bytes(hash_size);
    // The order matters: the seed is masked from the already masked db, so a decryptor can recover
    // the seed first and then db.
    mask_with_mgf1(seed, db);
    mask_with_mgf1(db, seed);
    // EM = 0x00 || maskedSeed || maskedDB, raised to e modulo n.
    secret em(1, '\0');
    em += seed;
    em += db;
    const mpz_class c = fastpowmod(from_big_endian(em), key.e, key.n);
    return big_endian(c, k);
}

std::optional<secret> rsa_oaep_decode(std::string_view em, std::string_view label) {
    if (em.size() < 2 * hash_size + 2) {
        return std::nullopt;
    }
    // EM = 0x00 || maskedSeed || maskedDB: the seed unmasked by DB, then DB by the seed.
    secret seed(em.substr(1, hash_size));
    secret db(em.substr(1 + hash_size));
    mask_with_mgf1(db, seed);
    mask_with_mgf1(seed, db);
    wipe(seed);
    // DB = lHash || PS (zeros) || 0x01 || M: each byte looked at, whatever came before it.
    const secret label_hash = sha256(label);
    auto good = equal_mask(static_cast<unsigned char>(em[0]), 0);
    for (std::size_t i = 0; i < hash_size; ++i) {
        good &= equal_mask(static_cast<unsigned char>(db[i]),
                           static_cast<unsigned char>(label_hash[i]));
    }
    unsigned char found = 0;
    std::size_t start = 0;
    for (std::size_t i = hash_size; i < db.size(); ++i) {
        const unsigned char one = equal_mask(static_cast<unsigned char>(db[i]), 1);
        const unsigned char zero = equal_mask(static_cast<unsigned char>(db[i]), 0);
        const auto first_one = static_cast<unsigned char>(one & ~found);
        start |= (i + 1) & (std::size_t{0} - (first_one & 1u));
        good &= static_cast<unsigned char>(found | zero | one);
        found |= one;
    }
    good &= found;
    if (good != 0xff) {
        wipe(db);
        return std::nullopt;
    }
    secret message(std::string_view(db).substr(start));
    wipe(db);
    return message;
}

std::optional<stanza> ssh_rsa_wrap(const rsa_public_numbers& key, std::string_view file_key) {
    std::optional<std::string> wrapped = rsa_oaep_encrypt(key, file_key, ssh_rsa_label);
    if (!wrapped) {
        return std::nullopt;
    }
    return stanza{{"ssh-rsa", ssh_rsa_tag(key)}, std::move(*wrapped)};
}

ssh_rsa_identity::ssh_rsa_identity(const rsa_public_numbers& key, oaep_decryption decrypt)
    : tag_(ssh_rsa_tag(key)), modulus_size_(size_in_bytes(key.n)), decrypt_(std::move(decrypt)) {}

unwrapped ssh_rsa_identity::unwrap(const stanza& each) const {
    using verdict = unwrapped::verdict;
    if (each.arguments[0] != "ssh-rsa") {
        return {verdict::not_mine, {}};
    }
    if (each.arguments.size() != 2) {
        return {verdict::malformed, {}};
    }
    // A tag is only four bytes of a hash, so another key may share it; such a stanza passes here
    // and ends as failed.
    if (each.arguments[1] != tag_) {
        return {verdict::not_mine, {}};
    }
    // From here on every failure is one: which step failed would tell of the private key.
    if (each.body.size() != modulus_size_) {
        return {verdict::failed, {}};
    }
    std::optional<secret> file_key = decrypt_(each.body, ssh_rsa_label);
    if (!file_key || file_key->size() != file_key_size) {
        return {verdict::failed, {}};
    }
    return {verdict::file_key, std::move(*file_key)};
}

} // namespace rsaencrypt::age
