/*
 * Reads an OpenSSH private key in two stages. The first decodes the file's block and walks its
 * fields; a key in the clear is finished there, while one under a passphrase comes back as a
 * locked record with its own copies of the salt, encrypted section and tag. The second takes that
 * record and a passphrase, derives the key and IV, and decrypts the section. Both paths meet in
 * section_key, which parses the numbers and compares them with the file's public key. Refusals
 * travel as a fault and become text in one place.
 */
#include "libcrypto/openssh_key.hpp"

#include "libcrypto/bcrypt_pbkdf.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

constexpr char openssh_private_end[] = "-----END OPENSSH "
                                       "PRIVATE KEY-----";
constexpr char magic[] = "openssh-key-v1"; // and its NUL

// Why a key is refused, each with its one line.
enum class fault {
    // Success, for the functions below that return a fault; reason has a case for it only to cover
    // the whole enum.
    none,
    not_openssh,
    cut_short,
    check_numbers,
    not_rsa,
    padding,
    not_its_public_key,
    malformed_public_key,
    key_count,
    unknown_cipher,
    unknown_kdf,
    malformed_kdf_options,
    too_many_rounds,
    not_whole_blocks,
    wrong_passphrase,
    libcrypto_failed,
};

// The line's reason; number is the keys or the rounds counted, where the line gives them.
std::string reason(fault why, std::uint32_t number) {
    const std::string damaged = "a damaged OpenSSH private key ";
    switch (why) {
    case fault::none:
    case fault::not_openssh:
        break;
    case fault::cut_short:
        return damaged + "(its private part is cut short or malformed)";
    case fault::check_numbers:
        return damaged + "(its two check numbers differ)";
    case fault::not_rsa:
        return "not an RSA key";
    case fault::padding:
        return damaged + "(its padding is not 1, 2, 3, ...)";
    case fault::not_its_public_key:
        return damaged + "(its public key is not its private key's)";
    case fault::malformed_public_key:
        return damaged + "(its public key is malformed)";
    case fault::key_count:
        return "it holds " + std::to_string(number) + " OpenSSH keys; give one";
    case fault::unknown_cipher:
        return "an OpenSSH key under a cipher that rsadecrypt does not read";
    case fault::unknown_kdf:
        return "an OpenSSH key under a KDF other than bcrypt, which rsadecrypt does not read";
    case fault::malformed_kdf_options:
        return damaged + "(its KDF options are malformed)";
    case fault::too_many_rounds:
        // The command names the key KEY: the name itself may be cut short or quoted.
        return "its passphrase takes " + std::to_string(number) + " KDF rounds, more than the " +
               std::to_string(openssh_rounds_limit) +
               " that rsadecrypt runs; lower them: ssh-keygen -p -a 100 -f KEY";
    case fault::not_whole_blocks:
        return damaged + "(its private part is not whole cipher blocks)";
    case fault::wrong_passphrase:
        return "a wrong passphrase";
    case fault::libcrypto_failed:
        return "libcrypto failed to decrypt it";
    }
    // Reached by the cases that break out of the switch, so not_openssh gets its line here.
    return "not an OpenSSH private key";
}

private_key_result refusal(const std::string& name, fault why, std::uint32_t number = 0) {
    return refused<private_key_result>("cannot use " + name + ": " + reason(why, number));
}

