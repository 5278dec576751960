#include "libcrypto/openssh_key.hpp"

#include <optional>

#include <openssl/core_names.h>

#include "core/base64.hpp"
#include "core/ssh_wire.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

constexpr char openssh_private_end[] = "-----END OPENSSH "
                                       "PRIVATE KEY-----";
constexpr char magic[] = "openssh-key-v1"; // and its NUL

// The bytes between the block's two lines, its base64 lines joined.
std::optional<secret> block_bytes(std::string_view text) {
    const std::size_t begin = text.find(openssh_private_begin);
    const std::size_t end = text.find(openssh_private_end);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return std::nullopt;
    }
    secret base64;
    base64.reserve(end - begin);
    for (std::size_t i = begin + sizeof openssh_private_begin - 1; i < end; ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            base64 += text[i];
        }
    }
    std::optional<std::string> decoded = base64_decode(base64);
    if (!decoded) {
        return std::nullopt;
    }
    secret bytes(decoded->begin(), decoded->end());
    wipe(*decoded);
    return bytes;
}

struct rsa_private_numbers {
    mpz_class n, e, d, iqmp, p, q;
};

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
    for (mpz_class* number : {&key.n, &key.e, &key.d, &key.iqmp, &key.p, &key.q}) {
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
    return key;
}

// Whether the numbers make one key: n = pq, e and d inverse modulo p - 1 and q - 1, iqmp the
// inverse of q modulo p. Arithmetic only: libcrypto's own check tests p and q for primality,
// which takes a 4096-bit key a fifth of a second.
bool consistent(const rsa_private_numbers& key) {
    return key.p > 1 && key.q > 1 && key.n == key.p * key.q &&
           (key.e * key.d - 1) % (key.p - 1) == 0 && (key.e * key.d - 1) % (key.q - 1) == 0 &&
           key.iqmp * key.q % key.p == 1;
}

// Whether the file's public key is the private key's own, as OpenSSH requires.
bool matches(const std::optional<rsa_public_numbers>& public_key, const rsa_private_numbers& key) {
    return public_key && public_key->n == key.n && public_key->e == key.e;
}

// The key as libcrypto's, with the CRT exponents that OpenSSH does not store.
rsa_key from_numbers(const rsa_private_numbers& key) {
    return rsa_key_from({{OSSL_PKEY_PARAM_RSA_N, key.n},
                         {OSSL_PKEY_PARAM_RSA_E, key.e},
                         {OSSL_PKEY_PARAM_RSA_D, key.d},
                         {OSSL_PKEY_PARAM_RSA_FACTOR1, key.p},
                         {OSSL_PKEY_PARAM_RSA_FACTOR2, key.q},
                         {OSSL_PKEY_PARAM_RSA_EXPONENT1, key.d % (key.p - 1)},
                         {OSSL_PKEY_PARAM_RSA_EXPONENT2, key.d % (key.q - 1)},
                         {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.iqmp}},
                        EVP_PKEY_KEYPAIR);
}

} // namespace

key_result parse_openssh_private_key(std::string_view text, const std::string& name) {
    const auto unusable = [&name](const std::string& reason) {
        return refused("cannot use " + name + ": " + reason);
    };
    const std::optional<secret> bytes = block_bytes(text);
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
    key_result result;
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
    } else if (rsa_key key = consistent(*numbers) ? from_numbers(*numbers) : nullptr; !key) {
        result = unusable("not a valid RSA private key");
    } else {
        result = {std::move(key), {}};
    }
    return result;
}

} // namespace rsaencrypt
