#include "libcrypto/openssh_key.hpp"

#include <optional>

#include "core/ssh_wire.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

constexpr char openssh_private_end[] = "-----END OPENSSH "
                                       "PRIVATE KEY-----";
constexpr char magic[] = "openssh-key-v1"; // and its NUL

constexpr char damaged[] = "a damaged OpenSSH private key ";

// The numbers of the one RSA key in an unencrypted private section, or why not, as OpenSSH's
// loader reads it: two equal check numbers, the key, its comment, then padding 1, 2, 3, ...
std::optional<rsa_private_numbers> private_numbers(std::string_view section, std::string& fault) {
    const auto refuse = [&fault](std::string reason) {
        fault = std::move(reason);
        return std::nullopt;
    };
    const std::string cut_short =
        std::string(damaged) + "(its private part is cut short or malformed)";
    ssh_reader fields(section);
    const std::optional<std::uint32_t> check1 = fields.uint32();
    const std::optional<std::uint32_t> check2 = fields.uint32();
    const std::optional<std::string_view> type = fields.string();
    if (!type) {
        return refuse(cut_short);
    }
    if (check1 != check2) {
        return refuse(std::string(damaged) + "(its two check numbers differ)");
    }
    if (type != "ssh-rsa") {
        return refuse("not an RSA key");
    }
    rsa_private_numbers key;
    for (mpz_class* number : {&key.n, &key.e, &key.d, &key.qinv, &key.p, &key.q}) {
        std::optional<mpz_class> read = fields.mpint();
        if (!read) {
            return refuse(cut_short);
        }
        *number = *read;
    }
    if (!fields.string()) { // the comment
        return refuse(cut_short);
    }
    const std::string_view padding = fields.rest();
    for (std::size_t i = 0; i < padding.size(); ++i) {
        if (static_cast<unsigned char>(padding[i]) != (i + 1) % 256) {
            return refuse(std::string(damaged) + "(its padding is not 1, 2, 3, ...)");
        }
    }
    // The CRT exponents, which OpenSSH does not store.
    if (key.p > 1 && key.q > 1) {
        key.dp = key.d % (key.p - 1);
        key.dq = key.d % (key.q - 1);
    }
    return key;
}

// Whether the file's public key is the private key's own, as OpenSSH requires.
bool matches(const std::optional<rsa_public_numbers>& public_key, const rsa_private_numbers& key) {
    return public_key && public_key->n == key.n && public_key->e == key.e;
}

} // namespace

private_key_result parse_openssh_private_key(std::string_view text, const std::string& name) {
    const auto unusable = [&name](const std::string& reason) {
        return refused<private_key_result>("cannot use " + name + ": " + reason);
    };
    const std::optional<secret> bytes =
        block_bytes(text, openssh_private_begin, openssh_private_end);
    if (!bytes || bytes->compare(0, sizeof magic, magic, sizeof magic) != 0) {
        return unusable("not an OpenSSH private key");
    }
    ssh_reader fields(std::string_view(*bytes).substr(sizeof magic));
    const std::optional<std::string_view> cipher = fields.string();
    const std::optional<std::string_view> kdf = fields.string();
    const std::optional<std::string_view> kdf_options = fields.string();
    const std::optional<std::uint32_t> count = fields.uint32();
    const std::optional<std::string_view> public_blob = fields.string();
    const std::optional<std::string_view> section = fields.string();
    private_key_result result;
    std::string fault;
    if (!section) {
        result = unusable("not an OpenSSH private key");
    } else if (cipher != "none" || kdf != "none") {
        // The command names the key KEY: the name itself may be cut short or quoted.
        result = unusable("an OpenSSH key protected by a passphrase, which libcrypto cannot "
                          "read; convert a copy: cp KEY k.pem && ssh-keygen -p -m PKCS8 -f k.pem");
    } else if (!kdf_options->empty()) {
        result = unusable("not an OpenSSH private key");
    } else if (count != 1u) {
        result = unusable("it holds " + std::to_string(*count) + " OpenSSH keys; give one");
    } else if (std::optional<rsa_private_numbers> numbers = private_numbers(*section, fault);
               !numbers) {
        result = unusable(fault);
    } else if (!matches(parse_ssh_rsa_blob(*public_blob), *numbers)) {
        result = unusable(std::string(damaged) + "(its public key is not its private key's)");
    } else {
        result = checked_key(std::move(numbers), name);
    }
    return result;
}

} // namespace rsaencrypt
