#include "age/rsa_oaep.hpp"

#include <cstdint>

#include "age/primitives.hpp"
#include "core/fastpowmod.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t hash_size = 32;

// MGF1 with SHA-256: size bytes from the seed.
std::string mgf1(std::string_view seed, std::size_t size) {
    std::string mask;
    for (std::uint32_t counter = 0; mask.size() < size; ++counter) {
        mask += sha256(std::string(seed) + ssh_uint32(counter));
    }
    mask.resize(size);
    return mask;
}

void mask_with(std::string& data, const std::string& mask) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(data[i] ^ mask[i]);
    }
}

} // namespace

std::optional<std::string> rsa_oaep_encrypt(const rsa_public_numbers& key, std::string_view message,
                                            std::string_view label) {
    const std::size_t k = big_endian(key.n).size();
    if (k < 2 * hash_size + 2 || message.size() > k - 2 * hash_size - 2) {
        return std::nullopt;
    }
    // DB = lHash || PS || 0x01 || M, masked by the seed; then the seed masked by DB.
    std::string db = sha256(label) + std::string(k - message.size() - 2 * hash_size - 2, '\0') +
                     '\x01' + std::string(message);
    std::string seed = random_bytes(hash_size);
    mask_with(db, mgf1(seed, db.size()));
    mask_with(seed, mgf1(db, hash_size));
    // EM = 0x00 || maskedSeed || maskedDB, raised to e modulo n.
    std::string em = '\0' + seed + db;
    const mpz_class c = fastpowmod(from_big_endian(em), key.e, key.n);
    wipe(em);
    wipe(db);
    return big_endian(c, k);
}

} // namespace rsaencrypt::age