// The numbers of the one RSA key in a private section, as OpenSSH's loader reads it: two equal
// check numbers, the key, its comment, then padding 1, 2, 3, ...
fault private_numbers(std::string_view section, rsa_private_numbers& key) {
    ssh_reader fields(section);
    const std::optional<std::uint32_t> check1 = fields.uint32();
    const std::optional<std::uint32_t> check2 = fields.uint32();
    // Testing the second number alone relies on the reader giving nothing more once a read has
    // failed.
    if (!check2) {
        return fault::cut_short;
    }
    if (check1 != check2) {
        return fault::check_numbers;
    }
    const std::optional<std::string_view> type = fields.string();
    if (!type) {
        return fault::cut_short;
    }
    // The type is settled before any number is read, because the fields that follow it differ from
    // one key type to another.
    if (type != "ssh-rsa") {
        return fault::not_rsa;
    }
    // The order of the pointers is the order of the fields in the section, with qinv before p and
    // q. A change here would load numbers into the wrong members.
    for (mpz_class* number : {&key.n, &key.e, &key.d, &key.qinv, &key.p, &key.q}) {
        std::optional<mpz_class> read = fields.mpint();
        if (!read) {
            return fault::cut_short;
        }
        *number = *read;
    }
    if (!fields.string()) { // the comment
        return fault::cut_short;
    }
    const std::string_view padding = fields.rest();
    // Byte i must be i + 1 modulo 256, so three bytes of padding are 1, 2, 3, and no padding at
    // all passes. The cast keeps bytes from 128 up from comparing as negative numbers.
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (static_cast<unsigned char>(padding[i]) != (i + 1) % 256) {
            return fault::padding;
        }
    }
    // The CRT exponents, which OpenSSH does not store.
    if (key.p > 1 && key.q > 1) {
        // The guard above keeps p - 1 and q - 1 from being zero, which GMP cannot divide by. With
        // p = 5, q = 11 and d = 27, dp is 27 % 4 = 3 and dq is 27 % 10 = 7.
        key.dp = key.d % (key.p - 1);
        key.dq = key.d % (key.q - 1);
    }
    return fault::none;
}

// The key of a private section in the clear, checked against the file's public key, as OpenSSH
// requires. Under a passphrase, check numbers that differ are what a wrong one gives.
private_key_result section_key(std::string_view section,
                               const std::optional<rsa_public_numbers>& public_key,
                               const std::string& name, bool encrypted) {
    rsa_private_numbers numbers;
    fault why = private_numbers(section, numbers);
    if (why == fault::check_numbers && encrypted) {
        why = fault::wrong_passphrase;
    }
    if (why != fault::none) {
        return refusal(name, why);
    }
    // public_key is empty when the blob of a key in the clear did not parse; that is refused with
    // the same line as a mismatch, and the test comes first so that n and e are read only from a
    // value.
    if (!public_key || public_key->n != numbers.n || public_key->e != numbers.e) {
        return refusal(name, fault::not_its_public_key);
    }
    return checked_key(std::move(numbers), name);
}

// The salt and rounds of kdfname "bcrypt", or the fault; rounds past the limit are refused here,
// before anyone types a passphrase.
fault read_kdf_options(std::string_view options, locked_openssh_key& key) {
    ssh_reader fields(options);
    const std::optional<std::string_view> salt = fields.string();
    const std::optional<std::uint32_t> rounds = fields.uint32();
    // rounds is read after salt, so its presence stands for both, and salt is looked into only
    // after that test. Bytes left over after the two fields are a fault as well.
    if (!rounds || !fields.at_end() || salt->empty() || *rounds == 0) {
        return fault::malformed_kdf_options;
    }
    key.salt = std::string(*salt);
    // Stored before the limit is tested, because the caller puts this number in the line that
    // refuses too many rounds.
    key.rounds = *rounds;
    return *rounds > openssh_rounds_limit ? fault::too_many_rounds : fault::none;
}

// The public key of a file under a passphrase, the only part of it in the clear.
fault read_public_key(std::string_view blob, locked_openssh_key& key) {
    // Checked ahead of the full parse so that a key of another type is called not RSA rather than
    // malformed. A blob whose type cannot be read also compares unequal and ends here.
    if (ssh_reader(blob).string() != "ssh-rsa") {
        return fault::not_rsa;
    }
    const std::optional<rsa_public_numbers> numbers = parse_ssh_rsa_blob(blob);
    if (!numbers) {
        return fault::malformed_public_key;
    }
    key.public_key = *numbers;
    return fault::none;
}

} // namespace

openssh_key_file read_openssh_private_key(std::string_view text, const std::string& name) {
    const auto refuse = [&name](fault why, std::uint32_t number = 0) {
        return openssh_key_file{refusal(name, why, number), std::nullopt};
    };
    const std::optional<secret> bytes =
        block_bytes(text, openssh_private_begin, openssh_private_end);
    // sizeof counts the NUL, so 15 bytes are compared. Shorter data compares unequal, which keeps
    // the substr below within range.
    if (!bytes || bytes->compare(0, sizeof magic, magic, sizeof magic) != 0) {
        return refuse(fault::not_openssh);
    }
    ssh_reader fields(std::string_view(*bytes).substr(sizeof magic));
    const std::optional<std::string_view> cipher = fields.string();
    const std::optional<std::string_view> kdf = fields.string();
    const std::optional<std::string_view> kdf_options = fields.string();
    const std::optional<std::uint32_t> count = fields.uint32();
    const std::optional<std::string_view> public_blob = fields.string();
    const std::optional<std::string_view> section = fields.string();
    // The last field stands for all six: the ones before it are dereferenced below without a test
    // of their own.
    if (!section) {
        return refuse(fault::not_openssh);
    }
    const bool in_the_clear = cipher == "none" && kdf == "none";
    // A key in the clear must have empty KDF options. Otherwise neither name may be "none": a
    // cipher of "none" with a KDF of "bcrypt" is refused, and so is "aes256-ctr" with a KDF of
    // "none".
    if (in_the_clear ? !kdf_options->empty() : cipher == "none" || kdf == "none") {
        return refuse(fault::not_openssh);
    }
    locked_openssh_key locked;
    if (!in_the_clear) {
        locked.cipher = find_openssh_cipher(*cipher);
        if (!locked.cipher) {
            return refuse(fault::unknown_cipher);
        }
        if (kdf != "bcrypt") {
            return refuse(fault::unknown_kdf);
        }
        if (const fault why = read_kdf_options(*kdf_options, locked); why != fault::none) {
            return refuse(why, locked.rounds);
        }
    }
    if (count != 1u) {
        return refuse(fault::key_count, *count);
    }
    if (in_the_clear) {
        return {section_key(*section, parse_ssh_rsa_blob(*public_blob), name, false), std::nullopt};
    }
    if (const fault why = read_public_key(*public_blob, locked); why != fault::none) {
        return refuse(why);
    }
    // Whole blocks are required even of the stream ciphers: under aes256-ctr a section of 40 bytes
    // is refused, since 40 % 16 is 8.
    if (section->empty() || section->size() % locked.cipher->block_size != 0) {
        return refuse(fault::not_whole_blocks);
    }
    // The views point into bytes, which ends with this function, so the locked record needs copies
    // of its own.
    locked.sealed = std::string(*section);
    // The tag lies after the section's string, not inside it. substr takes what there is, so a tag
    // cut short shows in its size; for a cipher without one, both sizes are 0.
    locked.tag = std::string(fields.rest().substr(0, locked.cipher->tag_size));
    if (locked.tag.size() < locked.cipher->tag_size) {
        return refuse(fault::cut_short);
    }
    // An empty result beside a filled locked record marks a key that still needs its passphrase.
    return {{}, std::move(locked)};
}

private_key_result unlock_openssh_private_key(const locked_openssh_key& key,
                                              std::string_view passphrase,
                                              const std::string& name) {
    // The record must come from a successful read_openssh_private_key, which leaves cipher
    // pointing at a known cipher.
    const openssh_cipher& cipher = *key.cipher;
    // Nothing for an empty passphrase, which no key is under.
    const std::optional<secret> material =
        bcrypt_pbkdf(passphrase, key.salt, key.rounds, cipher.key_size + cipher.iv_size);
    // An empty salt and zero rounds would give nothing too, but read_kdf_options has refused both
    // already. The size asked for under aes256-ctr is 32 + 16 = 48 bytes.
    if (!material) {
        return refusal(name, fault::wrong_passphrase);
    }
    secret section;
    switch (open_openssh_section(cipher, *material, key.sealed, key.tag, section)) {
    case section_opening::opened:
        break;
    case section_opening::tag_mismatch:
        return refusal(name, fault::wrong_passphrase);
    case section_opening::libcrypto_failed:
        return refusal(name, fault::libcrypto_failed);
    }
    // A cipher without a tag reports opened even under a wrong passphrase, so true is passed to
    // have differing check numbers reported as that and not as damage.
    return section_key(section, key.public_key, name, true);
}

} // namespace rsaencrypt
